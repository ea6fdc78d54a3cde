/*
 * Checks the SCPI error queue, a first-in first-out store of ten codes, and the conversion of
 * codes into answers of the form number, comma, quoted text. The fixture gives each test a freshly
 * initialised queue; tests push codes and take them out one by one through pop() or all together
 * as one joined string. Both ways share the rule that the caller's room must include the
 * terminating zero while the reported length does not. The integer and string helpers are tested
 * at the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scpi/scpi_errorqueue.h"

namespace {

class ErrorQueue : public ::testing::Test {
protected:
    void SetUp() override { scpi_initErrorQueue(&q); }

    // Takes out the oldest entry and returns its text, checking on the way that the reported
    // length matches the string. A caller that needs only the text leaves code null.
    std::string pop(int32_t* code = nullptr)
    {
        char buf[256];
        int32_t len = -1;
        EXPECT_EQ(scpi_popErrorQueue(&q, code, buf, sizeof buf, &len), 0);
        EXPECT_EQ(len, static_cast<int32_t>(std::strlen(buf)));
        return buf;
    }

    scpi_errorQueue q;
};

std::string text(int32_t code)
{
    char buf[256];
    int32_t len = -1;
    EXPECT_EQ(scpi_errorCode2Str(buf, code, sizeof buf, &len), 0);
    EXPECT_EQ(len, static_cast<int32_t>(std::strlen(buf)));
    return buf;
}

}  // namespace

// Codes below -65535 carry a detail number above the base: -65736 is -(1 * 65536 + 200), detail 1
// of -200, and -393416 is detail 6. The detail text follows the base text after a semicolon. An
// unknown code keeps its number and gets an empty text.
TEST(ErrorTexts, EveryTableEntryByteForByte)
{
    const struct {
        int32_t code;
        const char* answer;
    } cases[] = {
        {0, "0,\"No error\""},
        {-100, "-100,\"Command error\""},
        {-108, "-108,\"Parameter not allowed\""},
        {-109, "-109,\"Missing parameter\""},
        {-113, "-113,\"Undefined header\""},
        {-131, "-131,\"Invalid suffix\""},
        {-190, "-190,\"Command not yet implemented\""},
        {-191, "-191,\"Command not available in this measurement mode\""},
        {-200, "-200,\"Execution error\""},
        {-221, "-221,\"Settings conflict\""},
        {-222, "-222,\"Data out of range\""},
        {-223, "-223,\"Too much data\""},
        {-224, "-224,\"Illegal parameter value\""},
        {-226, "-226,\"Lists not same length\""},
        {-232, "-232,\"Invalid format\""},
        {-240, "-240,\"Hardware error\""},
        {-241, "-241,\"Hardware missing\""},
        {-321, "-321,\"Out of memory\""},
        {-350, "-350,\"Queue overflow\""},
        {-365, "-365,\"Time out error\""},
        {-400, "-400,\"Query error\""},
        {-999, "-999,\"\""},
        {-65736, "-65736,\"Execution error;No measurement running\""},
        {-131272, "-131272,\"Execution error;No signal detected\""},
        {-196808, "-196808,\"Execution error;No valid beat detected\""},
        {-262344, "-262344,\"Execution error;Lock failed\""},
        {-327880, "-327880,\"Execution error;Measurement failed\""},
        {-393416, "-393416,\"Execution error;Timeout\""},
        // Detail bits on a base other than -200, or an unknown detail number.
        {-(1 * 65536 + 113), "-65649,\"\""},
        {-(7 * 65536 + 200), "-458952,\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.code), c.answer) << c.code;
}

TEST(ErrorTexts, RoomRule)
{
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    // The 99 can't come from the call, so reading 0 afterwards proves that a failure resets the
    // length.
    int32_t len = 99;
    // "-113,\"Undefined header\"" is 23 characters: 23 bytes of room are one too few.
    EXPECT_EQ(scpi_errorCode2Str(buf, -113, 10, &len), -400);
    EXPECT_EQ(len, 0);
    len = 99;
    EXPECT_EQ(scpi_errorCode2Str(buf, -113, 23, &len), -400);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(scpi_errorCode2Str(buf, -113, 24, &len), 0);
    EXPECT_EQ(len, 23);

    // The successful call above has filled the buffer, so the marker is set again before checking
    // that nothing is written.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(scpi_errorCode2Str(buf, -113, 0, &len), -400);
    EXPECT_EQ(scpi_errorCode2Str(buf, -113, -5, &len), -400);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], 'x');  // a room of 0 or less is never written

    // Either output pointer may be null and the call still succeeds.
    EXPECT_EQ(scpi_errorCode2Str(nullptr, -113, 10, &len), 0);
    EXPECT_EQ(scpi_errorCode2Str(buf, -113, sizeof buf, nullptr), 0);
}

TEST_F(ErrorQueue, EmptyQueueAnswersNoErrorAndStaysEmpty)
{
    EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
    // Starts at a value other than 0 to show that pop really writes the code.
    int32_t code = 7;
    EXPECT_EQ(pop(&code), "0,\"No error\"");
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
    EXPECT_EQ(pop(), "0,\"No error\"");
}

TEST_F(ErrorQueue, PushingZeroChangesNothing)
{
    EXPECT_EQ(scpi_pushErrorQueue(0, &q), 0);
    EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
    // If the 0 after it were stored as an entry, the queue would not be empty after one pop.
    scpi_pushErrorQueue(-113, &q);
    scpi_pushErrorQueue(0, &q);
    EXPECT_EQ(pop(), "-113,\"Undefined header\"");
    EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
}

// A push returns the code it was given. In total 28 codes pass through, more than the ten the
// queue holds at once.
TEST_F(ErrorQueue, OldestFirstAcrossTheWrap)
{
    // Several rounds move rd and wr around the ring.
    for (int round = 0; round < 4; ++round) {
        for (int i = 1; i <= 7; ++i) EXPECT_EQ(scpi_pushErrorQueue(-i, &q), -i);
        for (int i = 1; i <= 7; ++i) {
            int32_t code = 0;
            pop(&code);
            EXPECT_EQ(code, -i);
        }
        EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
    }
}

// The eleventh push finds ten entries and replaces the newest of them with -350. So nine -222 come
// out, then -350, and the eleventh pop finds the queue empty and gives 0.
TEST_F(ErrorQueue, OverflowTurnsTheNewestIntoQueueOverflow)
{
    for (int i = 0; i < 11; ++i) scpi_pushErrorQueue(-222, &q);
    int32_t codes[12];
    for (int i = 0; i < 11; ++i) pop(&codes[i]);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(codes[i], -222) << i;
    EXPECT_EQ(codes[9], -350);
    EXPECT_EQ(codes[10], 0);
}

TEST_F(ErrorQueue, LaterErrorsAreLostUntilEntriesAreTakenOut)
{
    for (int i = 1; i <= 10; ++i) scpi_pushErrorQueue(-i, &q);
    // This push turns the stored -10 into -350, and the next one changes nothing more.
    scpi_pushErrorQueue(-100, &q);
    scpi_pushErrorQueue(-200, &q);
    int32_t code = 0;
    pop(&code);
    EXPECT_EQ(code, -1);
    scpi_pushErrorQueue(-300, &q);  // room again
    for (int i = 2; i <= 9; ++i) {
        pop(&code);
        EXPECT_EQ(code, -i);
    }
    pop(&code);
    EXPECT_EQ(code, -350);
    pop(&code);
    // The -300 was stored behind the overflow mark, so the place of the loss in the order stays
    // visible.
    EXPECT_EQ(code, -300);
    EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
}

TEST_F(ErrorQueue, ClearEmptiesEverything)
{
    // More pushes than there is room for, so the overflow state has to be cleared as well.
    for (int i = 0; i < 15; ++i) scpi_pushErrorQueue(-113, &q);
    EXPECT_EQ(scpi_clearWholeErrorQueue(&q), 0);
    EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
}

TEST_F(ErrorQueue, ReadAllJoinsOldestFirst)
{
    char buf[256];
    int32_t count = -1;
    EXPECT_EQ(scpi_getAndClearWholeErrorQueue(&q, buf, sizeof buf, &count), 0);
    EXPECT_STREQ(buf, "0,\"No error\"");
    // An empty queue still gives a text, and its 12 characters are counted.
    EXPECT_EQ(count, 12);

    scpi_pushErrorQueue(-113, &q);
    scpi_pushErrorQueue(-222, &q);
    scpi_pushErrorQueue(-65736, &q);
    EXPECT_EQ(scpi_getAndClearWholeErrorQueue(&q, buf, sizeof buf, &count), 0);
    const std::string expected =
        "-113,\"Undefined header\",-222,\"Data out of range\","
        "-65736,\"Execution error;No measurement running\"";
    EXPECT_EQ(buf, expected);
    EXPECT_EQ(count, static_cast<int32_t>(expected.size()));
    EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));
}

// Entries are taken out as they fit. The first needs 23 characters; a comma and the 24 of the
// second would make 48 and a terminator, more than the 30 available. The call reports -400 and a
// count of 0, yet -113 has left the queue, and only the entries from -222 on remain.
TEST_F(ErrorQueue, ReadAllKeepsTheEntriesThatDidNotFit)
{
    scpi_pushErrorQueue(-113, &q);
    scpi_pushErrorQueue(-222, &q);
    scpi_pushErrorQueue(-224, &q);
    // Room for the first entry only ("-113,\"Undefined header\"" is 23 characters).
    char buf[30];
    int32_t count = -1;
    EXPECT_EQ(scpi_getAndClearWholeErrorQueue(&q, buf, sizeof buf, &count), -400);
    EXPECT_EQ(count, 0);
    int32_t code = 0;
    pop(&code);
    EXPECT_EQ(code, -222);
    pop(&code);
    EXPECT_EQ(code, -224);
    EXPECT_TRUE(scpi_isErrorQueueEmpty(&q));

    // Not even the first fits: nothing is lost.
    scpi_pushErrorQueue(-113, &q);
    // Five bytes cannot hold the first entry, so it stays in the queue.
    EXPECT_EQ(scpi_getAndClearWholeErrorQueue(&q, buf, 5, &count), -400);
    pop(&code);
    EXPECT_EQ(code, -113);
}

TEST_F(ErrorQueue, ReadAllWithExactRoom)
{
    scpi_pushErrorQueue(-113, &q);
    scpi_pushErrorQueue(-222, &q);
    const std::string expected = "-113,\"Undefined header\",-222,\"Data out of range\"";
    char buf[64];
    int32_t count = 0;
    // The joined text has 23 + 1 + 24 = 48 characters, so 49 bytes are just enough.
    const auto room = static_cast<int32_t>(expected.size() + 1);
    EXPECT_EQ(scpi_getAndClearWholeErrorQueue(&q, buf, room, &count), 0);
    EXPECT_EQ(buf, expected);
    EXPECT_EQ(count, room - 1);

    scpi_pushErrorQueue(-113, &q);
    scpi_pushErrorQueue(-222, &q);
    // One byte less and the second entry no longer fits: -113 is gone, -222 is still there.
    EXPECT_EQ(scpi_getAndClearWholeErrorQueue(&q, buf, room - 1, &count), -400);
    int32_t code = 0;
    pop(&code);
    EXPECT_EQ(code, -222);
}

// The minus sign is used in every base, and bases outside 2 to 36 give an empty string. The
// smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int; it is the
// case where plain negation would overflow.
TEST(ErrorQueueHelpers, ItoaAndStrreverse)
{
    const struct {
        int value;
        int base;
        const char* text;
    } cases[] = {
        {0, 10, "0"},           {255, 16, "ff"},          {-255, 16, "-ff"},
        {5, 2, "101"},          {35, 36, "z"},            {-2147483647 - 1, 10, "-2147483648"},
        {-2147483647 - 1, 2, "-10000000000000000000000000000000"},
        {12, 1, ""},            {12, 37, ""},
    };
    for (const auto& c : cases) {
        // The longest result has a sign, 32 binary digits and a terminator, 34 bytes. The preset
        // text shows that a refused base really empties the buffer.
        char buf[40] = "junk";
        EXPECT_STREQ(itoa(c.value, buf, c.base), c.text) << c.value << " base " << c.base;
    }
    char s[] = "abcde";
    // Both pointers are inclusive: the second one points at the last character to swap, not behind
    // it.
    strreverse(s, s + 4);
    EXPECT_STREQ(s, "edcba");
    strreverse(s + 1, s + 2);
    EXPECT_STREQ(s, "ecdba");
}
