// The answer helpers of the custom leaves.
#include "tree/scpi_tree_leaf_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

struct Answer {
    char buffer[32];
    int32_t length = -1;
    int32_t status = 0;
};

Answer answer(const char* format, int value, int32_t room)
{
    Answer a;
    std::memset(a.buffer, '#', sizeof a.buffer);
    scpi_leafCall c{};
    c.status = &a.status;
    c.answer = a.buffer;
    c.room = room;
    c.answerLength = &a.length;
    a.status = scpi_tree_answerf(c, format, value);
    return a;
}

// Integer answers are written without the formatter: the same text, the same
// room rule and the same buffer as the formatter leaves them.
TEST(LeafHelpers, IntegerAnswersAsTheFormatterWritesThem)
{
    const struct {
        int value;
        const char* text;
    } cases[] = {
        {0, "0"}, {7, "7"}, {-1, "-1"}, {255, "255"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto n = static_cast<int32_t>(std::strlen(c.text));
        const Answer a = answer("%d", c.value, 32);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.length, n);
        EXPECT_STREQ(a.buffer, c.text);
        for (const int32_t room : {n + 1, n, 1, 0, -5}) {
            SCOPED_TRACE(room);
            const Answer fast = answer("%d", c.value, room);
            const Answer formatted = answer("%i", c.value, room);  // the formatter's own path
            EXPECT_EQ(fast.status, formatted.status);
            EXPECT_EQ(fast.length, formatted.length);
            EXPECT_EQ(std::string(fast.buffer, sizeof fast.buffer), std::string(formatted.buffer, sizeof formatted.buffer));
        }
        EXPECT_EQ(answer("%d", c.value, n).status, -400);
        EXPECT_EQ(answer("%d", c.value, n).length, 0);
    }
}

// A format without conversions is its own text, under the same rule and
// leaving the buffer as the formatter leaves it.
TEST(LeafHelpers, FixedAnswersAsTheFormatterWritesThem)
{
    const struct {
        int32_t room;
        int32_t status;
        int32_t length;
        std::string bytes;  // the first four bytes of the buffer afterwards
    } cases[] = {
        {32, 0, 3, std::string("ABC\0", 4)},
        {4, 0, 3, std::string("ABC\0", 4)},
        {3, -400, 0, std::string("\0B\0#", 4)},
        {1, -400, 0, std::string("\0###", 4)},
        {0, -400, 0, "####"},
        {-1, -400, 0, "####"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        const Answer a = answer("ABC", 0, c.room);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.length, c.length);
        EXPECT_EQ(std::string(a.buffer, 4), c.bytes);
    }
}

}  // namespace
