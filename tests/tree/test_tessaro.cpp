// The second dialect against fake device operations: units and words, answers,
// the status byte, the frequency-list loader and the trigger stepping, first on
// their own and then through the executor, the parser frame and the link events.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "comm/kxgpib.h"
#include "comm/kxhcupdate.h"
#include "comm/kxtest_sim_chardev.h"
#include "core/kxtypes.h"
#include "device/device_fptrs.h"
#include "scpi/kx_event_handling.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_execute.h"
#include "scpi/scpi_link.h"
#include "scpi/scpi_parameterListParser.h"
#include "scpi/state_reporter.h"
#include "support/error_codes.h"
#include "support/kx_test_root.h"
#include "support/sim_transport.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree.h"
#include "tree/scpi_tree_measure.h"
#include "tree/tessaro.h"

namespace {

// Makes a whole number of hertz. The second member is a binary fraction of one hertz, so 0 means
// none and 1 << 63 means half a hertz, as the OF1 test uses it.
kx_freq hz(int64_t value)
{
    return kx_freq{value, 0};
}

// What the fake device operations saw and hold.
struct Fake {
    kx_freq fixed = hz(1'000'000'000);
    kx_freq maximum = hz(6'200'000'000);
    std::vector<kx_pow> powerFixedSet;
    std::vector<kx_pow> powerSet;
    std::vector<int64_t> frequencySet;  // integer Hz
    int rfOn = 0;
    int rfOff = 0;
    // Follows the last RF switch, while rfOn and rfOff count the calls. OUTP? reads this flag in
    // the tests that go through the executor.
    bool rf = false;
    int blankingOff = 0;
    int alcHigh = 0;
    std::vector<kx_freq> list;
    std::vector<int> listOps;
    // Capacity of the fake list. An add at this size is refused with -223, and OZN and OZS answer
    // this number.
    uint32_t listMax = 10000;
    int triggers = 0;
    // Returned by both level setters after they have recorded the value, so a test can let the
    // device refuse a level.
    int powerResult = 0;
};

// The fake operations are lambdas without captures, so they reach the state of the running test
// through this pointer. It is valid from SetUp to TearDown, and calling a fake outside that span
// would dereference null.
Fake* fake = nullptr;
// Status bytes in the order they were sent, kept as int so that a failed comparison prints numbers
// rather than characters.
std::vector<int> stb;
std::vector<std::string> panel;

// Keeps just the name of the update. The tests check which panel updates were sent and in what
// order, not the text they carried.
void recordPanel(const char* sender, const char*)
{
    panel.emplace_back(sender);
}

void recordStb(uint8_t value)
{
    stb.push_back(value);
}

// Calls the dialect directly, without executor or parser frame. SetUp puts the fakes into the
// global operation pointers and TearDown takes them out again, so a test may replace or uninstall
// an operation without touching the next test.
class Tessaro : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be set before any installed operation is called, because the lambdas below
        // dereference it.
        fake = &fake_;
        stb.clear();
        panel.clear();
        hcupdate_setRecorder(recordPanel);
        scpi_initErrorQueue(&context_.errorQueue);
        context_.device = device();
        parser = &context_;
        TESSARO_init(&tessaro, device());
        // Status bytes go to the vector instead of the GPIB driver. TearDown restores
        // TESSARO_gpibStb.
        TESSARO_sendStb = recordStb;
        scpi_link_init(&list_, &link_, 1024, 1024, "Socket Port 18");
        Device_setPowerFixed = [](Device*, const kx_pow* p) {
            fake->powerFixedSet.push_back(*p);
            return fake->powerResult;
        };
        Device_setPower = [](Device*, const kx_pow* p) {
            fake->powerSet.push_back(*p);
            return fake->powerResult;
        };
        Device_getFrequencyFixed = [](Device*) -> const kx_freq* { return &fake->fixed; };
        Device_setFrequencyFixed = [](Device*, const kx_freq* f) {
            fake->fixed = *f;
            fake->frequencySet.push_back(f->integer);
            return 0;
        };
        Device_getFrequencyMax = [](Device*) -> const kx_freq* { return &fake->maximum; };
        Device_getListPointsMax = [](Device*) { return fake->listMax; };
        // The comma expression switches the flag, counts the call and returns its last operand, 0,
        // which stands for success. The other one-line operations below use the same form.
        Device_enableRf = [](Device*) { return fake->rf = true, ++fake->rfOn, 0; };
        Device_disableRf = [](Device*) { return fake->rf = false, ++fake->rfOff, 0; };
        Device_isRfEnabled = [](Device*) { return fake->rf; };
        Device_disableOutputBlanking = [](Device*) { return ++fake->blankingOff, 0; };
        Device_setAlcBandwidthHigh = [](Device*) { return ++fake->alcHigh, 0; };
        Device_triggerImmediate = [](Device*) { return ++fake->triggers, 0; };
        // Begin and abort both empty the list, so a load that failed leaves no points behind. The
        // end operation falls to the default branch and keeps what was added.
        Device_setListFrequency = [](Device*, int op, const kx_freq* f) {
            fake->listOps.push_back(op);
            switch (op) {
            case LIST_EDIT_BEGIN:
            case LIST_EDIT_ABORT:
                fake->list.clear();
                return 0;
            case LIST_EDIT_ADD:
                // Tested before the point is stored: with listMax 1 the first add succeeds, and
                // the second returns -223 and leaves one point in the list.
                if (fake->list.size() >= fake->listMax)
                    return -223;
                fake->list.push_back(*f);
                return 0;
            default:
                return 0;
            }
        };
        // Indexes count from 0, and one past the end gives null, which is how the trigger stepping
        // finds out that there is no such point. The pointer refers into the vector and holds
        // until the list is next changed.
        Device_getListFrequency = [](Device*, uint32_t i) -> const kx_freq* {
            return i < fake->list.size() ? &fake->list[i] : nullptr;
        };
    }

    void TearDown() override
    {
        // Tests that have already uninstalled one of these come through here as well, so an
        // operation may be uninstalled twice.
        kx_uninstall(Device_setPowerFixed);
        kx_uninstall(Device_setPower);
        kx_uninstall(Device_getFrequencyFixed);
        kx_uninstall(Device_setFrequencyFixed);
        kx_uninstall(Device_getFrequencyMax);
        kx_uninstall(Device_getListPointsMax);
        kx_uninstall(Device_enableRf);
        kx_uninstall(Device_disableRf);
        kx_uninstall(Device_isRfEnabled);
        kx_uninstall(Device_disableOutputBlanking);
        kx_uninstall(Device_setAlcBandwidthHigh);
        kx_uninstall(Device_triggerImmediate);
        kx_uninstall(Device_setListFrequency);
        kx_uninstall(Device_getListFrequency);
        TESSARO_sendStb = TESSARO_gpibStb;
        hcupdate_setRecorder(nullptr);
        // Some tests point this at link_, which is a member of the fixture and goes away with it.
        link_hc = nullptr;
        // The link is destroyed while the list head is still set and the fakes still have their
        // state. Both pointers are cleared afterwards.
        scpi_link_destroy(&link_);
        list_ = nullptr;
        fake = nullptr;
    }

    // Gives a non-null handle without a real device behind it. The fakes ignore their Device
    // argument, so the bytes are just an address to pass around.
    Device* device() { return reinterpret_cast<Device*>(&deviceStore_); }

    // One unit as the parser offers it; the answer text is kept in answer_.
    int unit(const std::string& text, int room = 256)
    {
        // The buffer is filled with a visible character and the length set to -1, so that a length
        // of 0 in a test proves that the dialect wrote it. Answer text from an earlier unit cannot
        // be mistaken for a new one.
        std::memset(answerBuf_, 'x', sizeof answerBuf_);
        length_ = -1;
        const int result = TESSARO_parse(&tessaro, &link_, text.c_str(), answerBuf_, room, 0, &length_);
        answer_ = length_ > 0 ? std::string(answerBuf_, static_cast<std::size_t>(length_)) : "";
        return result;
    }

    // A further unit while a list handler is pending, as the parser hands it on.
    void pendingUnit(const std::string& text)
    {
        // A failed assertion here leaves this helper but not the calling test, which goes on with
        // its next statement. It does keep a null continuation from being called.
        ASSERT_NE(link_.listContinuation, nullptr);
        // The continuation takes a writable text, so it gets a copy that lasts for the call.
        std::string copy = text;
        link_.listContinuation(&link_, copy.data(), answerBuf_, 256, 0);
    }

    // Taking the codes empties the queue, so a check sees what was reported since the previous
    // one. Tests that call this twice rely on it.
    std::vector<int32_t> errors() { return kxtest::takeErrorCodes(&context_.errorQueue); }

    // Compares whole hertz; the fraction of a point is dropped.
    std::vector<int64_t> listHz() const
    {
        std::vector<int64_t> out;
        for (const kx_freq& f : fake_.list)
            out.push_back(f.integer);
        return out;
    }

    Fake fake_;
    alignas(16) unsigned char deviceStore_[64] = {};
    scpi_parser_context context_{};
    scpi_link* list_ = nullptr;
    scpi_link link_{};
    // Larger than the rooms the tests pass, so the room argument is the limit under test and not
    // the array.
    char answerBuf_[1100];
    int length_ = 0;
    std::string answer_;
};

// ---- Units and plain words -------------------------------------------------

TEST_F(Tessaro, Rf1SwitchesOnWithTheStatusByteAroundIt)
{
    // A taken unit without an answer returns 0 and sets the length to 0, not to the -1 that unit()
    // put there.
    EXPECT_EQ(unit("RF1"), 0);
    EXPECT_EQ(length_, 0);
    EXPECT_EQ(fake_.rfOn, 1);
    EXPECT_EQ(fake_.blankingOff, 1);
    EXPECT_EQ(fake_.alcHigh, 1);
    // RF1 sends 68 before and 64 after the switching. The order of the two values is part of what
    // is checked.
    EXPECT_EQ(stb, (std::vector<int>{68, 64}));
    EXPECT_TRUE(errors().empty());

    EXPECT_EQ(unit("LS1 RF1"), 0);
    // LS1 sends nothing itself, but it raises the first byte of the RF1 behind it by one, from 68
    // to 69. The closing byte stays 64.
    EXPECT_EQ(stb, (std::vector<int>{68, 64, 69, 64}));
    EXPECT_EQ(unit("rf0"), 0);
    EXPECT_EQ(fake_.rfOff, 1);
}

TEST_F(Tessaro, PanelHearsOfRfAndLevelUnlessItSentThem)
{
    EXPECT_EQ(unit("RF1"), 0);
    EXPECT_EQ(unit("RF0"), 0);
    EXPECT_EQ(unit("L1 -3 DM"), 0);
    EXPECT_EQ(panel, (std::vector<std::string>{"hcupdate_rfOutputState", "hcupdate_rfOutputState",
                                               "hcupdate_powerFixed"}));
    panel.clear();
    // From here on the unit comes from the panel's own link. The words still act, as rfOn reaching
    // 2 shows, but the panel is not told about its own changes.
    link_hc = &link_;
    EXPECT_EQ(unit("RF1"), 0);
    EXPECT_EQ(unit("L1 -3 DM"), 0);
    EXPECT_EQ(fake_.rfOn, 2);
    EXPECT_TRUE(panel.empty());
}

TEST_F(Tessaro, StoredPathOfAnEarlierUnitIsMatchedFirst)
{
    // What FREQ:CW 1 GHz leaves for the next unit of its program message.
    std::strcpy(link_.storedPath, "FREQ:");
    link_.storedPathCursor = link_.storedPath;
    // With FREQ: in front the unit is no longer the plain word RF1, so it is declined before
    // anything is switched.
    EXPECT_EQ(unit("RF1"), -190);
    EXPECT_EQ(fake_.rfOn, 0);
    EXPECT_STREQ(link_.storedPath, "FREQ:");
    EXPECT_EQ(link_.storedPathCursor, link_.storedPath);  // as the SCPI tree must find it
    EXPECT_EQ(unit("*CLS MB1"), 0);  // common words never use the stored path
    // Nor does a declined unit leave its words in the settings-change collector.
    std::strcpy(link_.storedPath, "");
    // The collector is emptied first so that whatever it holds afterwards can only come from the
    // unit below.
    state_reporter_collectorClear();
    // GTF and RF1 match and run, then the rest, :X, fails and the whole unit is declined. The
    // matched words had gone through the node matching, which records them, so they must be taken
    // out again or a later unit would carry them along.
    EXPECT_EQ(unit("GTF RF1:X"), -190);
    state_reporter_collectorState collected;
    state_reporter_collectorSave(&collected);
    EXPECT_STREQ(collected.collector, "");
    EXPECT_STREQ(link_.storedPath, "");
    // The words before the failing one took effect.
    EXPECT_EQ(tessaro.getListening, 1);
    EXPECT_EQ(fake_.rfOn, 1);
    // An absolute unit: the parser has emptied the stored path.
    link_.storedPath[0] = '\0';
    EXPECT_EQ(unit(":RF1"), 0);
    EXPECT_EQ(fake_.rfOn, 2);
}

TEST_F(Tessaro, StatusByteReachesTheGpibSerialPoll)
{
    // The simulated driver has to exist before the device is opened, and the real sender replaces
    // the recorder only after the open has succeeded.
    kxtest::SimCharDriver driver("/dev/gpib");
    ASSERT_EQ(kxgpib_open(&kxgpib, "/dev/gpib"), 0);
    TESSARO_sendStb = TESSARO_gpibStb;
    EXPECT_EQ(unit("RF1"), 0);
    EXPECT_EQ(unit("STB 65"), 0);
    EXPECT_EQ(unit("CSB"), 0);
    std::vector<unsigned long> bytes;
    for (const auto& request : driver.requests())
        if (request.request == KXGPIB_IOCTL_STB)
            bytes.push_back(request.value);
    // RF1 gives 68 and 64, STB 65 gives its own value and CSB gives 0. Other requests to the
    // driver, such as those made by opening it, are filtered out above.
    EXPECT_EQ(bytes, (std::vector<unsigned long>{68, 64, 65, 0}));
    kxgpib_close(&kxgpib);
}

TEST_F(Tessaro, FlagWordsAndStatusByteWords)
{
    EXPECT_EQ(unit("GTF SQ1 FB1 LS1"), 0);
    EXPECT_EQ(tessaro.getListening, 1);
    EXPECT_EQ(tessaro.sqFlag, 1);
    EXPECT_EQ(tessaro.fbFlag, 1);
    EXPECT_EQ(tessaro.lsFlag, 1);
    EXPECT_EQ(fake_.blankingOff, 1);  // SQ1 prepares the device
    // The opposite words clear the same four flags, so this shows that the words before really set
    // them and that they did not keep each other's values.
    EXPECT_EQ(unit("GTO SQ0 FB0 LS0"), 0);
    EXPECT_EQ(tessaro.getListening, 0);
    EXPECT_EQ(tessaro.sqFlag, 0);
    EXPECT_EQ(tessaro.fbFlag, 0);
    EXPECT_EQ(tessaro.lsFlag, 0);

    EXPECT_EQ(unit("STB 65"), 0);
    EXPECT_EQ(unit("CSB"), 0);
    // With another word behind it, *CLS counts as a word of the dialect and the unit is taken.
    // Alone, as further down, it is declined so that the SCPI command runs too.
    EXPECT_EQ(unit("*CLS GTF"), 0);
    EXPECT_EQ(unit("STB 300"), 0);  // the low 8 bits
    // *CLS alone clears the status byte and is left to the SCPI *CLS.
    EXPECT_EQ(unit(" *cls "), -190);
    // In order: STB 65, CSB, *CLS with GTF, STB 300, which is 300 - 256 = 44, and the declined
    // *cls. The declined unit still sent its 0.
    EXPECT_EQ(stb, (std::vector<int>{65, 0, 0, 44, 0}));
}

TEST_F(Tessaro, StbNeedsExactlyOneUnsignedValue)
{
    // A missing value gives -109 and a second one -108. Neither sends a byte, which the empty
    // vector below confirms.
    EXPECT_EQ(unit("STB"), -109);
    EXPECT_EQ(unit("STB 1,2"), -108);
    EXPECT_NE(unit("STB abc"), 0);
    EXPECT_TRUE(stb.empty());
    // STB takes the rest of the unit: nothing behind it runs.
    EXPECT_EQ(unit("STB 7"), 0);
    EXPECT_EQ(stb, (std::vector<int>{7}));
}

TEST_F(Tessaro, UnitsThatAreNotTaken)
{
    EXPECT_EQ(unit(""), -190);
    EXPECT_EQ(unit("   "), -190);
    EXPECT_EQ(unit("FREQ 1 GHz"), -190);
    EXPECT_EQ(unit("mb1"), -190);   // MB1 only in upper case
    EXPECT_EQ(unit("RF1X"), -190);  // whole words only
    // A unit of 1024 characters is refused for its length with -321, although it is blank. The
    // short blank unit above gets the ordinary -190.
    EXPECT_EQ(unit(std::string(1024, ' ')), -321);
    // Earlier words keep their effect, but their answer does not survive.
    EXPECT_EQ(unit("RF1 OF1 XYZ"), -190);
    EXPECT_EQ(fake_.rfOn, 1);
    EXPECT_EQ(length_, 0);
}

// The quick rejection in front of the words: whenever a word's own test would
// take the unit (plain, lower case, indexed, absolute, behind blanks, and through
// a stored path), the unit is offered to the words.
TEST_F(Tessaro, QuickRejectionNeverDropsAWordThatMatches)
{
    // Says which test the dialect applies to a word: literal compares the characters in upper case
    // and ignores the stored path, withIndex allows a number behind the word, and neither means a
    // plain node match.
    struct Word {
        const char* word;
        bool withIndex;
        bool literal;
    };
    const Word words[] = {
        {"*CLS", false, false}, {"*TRG", false, false}, {"CSB", false, false}, {"FB0", false, false},
        {"FB1", false, false},  {"GTF", false, false},  {"GTO", false, false}, {"L1", false, false},
        {"LS0", false, false},  {"LS1", false, false},  {"MB1", false, true},  {"OF1", false, false},
        {"OI", false, false},   {"OZN", false, false},  {"OZS", false, false}, {"RF0", false, false},
        {"RF1", false, false},  {"SQ0", false, false},  {"SQ1", false, false}, {"STB", false, false},
        {"ZL", true, false},    {"ZS", true, false},
    };
    // The last three paths are words themselves, in both cases of letters. They let a unit such as
    // FREQ 1 match GTO, FB1 or ZS through the stored path alone, where a look at the unit's own
    // text would find nothing.
    const char* const paths[] = {"", "SOUR:", "GTO:", "fb1:", "zs:"};
    int matches = 0;
    for (const Word& w : words) {
        std::string lower = w.word;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string base = w.word;
        std::vector<std::string> units = {base, lower, base + " 5 MH", ":" + base, "  " + lower + "  ", base + "?",
                                          "FREQ 1"};  // a word only through the stored path
        if (w.withIndex) {
            units.push_back(base + "12 1 GH");
            units.push_back(lower + "3");
        }
        for (const char* path : paths) {
            for (const std::string& text : units) {
                SCOPED_TRACE(std::string(w.word) + " / " + path + " / " + text);
                std::strcpy(link_.storedPath, path);
                // Set again for each trial, because matching may move the cursor through the path
                // and the next trial must start at its beginning.
                link_.storedPathCursor = link_.storedPath;
                // Asked before the word's own test runs, so the answer depends on the path and
                // text just set up and not on what the matching leaves behind.
                const bool offered = TESSARO_mayTakeUnit(&link_, text.c_str());
                // The word's own test, where the words see the unit.
                std::string copy = text;
                char* cursor = copy.data();
                // The words see a unit behind its blanks and one colon, so the comparison has to
                // start at the same place.
                while (*cursor == ' ')
                    ++cursor;
                if (*cursor == ':')
                    ++cursor;
                // State and index are local to the trial. Matching writes to them, and a value
                // left from another word would change the result.
                int32_t state = SCPI_MATCH_MORE;
                int32_t index = 0;
                bool matched = false;
                if (w.literal)
                    matched = std::strncmp(cursor, w.word, std::strlen(w.word)) == 0;
                else if (w.withIndex)
                    matched = scpi_checkNodeWithIndex(w.word, &cursor, &state, &index, &link_) != 0;
                else
                    matched = scpi_checkNode(w.word, &cursor, &state, &link_) != 0;
                // A successful match leaves its word in the collector even though no command
                // follows here.
                state_reporter_collectorClear();
                if (matched) {
                    ++matches;
                    // Checked in this direction only. The quick test may offer a unit that no word
                    // takes, which costs time, but it must not turn away one that would match.
                    EXPECT_TRUE(offered);
                }
            }
        }
    }
    // Each word matched in some form, through the stored path as well.
    EXPECT_GT(matches, static_cast<int>(std::size(words)) * 6);
    link_.storedPath[0] = '\0';
    link_.storedPathCursor = link_.storedPath;
}

TEST_F(Tessaro, QuickRejectionTurnsAwayOrdinaryUnits)
{
    for (const char* text : {"*IDN?", "*OPC?", "FREQ?", "FREQ 1 GHz", "POW -10", ":SOUR:FREQ 1e9", "OUTP ON", "",
                             "   "}) {
        SCOPED_TRACE(text);
        // The quick test and the full parse are both asked, so the early refusal gives the caller
        // the same -190 as going through the words would.
        EXPECT_FALSE(TESSARO_mayTakeUnit(&link_, text));
        EXPECT_EQ(unit(text), -190);
    }
    // A stored path decides for the words that use it, never for the common ones.
    std::strcpy(link_.storedPath, "SOUR:");
    link_.storedPathCursor = link_.storedPath;
    // SOUR:RF1 is not a word, so RF1 is refused on account of the path. *CLS is offered with the
    // same path in place.
    EXPECT_FALSE(TESSARO_mayTakeUnit(&link_, "RF1"));
    EXPECT_TRUE(TESSARO_mayTakeUnit(&link_, "*CLS"));
    link_.storedPath[0] = '\0';
}

TEST_F(Tessaro, Mb1IsThreeCharactersAndNothingMore)
{
    EXPECT_EQ(unit("MB1"), 0);
    // RF1 is recognised directly behind MB1 without a blank, whereas RF1X is not taken as RF1. The
    // count of 1 comes from this unit, as MB1 alone switches nothing.
    EXPECT_EQ(unit("MB1RF1"), 0);
    EXPECT_EQ(fake_.rfOn, 1);
}

TEST_F(Tessaro, AbsoluteUnitIsSeenBehindItsColon)
{
    EXPECT_EQ(unit(":RF1"), 0);
    EXPECT_EQ(fake_.rfOn, 1);
}

// ---- Level -------------------------------------------------------------------

TEST_F(Tessaro, LevelTakesAValueAndAPowerTerminator)
{
    EXPECT_EQ(unit("L1 -10 DM"), 0);
    ASSERT_EQ(fake_.powerFixedSet.size(), 1u);
    EXPECT_FLOAT_EQ(fake_.powerFixedSet[0], -10.0f);
    EXPECT_TRUE(fake_.powerSet.empty());  // through the fixed level
    EXPECT_EQ(unit("L1 -20 DB"), 0);      // the dB row stands for dBW
    // The level is kept in dBm: -20 dBW is -20 + 30 = 10 dBm.
    EXPECT_FLOAT_EQ(fake_.powerFixedSet.back(), 10.0f);
    EXPECT_EQ(unit("L1 0 DM RF1"), 0);
    EXPECT_EQ(fake_.rfOn, 1);
    EXPECT_TRUE(errors().empty());

    // Remembered so that the three failing units can be shown to set no level: a value without
    // terminator, a frequency terminator, and a terminator without value.
    const std::size_t before = fake_.powerFixedSet.size();
    EXPECT_EQ(unit("L1 -10"), -113);
    EXPECT_EQ(unit("L1 5 KH"), -131);
    EXPECT_EQ(unit("L1 DM"), -113);
    EXPECT_EQ(fake_.powerFixedSet.size(), before);

    fake_.powerResult = -222;
    // The device's own code comes back as the result of the unit, unchanged.
    EXPECT_EQ(unit("L1 30 DM"), -222);
}

TEST_F(Tessaro, LevelFallsBackToThePlainSetterAndElseHasNoEffect)
{
    // The fixed-level setter is preferred. Once it is gone the plain one gets the value, and the
    // unit needs no other form.
    kx_uninstall(Device_setPowerFixed);
    EXPECT_EQ(unit("L1 -5 DM"), 0);
    ASSERT_EQ(fake_.powerSet.size(), 1u);
    EXPECT_FLOAT_EQ(fake_.powerSet[0], -5.0f);
    kx_uninstall(Device_setPower);
    // KH gives -131 while a setter is installed. Without any setter the unit returns 0, so the
    // terminator is not judged in that case.
    EXPECT_EQ(unit("L1 5 KH"), 0);  // accepted without effect
    EXPECT_EQ(fake_.powerSet.size(), 1u);
}

// ---- Answers -----------------------------------------------------------------

TEST_F(Tessaro, Of1AnswersTheFixedFrequencyInMegahertz)
{
    // The answer has nine decimals as long as it fits 14 characters. 6200.000000000 is exactly 14;
    // 20 GHz would need 15 with nine decimals, so it loses the last one and becomes
    // 20000.00000000.
    struct Case {
        int64_t hz;
        const char* answer;
    } const cases[] = {
        {6'200'000'000, "6200.000000000"},
        {9'000, "0.009000000"},
        {20'000'000'000, "20000.00000000"},
        {1'000'000, "1.000000000"},
        {0, "0.000000000"},
    };
    for (const Case& c : cases) {
        fake_.fixed = hz(c.hz);
        EXPECT_EQ(unit("OF1"), 0) << c.hz;
        EXPECT_EQ(answer_, c.answer);
    }
    // The fraction 2^63 of 2^64 is 0.5 Hz, and 1234567.5 Hz divided by a million is 1.2345675 MHz.
    // The half hertz must survive the conversion.
    fake_.fixed = kx_freq{1'234'567, 1ull << 63};  // 1234567.5 Hz
    EXPECT_EQ(unit("OF1"), 0);
    EXPECT_EQ(answer_, "1.234567500");

    // A word without an answer behind OF1 drops the text, so the answer is that of the last word.
    // In the reverse order it stays.
    EXPECT_EQ(unit("OF1 RF1"), 0);
    EXPECT_EQ(length_, 0);
    EXPECT_EQ(unit("RF1 OF1"), 0);
    EXPECT_EQ(answer_, "1.234567500");
    EXPECT_EQ(unit("OF1", 11), -400);  // 11 characters and the terminator
    EXPECT_EQ(length_, 0);
    EXPECT_EQ(unit("OF1", 12), 0);
}

TEST_F(Tessaro, OiAndListCapacityRespectTheRoom)
{
    EXPECT_EQ(unit("OI"), 0);
    // The maximum of 6.2 GHz stands in a field of five characters, " 6.20". Without the operation
    // the field reads 20.00, so the answer keeps its 36 characters and needs a room of 37.
    EXPECT_EQ(answer_, "5274 0.00 6.20-110.014.02.070000002A");
    kx_uninstall(Device_getFrequencyMax);
    EXPECT_EQ(unit("OI"), 0);
    EXPECT_EQ(answer_, "5274 0.0020.00-110.014.02.070000002A");
    EXPECT_EQ(answer_.size(), 36u);
    EXPECT_EQ(unit("OI", 36), -400);
    EXPECT_EQ(length_, 0);
    EXPECT_EQ(unit("OI", 37), 0);

    EXPECT_EQ(unit("OZN"), 0);
    EXPECT_EQ(answer_, "10000");
    // 10000 has five characters and needs a sixth for the terminator, so a room of 5 is refused.
    EXPECT_EQ(unit("OZS", 5), -400);
    kx_uninstall(Device_getListPointsMax);
    EXPECT_EQ(unit("OZS"), 0);
    EXPECT_EQ(answer_, "0");
}

// ---- List loading ----------------------------------------------------------

TEST_F(Tessaro, ListLoadEndsWithinTheUnit)
{
    EXPECT_EQ(unit("ZL1 100 MH 200 MH ZEL"), 0);
    EXPECT_EQ(listHz(), (std::vector<int64_t>{100'000'000, 200'000'000}));
    // The order matters as much as the points: one begin, an add per point and one end. A load
    // that ended with an abort would have emptied the list.
    EXPECT_EQ(fake_.listOps, (std::vector<int>{LIST_EDIT_BEGIN, LIST_EDIT_ADD, LIST_EDIT_ADD,
                                               LIST_EDIT_END}));
    EXPECT_EQ(link_.listContinuation, nullptr);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(fake_.alcHigh, 1);  // ZL prepares the device
}

TEST_F(Tessaro, ListLoadGoesOnOverFurtherUnits)
{
    EXPECT_EQ(unit("ZL1 100 MH"), 0);
    // Terminators and ZEL are accepted in lower case too, and a value may have decimals: 1.5 GH is
    // stored as 1,500,000,000 Hz.
    pendingUnit("200 mh");
    pendingUnit("1.5 GH zel");
    EXPECT_EQ(link_.listContinuation, nullptr);
    EXPECT_EQ(listHz(), (std::vector<int64_t>{100'000'000, 200'000'000, 1'500'000'000}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(Tessaro, ListLoadWithAWrongUnitReportsAtTheEnd)
{
    // The unit itself returns 0, because the list handler has taken it. The wrong terminator shows
    // up in the error queue, and the abort discards the list.
    EXPECT_EQ(unit("ZL1 100 KH ZEL"), 0);
    EXPECT_EQ(errors(), (std::vector<int32_t>{-131}));
    EXPECT_EQ(fake_.listOps.back(), LIST_EDIT_ABORT);
    EXPECT_EQ(link_.listContinuation, nullptr);

    // After an error no more points are added, but units are swallowed up to ZEL.
    EXPECT_EQ(unit("ZL1 100 MH 5 DM 300 MH"), 0);
    pendingUnit("400 MH");
    pendingUnit("ZEL");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-131}));
    EXPECT_TRUE(fake_.list.empty());
}

TEST_F(Tessaro, ListLoadEndsAfterElevenUnitsWithoutAPoint)
{
    EXPECT_EQ(unit("ZL1 100 MH"), 0);
    // Eleven units without a point are tolerated, and the load must still be pending after each.
    // The twelfth ends it as if ZEL had come: the point already loaded is kept and no error is
    // queued.
    for (int i = 0; i < 11; ++i) {
        pendingUnit("RF1");
        ASSERT_NE(link_.listContinuation, nullptr) << i;
    }
    EXPECT_EQ(fake_.rfOn, 0);  // swallowed as list text
    pendingUnit("OF1");
    EXPECT_EQ(link_.listContinuation, nullptr);
    EXPECT_EQ(listHz(), (std::vector<int64_t>{100'000'000}));
    EXPECT_EQ(fake_.listOps.back(), LIST_EDIT_END);
    EXPECT_TRUE(errors().empty());
}

TEST_F(Tessaro, EmptyPassesDoNotCountAsUnitsOfTheLoad)
{
    EXPECT_EQ(unit("ZL1 100 MH"), 0);
    // Fifty empty passes are far more than the eleven units allowed without a point. If they
    // counted, the load would be gone before the 200 MH arrived.
    for (int i = 0; i < 50; ++i)
        pendingUnit("");
    pendingUnit("  ");
    ASSERT_NE(link_.listContinuation, nullptr);
    pendingUnit("200 MH ZEL");
    EXPECT_EQ(listHz(), (std::vector<int64_t>{100'000'000, 200'000'000}));
}

TEST_F(Tessaro, DeviceClearEndsAPendingLoad)
{
    EXPECT_EQ(unit("ZL1 100 MH"), 0);
    // The dialect aborts its load but answers -190, so that the ordinary handling of a device
    // clear runs as well.
    EXPECT_EQ(TESSARO_handleEvent(&tessaro, &link_, KXEV_CLEAR), -190);  // the clear goes on
    EXPECT_EQ(link_.listContinuation, nullptr);
    EXPECT_EQ(fake_.listOps.back(), LIST_EDIT_ABORT);
    EXPECT_TRUE(errors().empty());
    // A clear without a pending load leaves the list alone.
    const std::size_t ops = fake_.listOps.size();
    EXPECT_EQ(TESSARO_handleEvent(&tessaro, &link_, KXEV_CLEAR), -190);
    EXPECT_EQ(fake_.listOps.size(), ops);
}

TEST_F(Tessaro, ListLoadFailuresOfTheListOperation)
{
    fake_.listMax = 1;
    // The second point exceeds the capacity of one. The unit still returns 0 and the refusal of
    // the list operation is reported through the queue with its own code.
    EXPECT_EQ(unit("ZL1 100 MH 200 MH ZEL"), 0);
    EXPECT_EQ(errors(), (std::vector<int32_t>{-223}));

    kx_uninstall(Device_setListFrequency);
    EXPECT_EQ(unit("ZL 100 MH ZEL"), 0);
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    EXPECT_EQ(link_.listContinuation, nullptr);
}

// ---- Trigger stepping --------------------------------------------------------

TEST_F(Tessaro, TriggersStepThroughTheListAndWrap)
{
    ASSERT_EQ(unit("ZL1 100 MH 200 MH 300 MH ZEL"), 0);
    // Neither plays a point nor counts, which is why getCount is 5 and not 6 at the end.
    EXPECT_EQ(TESSARO_handleEvent(&tessaro, &link_, KXEV_GET), -190);  // not listening
    ASSERT_EQ(unit("GTF"), 0);
    stb.clear();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(TESSARO_handleEvent(&tessaro, &link_, KXEV_GET), 0);
    EXPECT_EQ(unit("*TRG"), 0);
    // Four events and one *TRG make five steps over three points: after 300 MHz the index wraps to
    // the first. *TRG uses the same index as the event, so it continues at 200 MHz.
    EXPECT_EQ(fake_.frequencySet,
              (std::vector<int64_t>{100'000'000, 200'000'000, 300'000'000, 100'000'000,
                                    200'000'000}));
    EXPECT_EQ(stb, (std::vector<int>{68, 64, 68, 64, 68, 64, 68, 64, 68, 64}));
    EXPECT_EQ(tessaro.getCount, 5);
    EXPECT_EQ(fake_.triggers, 0);
    // Other events are not the dialect's.
    EXPECT_EQ(TESSARO_handleEvent(&tessaro, &link_, KXEV_CONNECT_LAN), -190);
}

TEST_F(Tessaro, JumpPlaysAPointAndTheNextTriggerPlaysItAgain)
{
    // ZL takes the rest of its unit: the GTF behind ZEL is list text.
    ASSERT_EQ(unit("ZL1 100 MH 200 MH 300 MH ZEL GTF"), 0);
    EXPECT_EQ(tessaro.getListening, 0);
    ASSERT_EQ(unit("GTF"), 0);
    // Indexes count from 0, so ZS1 plays the second point, 200 MHz. It leaves the index there: the
    // next trigger plays 200 MHz again and the one after it moves on to 300 MHz.
    EXPECT_EQ(unit("ZS1"), 0);
    // A trigger may come without a link, and it steps the list in the same way.
    EXPECT_EQ(TESSARO_handleEvent(&tessaro, nullptr, KXEV_GET), 0);
    EXPECT_EQ(TESSARO_handleEvent(&tessaro, nullptr, KXEV_GET), 0);
    EXPECT_EQ(fake_.frequencySet, (std::vector<int64_t>{200'000'000, 200'000'000, 300'000'000}));
    EXPECT_EQ(unit("ZS9"), 0);  // no such point: taken, nothing changes
    EXPECT_EQ(fake_.frequencySet.size(), 3u);
    // The index is taken over even though there is no point 9, and no frequency is set.
    EXPECT_EQ(tessaro.listIndex, 9);
}

TEST_F(Tessaro, EmptyListTriggerThenTheFirstTriggerAfterALoadPlaysPointOne)
{
    ASSERT_EQ(unit("GTF"), 0);
    // A trigger on an empty list is taken and moves the index from 0 to 1. Loading a list does not
    // reset the index, so the first trigger afterwards plays the second point, 200 MHz.
    EXPECT_EQ(TESSARO_handleEvent(&tessaro, &link_, KXEV_GET), 0);
    EXPECT_TRUE(fake_.frequencySet.empty());
    EXPECT_EQ(tessaro.listIndex, 1);
    ASSERT_EQ(unit("ZL1 100 MH 200 MH 300 MH ZEL"), 0);
    EXPECT_EQ(TESSARO_handleEvent(&tessaro, &link_, KXEV_GET), 0);
    EXPECT_EQ(fake_.frequencySet, (std::vector<int64_t>{200'000'000}));
}

TEST_F(Tessaro, PanelGetsEveryThirtySecondTriggerFromOtherLinks)
{
    ASSERT_EQ(unit("ZL1 100 MH 200 MH ZEL"), 0);
    ASSERT_EQ(unit("GTF"), 0);
    panel.clear();
    int refreshes = 0;
    // The panel is refreshed when the count before the trigger is a multiple of 32, here 0, 32 and
    // 64. The 33rd trigger, which is due for one, comes without a link and must still refresh.
    for (int i = 0; i < 65; ++i)
        EXPECT_EQ(TESSARO_handleEvent(&tessaro, i == 32 ? nullptr : &link_, KXEV_GET), 0);
    for (const std::string& p : panel)
        refreshes += p == "hcupdate_frequencyFixed";
    EXPECT_EQ(refreshes, 3);  // the 1st, 33rd and 65th
    // A trigger from the panel itself is counted but not echoed.
    link_hc = &link_;
    panel.clear();
    for (int i = 0; i < 31; ++i)
        TESSARO_handleEvent(&tessaro, &link_, KXEV_GET);
    // 65 and 31 triggers make 96, which is 3 * 32, so the next trigger is due for a refresh. That
    // it stays silent is therefore owed to its sender and not to the count.
    EXPECT_EQ(tessaro.getCount, 96);
    TESSARO_handleEvent(&tessaro, &link_, KXEV_GET);  // the 97th, from the panel
    EXPECT_EQ(tessaro.getCount, 97);
    EXPECT_TRUE(panel.empty());
}

TEST_F(Tessaro, TriggerCountWrapsAfterALongRunAndKeepsThePanelCadence)
{
    ASSERT_EQ(unit("ZL1 100 MH ZEL"), 0);
    ASSERT_EQ(unit("GTF"), 0);
    // 2147483616 is 32 * 67108863. The first trigger refreshes the panel, 32 triggers bring the
    // count past INT32_MAX, and INT32_MIN is again a multiple of 32, so the spacing is kept across
    // the wrap. The wrap has to be well defined, as the handler must go on with a negative count.
    tessaro.getCount = INT32_MAX - 31;  // a multiple of 32, 32 triggers before the wrap
    panel.clear();
    for (int i = 0; i < 33; ++i)
        EXPECT_EQ(TESSARO_handleEvent(&tessaro, &link_, KXEV_GET), 0);
    int refreshes = 0;
    for (const std::string& p : panel)
        refreshes += p == "hcupdate_frequencyFixed";
    // The first of them and the 33rd, whose count has wrapped to INT32_MIN.
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(tessaro.getCount, INT32_MIN + 1);
}

TEST_F(Tessaro, TrgWhileNotListeningIsLeftToTheScpiTree)
{
    EXPECT_EQ(unit("*TRG"), -190);
    EXPECT_EQ(fake_.frequencySet.size(), 0u);
}

// ---- Through the executor, the parser frame and the link events ---------------

// The roots a unit needs around the dialect: the measurement roots, and stand-ins
// for the output state, the fixed frequency and *TRG of the other tables.
int trgLeafs = 0;

// Counts how often *TRG got past the dialect to the SCPI tree, and reports success so that no
// error is queued.
void trgLeaf(scpi_leafCall& c)
{
    ++trgLeafs;
    *c.status = 0;
}

// The rows hold the addresses of the operation pointers, not the functions in them. The table can
// thus be constant and still call the fakes that SetUp installs later.
constexpr scpi_row kStandIns[] = {
    {"*TRG", scpi_leaf_custom(trgLeaf)},
    {"OUTPut<n>[:STATe]", scpi_leaf_bool(&Device_isRfEnabled, &Device_enableRf, &Device_disableRf)},
    {"[SOURce<n>]:FREQuency[:CW][:FIXed]",
     scpi_leaf_freq(&Device_getFrequencyFixed, nullptr, &Device_getFrequencyMax,
                    &Device_setFrequencyFixed)},
};

// Built at the first call and kept until the program ends, because the parser is given its address
// and not a copy to own. The tests share the one tree.
const scpi_tree& firstPart()
{
    static const scpi_tree tree{kStandIns, scpi_tree_calculateRows(), scpi_tree_configureRows(),
                                scpi_tree_measureRows(), scpi_tree_senseRows()};
    return tree;
}

// Adds the parser frame, a command tree and the executor to the fakes, so that a unit travels as
// it does in a received message. The dialect sees it first, and what it declines goes on to the
// tree.
class TessaroLink : public Tessaro {
protected:
    void SetUp() override
    {
        Tessaro::SetUp();
        kx_event_reset();
        trgLeafs = 0;
        // Must come before the parser is initialised, since the dialect's record is set up through
        // the hook installed here.
        TESSARO_install();
        scpi_parser_init(&context_);  // sets up the record through the hook
        // Installed again after the setting up, so that no step above decides where the status
        // bytes go.
        TESSARO_sendStb = recordStb;
        scpi_parser_setTree(&firstPart(), nullptr);
        Device_getFrequencyFixed = [](Device*) -> const kx_freq* { return &fake->fixed; };
    }

    void TearDown() override
    {
        // Present only in tests that asked for the second link. The executor has to forget a link
        // before it is destroyed and freed, or it would keep a pointer to it.
        if (gpib_ != nullptr) {
            scpi_execute_forgetLink(gpib_);
            scpi_link_destroy(gpib_);
            delete gpib_;
        }
        // The same order for the main link: forgotten here, destroyed afterwards by the base
        // class.
        scpi_execute_forgetLink(&link_);
        scpi_parser_setTree(nullptr, nullptr);
        TESSARO_uninstall();
        Tessaro::TearDown();
    }

    // A second link with a small command buffer.
    scpi_link* smallLink()
    {
        // Owned by the fixture and freed in TearDown. Call this once in a test, as just one
        // pointer is kept.
        gpib_ = new scpi_link{};
        scpi_link_init(&list_, gpib_, 64, 256, "GPIB");
        return gpib_;
    }

    // An event or a device clear posted on the link, and the executor steps that
    // take it (a clear is acknowledged by the step after it).
    static void serveNow(scpi_link* l)
    {
        scpi_link_doHandle(l);
        // The executor steps run between opening and closing the device access, so a test need not
        // do this around its events.
        openSynchronousDeviceAccess();
        scpi_execute_link(l);
        scpi_execute_link(l);
        closeSynchronousDeviceAccess();
    }
    static void postEvent(scpi_link* l, KX_EVENT e)
    {
        // The lock covers the write to the link and is released before the link is served, which
        // works on the same data.
        pthread_mutex_lock(&l->dataLock);
        l->event = e;
        pthread_mutex_unlock(&l->dataLock);
        serveNow(l);
    }
    static void deviceClear(scpi_link* l)
    {
        pthread_mutex_lock(&l->dataLock);
        l->clearRequest = 1;
        pthread_mutex_unlock(&l->dataLock);
        serveNow(l);
    }

    // One executor step per call of the transport. The callable keeps no state and works for
    // whichever link it is given.
    static kxtest::SimTransport::Serve serve()
    {
        return [](scpi_link* l) { scpi_execute_link(l); };
    }

    // Sends the message with its newline and returns what came back, or an empty string if nothing
    // did. Tests use it for plain commands as well, to show that they answer nothing.
    std::string query(kxtest::SimTransport& t, const std::string& message)
    {
        EXPECT_TRUE(t.send(message + "\n")) << message;
        return t.receive();
    }

    scpi_link* gpib_ = nullptr;
};

TEST_F(TessaroLink, RfWordsAgreeWithTheOutputState)
{
    kxtest::SimTransport t(&link_, serve());
    // OUTP? is answered by the tree from the device's RF state, so the word in front must have
    // acted by the time the second unit runs.
    EXPECT_EQ(query(t, "RF1;OUTP?"), "1\n");
    EXPECT_EQ(query(t, "RF0;OUTP?"), "0\n");
    // Both values come from RF1. RF0 sends no status byte.
    EXPECT_EQ(stb, (std::vector<int>{68, 64}));
    EXPECT_EQ(query(t, "MB1RF1;OUTP?"), "1\n");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(query(t, "mb1"), "");
    // The dialect's -190 means only that the unit was not taken. The tree then finds no such
    // command, and its -113 is what the user gets.
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
}

TEST_F(TessaroLink, AnswersAndTheStatusByte)
{
    kxtest::SimTransport t(&link_, serve());
    // The tree sets the frequency and the dialect reads it back within the same message.
    EXPECT_EQ(query(t, "FREQ 6.2 GHz;OF1"), "6200.000000000\n");
    kx_uninstall(Device_getFrequencyMax);
    EXPECT_EQ(query(t, "OI"), "5274 0.0020.00-110.014.02.070000002A\n");
    Device_getFrequencyMax = [](Device*) -> const kx_freq* { return &fake->maximum; };
    // Two answers of the dialect in separate units are joined by a semicolon, as answers of the
    // tree would be.
    EXPECT_EQ(query(t, "OI;OZN"), "5274 0.00 6.20-110.014.02.070000002A;10000\n");
    stb.clear();
    EXPECT_EQ(query(t, "STB 65"), "");
    EXPECT_EQ(query(t, "STB"), "");  // not taken; no SCPI command either
    EXPECT_EQ(stb, (std::vector<int>{65}));
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
}

TEST_F(TessaroLink, StoredPathOfTheMessageHidesTheWords)
{
    kxtest::SimTransport t(&link_, serve());
    // The first unit leaves FREQ: for the next one, so RF1 is looked up as FREQ:RF1 and fails in
    // the tree as well. The frequency has been set by then. With a leading colon the word is
    // found.
    EXPECT_EQ(query(t, "FREQ:CW 1 GHz;RF1"), "");
    EXPECT_EQ(fake_.rfOn, 0);
    EXPECT_EQ(fake_.fixed.integer, 1'000'000'000);
    EXPECT_EQ(errors(), (std::vector<int32_t>{-113}));
    EXPECT_EQ(query(t, "FREQ:CW 2 GHz;:RF1"), "");
    EXPECT_EQ(fake_.rfOn, 1);
    EXPECT_EQ(fake_.fixed.integer, 2'000'000'000);
    EXPECT_TRUE(errors().empty());
}

TEST_F(TessaroLink, LoadedListIsSteppedByTriggers)
{
    kxtest::SimTransport t(&link_, serve());
    EXPECT_EQ(query(t, "GTF"), "");
    EXPECT_EQ(query(t, "ZL1 100 MH 200 MH 300 MH ZEL"), "");
    std::vector<std::string> answers;
    for (int i = 0; i < 4; ++i)
        answers.push_back(query(t, "*TRG;FREQ?").substr(0, 10));
    EXPECT_EQ(answers, (std::vector<std::string>{"100000000.", "200000000.", "300000000.",
                                                 "100000000."}));
    // A group execute trigger of the link plays the next point, not the device's trigger.
    postEvent(&link_, KXEV_GET);
    EXPECT_EQ(query(t, "FREQ?").substr(0, 10), "200000000.");
    EXPECT_EQ(query(t, "ZS1;FREQ?").substr(0, 10), "200000000.");
    EXPECT_EQ(query(t, "*TRG;FREQ?").substr(0, 10), "200000000.");
    EXPECT_EQ(trgLeafs, 0);
    EXPECT_EQ(fake_.triggers, 0);
    EXPECT_TRUE(errors().empty());

    // Not listening: *TRG goes on to the SCPI tree, GET to the device's trigger.
    EXPECT_EQ(query(t, "GTO;*TRG"), "");
    EXPECT_EQ(trgLeafs, 1);
    // The same event as before, but after GTO it ends in the device's trigger operation and no
    // longer steps the list.
    postEvent(&link_, KXEV_GET);
    EXPECT_EQ(fake_.triggers, 1);
}

TEST_F(TessaroLink, ListLoadOverSeveralMessagesAndItsErrors)
{
    kxtest::SimTransport t(&link_, serve());
    EXPECT_EQ(query(t, "ZL1 100 MH"), "");
    // Both units of the message go to the pending load. RF1 is swallowed there, which rfOn staying
    // 0 confirms, and 200 MH is added.
    EXPECT_EQ(query(t, "200 MH;RF1"), "");  // swallowed while the load waits
    EXPECT_EQ(query(t, "ZEL"), "");
    EXPECT_EQ(listHz(), (std::vector<int64_t>{100'000'000, 200'000'000}));
    EXPECT_EQ(fake_.rfOn, 0);
    EXPECT_EQ(query(t, "ZL1 100 KH ZEL"), "");
    EXPECT_EQ(errors(), (std::vector<int32_t>{-131}));
}

TEST_F(TessaroLink, QuerySwallowedByAPendingLoadDoesNotHoldTheLink)
{
    // The load owns the units up to ZEL; a '?' among them is list text, not a
    // list query that keeps the link busy.
    kxtest::SimTransport t(&link_, serve());
    EXPECT_EQ(query(t, "ZL1 100 MH"), "");
    EXPECT_EQ(query(t, "FOO?"), "");
    EXPECT_EQ(query(t, "200 MH ZEL"), "");
    EXPECT_EQ(link_.listContinuation, nullptr);
    EXPECT_EQ(listHz(), (std::vector<int64_t>{100'000'000, 200'000'000}));
    EXPECT_EQ(query(t, "RF1;OUTP?"), "1\n");
}

TEST_F(TessaroLink, LoadStartedByAUnitWithAQuestionMarkDoesNotHoldTheLink)
{
    // "ZL1? 100 MH" answers nothing: it is a load, not a list query.
    kxtest::SimTransport t(&link_, serve());
    EXPECT_TRUE(t.send("ZL1? 100 MH\n"));
    EXPECT_TRUE(t.send("200 MH ZEL\n"));
    EXPECT_EQ(link_.listContinuation, nullptr);
    EXPECT_EQ(listHz(), (std::vector<int64_t>{100'000'000, 200'000'000}));
    EXPECT_EQ(query(t, "RF1;OUTP?"), "1\n");
}

TEST_F(TessaroLink, DeviceClearEndsAPendingLoad)
{
    kxtest::SimTransport t(&link_, serve());
    EXPECT_EQ(query(t, "ZL1 100 MH"), "");
    deviceClear(&link_);
    EXPECT_EQ(link_.listContinuation, nullptr);
    EXPECT_EQ(fake_.listOps.back(), LIST_EDIT_ABORT);
    // Shows that the link takes ordinary units again after the clear, which it could not do with
    // the load still pending.
    EXPECT_EQ(query(t, "RF1;OUTP?"), "1\n");
    EXPECT_TRUE(errors().empty());
}

TEST_F(TessaroLink, FullBufferIsCutBehindTheLastDataTerminator)
{
    scpi_link* gpib = smallLink();
    kxtest::SimTransport t(gpib, serve());
    // Forty points make 3 + 9 * 6 + 31 * 7 = 274 characters, more than four fills of the
    // 64-character buffer. A cut inside a number or before its MH would turn one point into two
    // wrong pieces, so the text is handed on up to the last complete point and the rest waits for
    // the next fill.
    std::string message = "ZL1";
    std::vector<int64_t> expected;
    for (int i = 1; i <= 40; ++i) {
        message += " ";
        message += std::to_string(i * 10);
        message += " MH";
        expected.push_back(i * 10'000'000LL);
    }
    ASSERT_GT(message.size(), 64u * 3);
    ASSERT_TRUE(t.send(message + " ZEL\n"));
    EXPECT_EQ(listHz(), expected);
    EXPECT_EQ(gpib->listContinuation, nullptr);
    EXPECT_TRUE(errors().empty());
}

TEST_F(TessaroLink, MeasurementRoots)
{
    kxtest::SimTransport t(&link_, serve());
    EXPECT_EQ(query(t, "SENS:PN:POW?"), "");
    EXPECT_EQ(query(t, "CALC:SPEC:WAIT XYZ"), "");
    EXPECT_EQ(query(t, "CALC:BB:TRAC:FREQ?"), "");
    // One code per query, in order: the first is known but not carried out, the second has a
    // parameter too many, and the third is no command at all.
    EXPECT_EQ(errors(), (std::vector<int32_t>{-190, -108, -113}));
}

// A file that cannot be opened gives an empty text, so the searches for commands then fail instead
// of passing.
std::string readAll(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(TessaroLink, ListingSkipsTheDialectAndListsTheMeasurementRoots)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The listing writes its files under bare names, so it runs in the test root. The old
    // directory is restored before the contents are checked.
    ASSERT_EQ(chdir(kxtest::root().c_str()), 0);
    scpiListMode = 1;
    char answer[64];
    char empty[] = "";
    scpi_analize_listAllCommands(&link_, empty, answer, sizeof answer, 0, 0);
    // The call ends the listing mode by itself. If it stayed on, later tests would list commands
    // instead of running them.
    EXPECT_EQ(scpiListMode, 0);
    const std::string supported = readAll("SCPI_Commands.txt");
    const std::string unsupported = readAll("SCPI_Not_Supp_Commands.txt");
    ASSERT_EQ(chdir(cwd), 0);
    // The newline is part of the search, so a longer command that merely starts the same way does
    // not count.
    for (const char* command : {"SENSe:PN:INIT\n", "CALCulate:SPEC:WAIT\n", "SENSe:PATH:MUX\n",
                                "CONFigure:NOISe:GAIN:LIST\n", "SENSe:VCO:VOLTage:POINts\n"})
        EXPECT_NE(supported.find(command), std::string::npos) << command;
    for (const char* command : {"MEASure:FREQuency\n", "CALCulate:AN:TRACe:SPOT\n",
                                "SENSe:VCO:TYPE\n", "CONFigure:PN:METHod\n"})
        EXPECT_NE(unsupported.find(command), std::string::npos) << command;
    // Listing walks the commands without running the dialect's words: no status byte was sent and
    // the RF output was not switched.
    EXPECT_TRUE(stb.empty());
    EXPECT_EQ(fake_.rfOn, 0);
}

}  // namespace
