// The settings mirror against the simulated panel: every row of the sender list
// with fake getters, the formatters' value texts, the fixed and special lines,
// the dumps, the display switch and the EEPROM query.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/kxdiscovery.h"
#include "comm/kxhc.h"
#include "comm/kxhcupdate.h"
#include "comm/kxtest_sim_panel.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_link.h"
#include "scpi/scpi_units.h"

using kxtest::SimPanel;
using Lines = std::vector<std::string>;

namespace {

// open() derives the panel kind from the serial number, so choosing one of these chooses the
// panel. The GPIB one also enables the GPIB address line, and the touch one the long list of
// limits.
constexpr char STM_SN[] = "100-400000000-0001";
constexpr char STM_GPIB_SN[] = "100-400000010-0001";
constexpr char TOUCH_SN[] = "100-300000000-0001";
constexpr char AT91_SN[] = "100-200000000-0001";

// ---------------------------------------------------------------- fake getters

bool fakeTrue(Device*) { return true; }
// The fakes ignore their device argument, which is why the tests can pass nullptr to the senders.
bool fakeFalse(Device*) { return false; }
uint32_t fakeCount(Device*) { return 7; }
double fakeDouble(Device*) { return 1.25; }
// Angles and times are both doubles: one fake serves both.
const kx_time* fakeTime(Device*)
{
    // The getter hands out a pointer, so the value has to outlive the call; a plain local would
    // leave the sender reading a dead object. The same holds for the level and the frequency
    // below.
    static const kx_time t = 0.5;
    return &t;
}
const kx_pow* fakePow(Device*)
{
    static const kx_pow p = -10.0f;
    return &p;
}
const kx_freq* fakeFreq(Device*)
{
    // Whole hertz first, then the binary fraction, here 1 GHz exactly; the text has 20 decimals.
    static const kx_freq f{1000000000, 0};
    return &f;
}

// Installs the fake of the slot's kind and gives the value text expected for it.
std::string installFake(bool (*&slot)(Device*)) { slot = fakeTrue; return "1"; }
// The slot's type picks the overload, so a row of the list needs no mention of its kind. The
// returned text is written out by hand rather than formatted, which keeps the expectation
// independent of the formatters under test.
std::string installFake(uint32_t (*&slot)(Device*)) { slot = fakeCount; return "7"; }
std::string installFake(double (*&slot)(Device*)) { slot = fakeDouble; return "1.250000000"; }
std::string installFake(const kx_time* (*&slot)(Device*)) { slot = fakeTime; return "0.500000000"; }
std::string installFake(const kx_pow* (*&slot)(Device*)) { slot = fakePow; return "-10.00"; }
std::string installFake(const kx_freq* (*&slot)(Device*)) { slot = fakeFreq; return "1000000000.00000000000000000000"; }

// Puts a slot back as it was when the scope ends.
template <class F>
struct SlotOverride {
    // A reference to the global slot itself, so a test may assign the slot by its own name and the
    // change is still undone.
    F& slot;
    F saved;
    // Construction only saves the pointer. The test installs its fake afterwards, as often as it
    // likes, and the destructor puts back the value from before the first change.
    explicit SlotOverride(F& s) : slot(s), saved(s) {}
    ~SlotOverride() { slot = saved; }
};

// Gives the header text for channel n: a %i in the header becomes the number, while a header
// without one is copied literally through "%s". Rows with and without a channel can thus share the
// same checks.
std::string channelText(const char* format, int n)
{
    char text[128];
    if (std::strstr(format, "%i") != nullptr)
        std::snprintf(text, sizeof text, format, n);
    else
        std::snprintf(text, sizeof text, "%s", format);
    return text;
}

// Reports a single interface with a fixed address, so the address line does not depend on the
// machine running the tests. It follows the contract of a list filler: nothing is written when
// there is no room, and the count is returned.
int fakeInterfaces(KxsocketInterface* list, int room)
{
    if (room < 1)
        return 0;
    std::snprintf(list[0].name, sizeof list[0].name, "eth0");
    list[0].address = inet_addr("10.1.2.3");
    return 1;
}

// ---------------------------------------------------------------- fixture

scpi_link hcLink;

// Fixture for the senders. open() connects a panel and empties its log, the test calls senders,
// and lines() returns what arrived since the last look. The reader thread is started only by tests
// that need a reply from the panel.
class Mirror : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool made = false;
        if (!made) {
            made = true;
            scpi_link_initAll(&link_list);
            scpi_link_init(&link_list, &hcLink, 256, 256, "HC Front Panel");
        }
        // The original function is saved before it is replaced; TearDown() puts it back, since the
        // pointer is global and outlives the test.
        savedInterfaces_ = kxsocket_listInterfaces;
        kxsocket_listInterfaces = fakeInterfaces;
    }
    void TearDown() override
    {
        // The reader goes first: it is ended through an end of file from the panel, so the panel
        // must still exist, and it uses the record that the next line closes. A thread still
        // joinable at destruction would terminate the program.
        stopReader();
        Kxhc_close(&kxhc);
        if (panel_)
            panel_->stop();
        kxsocket_listInterfaces = savedInterfaces_;
        device_config_sn[0] = '\0';
    }

    // A connected panel of the serial number's kind; its log starts empty.
    void open(const char* sn)
    {
        // The serial number has to be in place before device_config_usesFpStm() is asked and
        // before the link opens.
        std::snprintf(device_config_sn, sizeof device_config_sn, "%s", sn);
        panel_ = std::make_unique<SimPanel>(KXHC_DEVICE, device_config_usesFpStm() ? SimPanel::Kind::stm
                                                                                   : SimPanel::Kind::at91);
        Kxhc_init(&kxhc);
        Kxhcupdate_init(&kxhc);
        // A failed ASSERT leaves only this helper, not the test that called it. It is marked as a
        // failure, but the test's own statements still run.
        ASSERT_EQ(Kxhc_open(&kxhc, KXHC_DEVICE, 0), 0);
        // Drops the requests made while opening, so the tests see only what their senders cause.
        panel_->clearLog();
    }
    void startReader()
    {
        reader_ = std::thread([] {
            // Each step handles what the panel sent; the first nonzero result, such as the one for
            // an end of file, ends the thread.
            while (Kxhc_handle(&kxhc, &hcLink) == 0) {
            }
        });
    }
    void stopReader()
    {
        // Does nothing without a running reader, so TearDown() can call it after any test.
        if (!reader_.joinable())
            return;
        panel_->pushEndOfFile();
        reader_.join();
    }
    // The lines written since the last call.
    Lines lines()
    {
        Lines out;
        // writes() yields the data with its port and leaves out the port requests. The mirror has
        // to use port 1 throughout, so a line on another port fails here in whichever test it
        // occurs.
        for (const auto& [data, port] : panel_->writes()) {
            EXPECT_EQ(port, 1) << data;
            out.push_back(data);
        }
        // Clearing is what makes the next call return only newer lines; a second call in a row
        // gives an empty list.
        panel_->clearLog();
        return out;
    }

    std::unique_ptr<SimPanel> panel_;
    std::thread reader_;
    int (*savedInterfaces_)(KxsocketInterface*, int) = nullptr;
};

// ---------------------------------------------------------------- the catalogue

// Rows without a slot send nothing; their formatter column must still name one.
bool isFormatter(const std::string& name)
{
    // Checks only the spelling: the row macros for slots outside the table never use the formatter
    // name as code, so a typing error there would otherwise pass unnoticed.
    for (const char* f : {"tState", "tUint32", "tDouble", "tAngle", "tTime", "tPow", "tFreq"})
        if (name == f)
            return true;
    return false;
}

// A row with a getter in the table: its line with the fake's value, nothing once
// the getter is uninstalled.
template <class F, class Send>
void checkRow(const char* name, const char* header, F& slot, Send send, int n,
              std::function<Lines()> lines)
{
    SCOPED_TRACE(name);
    SlotOverride<F> o(slot);
    // Installs the fake and learns the expected value in one step. For a frequency slot under the
    // header FREQ the line becomes "FREQ 1000000000.", then 20 zeros and a newline.
    const std::string value = installFake(slot);
    EXPECT_EQ(send(nullptr, n), 0);
    EXPECT_EQ(lines(), Lines{channelText(header, n) + " " + value + "\n"});
    // An uninstalled getter has to give -1 and no line at all, not a header without a value. The
    // override restores the slot when the function returns.
    kx_uninstall(slot);
    EXPECT_EQ(send(nullptr, n), -1);
    EXPECT_EQ(lines(), Lines{});
}

// Checks a setting that is sent as one line per choice, each choice with its own predicate. The
// list macros first collect the members, then check() drives the predicates through their
// combinations.
struct EnumCheck {
    const char* name;
    std::function<int(Device*, int)> send;
    int n;
    std::function<Lines()> lines;
    // The address of the slot is kept, not its present value, because check() has to change the
    // predicate that the sender reads.
    std::vector<std::pair<std::string, bool (**)(Device*)>> members;
    std::vector<std::string> absent;

    void member(const char* line, bool (*&slot)(Device*)) { members.emplace_back(channelText(line, n), &slot); }
    // The slot is known by name only, as there is no variable to refer to. Once the name turns up
    // in the table, this fails and asks for the row to be changed.
    void absentMember(const char* line, const char* slotName)
    {
        EXPECT_EQ(kx_findSlot(slotName), nullptr) << slotName << " is in the table: mark its row present";
        absent.push_back(line);
    }
    void check()
    {
        SCOPED_TRACE(name);
        if (!absent.empty()) {
            // A list entry has either all its predicates in the table or none; the checks below
            // cannot express a mixture.
            EXPECT_TRUE(members.empty()) << "members with and without predicates";
            EXPECT_EQ(send(nullptr, n), -1);
            EXPECT_EQ(lines(), Lines{});
            return;
        }
        // The number of slots is known only at run time, so they are saved by hand instead of
        // through SlotOverride. No statement between here and the restoring loop returns early.
        std::vector<bool (*)(Device*)> saved;
        for (auto& m : members)
            saved.push_back(*m.second);
        // All true: every member's line, in the list's order.
        Lines all;
        for (auto& m : members) {
            *m.second = fakeTrue;
            all.push_back(m.first + "\n");
        }
        // The sender does not stop at the first true predicate. With two members that are both
        // true, both lines go out.
        EXPECT_EQ(send(nullptr, n), 0);
        EXPECT_EQ(lines(), all);
        // Exactly one true: exactly its line.
        for (std::size_t k = 0; k < members.size(); k++) {
            // The others are set to false explicitly, since the previous pass left one of them
            // true. With three members the passes are 1 0 0, 0 1 0 and 0 0 1.
            for (std::size_t j = 0; j < members.size(); j++)
                *members[j].second = j == k ? fakeTrue : fakeFalse;
            EXPECT_EQ(send(nullptr, n), 0);
            EXPECT_EQ(lines(), Lines{members[k].first + "\n"});
        }
        // None true: nothing, and no failure.
        for (auto& m : members)
            *m.second = fakeFalse;
        // Predicates that all answer false count as success with nothing to send, in contrast to
        // the -1 for predicates that are not there.
        EXPECT_EQ(send(nullptr, n), 0);
        EXPECT_EQ(lines(), Lines{});
        for (std::size_t j = 0; j < members.size(); j++)
            *members[j].second = saved[j];
    }
};

// The sender list is included with macros defined here, so its entries turn into checks in place
// and a new row is covered without a new test. The panel stays open across all rows; each check
// empties the log behind it, which keeps rows from seeing each other's lines.
TEST_F(Mirror, EveryRowOfTheListSendsItsHeaderAndValueAgainstFakeGetters)
{
    open(STM_SN);
    auto taken = [this] { return lines(); };
    int main = 0;
    int avionics = 0;
    // The group's first letter decides: M counts as main, anything else as avionics.
    auto count = [&](char group) { (group == 'M' ? main : avionics)++; };
// The lambda gives every sender the same shape, device and channel, so that checkRow() can call
// senders without a channel too; the 1 passed here is ignored.
#define HC_ROW(dump, group, name, header, formatter, slot) \
    count(#group[0]);                                      \
    checkRow(#name, header, Device_##slot, [](Device* d, int) { return hcupdate_##name(d); }, 1, taken);
// Channel 2 rather than 1, so a sender that ignored its argument and always used the first channel
// would be caught.
#define HC_ROW_N(dump, group, name, header, formatter, slot) \
    count(#group[0]);                                        \
    checkRow(#name, header, Device_##slot, [](Device* d, int n) { return hcupdate_##name(d, n); }, 2, taken);
// The slot appears only as a string, because naming the variable would not compile when it does
// not exist. The sender still exists and has to answer -1 without a line.
#define HC_ROW_ABSENT(dump, group, name, header, formatter, slot)                                 \
    {                                                                                             \
        SCOPED_TRACE(#name);                                                                      \
        count(#group[0]);                                                                         \
        EXPECT_EQ(kx_findSlot("Device_" #slot), nullptr) << "in the table: mark the row present"; \
        EXPECT_TRUE(isFormatter(#formatter));                                                     \
        EXPECT_EQ(hcupdate_##name(nullptr), -1);                                                  \
        EXPECT_EQ(lines(), Lines{});                                                              \
    }
#define HC_ROW_ABSENT_N(dump, group, name, header, formatter, slot)                               \
    {                                                                                             \
        SCOPED_TRACE(#name);                                                                      \
        count(#group[0]);                                                                         \
        EXPECT_EQ(kx_findSlot("Device_" #slot), nullptr) << "in the table: mark the row present"; \
        EXPECT_TRUE(isFormatter(#formatter));                                                     \
        EXPECT_EQ(hcupdate_##name(nullptr, 2), -1);                                               \
        EXPECT_EQ(lines(), Lines{});                                                              \
    }
// Opens a block and declares e without closing the block. The member macros that follow in the
// list add to e, and HC_END checks it and closes the block, so the three kinds of macro work only
// together.
#define HC_ENUM(dump, group, name) \
    {                              \
        count(#group[0]);          \
        EnumCheck e{#name, [](Device* d, int) { return hcupdate_##name(d); }, 1, taken, {}, {}};
#define HC_ENUM_N(dump, group, name) \
    {                                \
        count(#group[0]);            \
        EnumCheck e{#name, [](Device* d, int n) { return hcupdate_##name(d, n); }, 2, taken, {}, {}};
// The extra selection slot plays no part in this check; the test of the analog input source covers
// the selection itself.
#define HC_ENUM_SELECT(dump, group, name, selectSlot) HC_ENUM_N(dump, group, name)
// Passes the slot by reference, so the member keeps its address.
#define HC_MEMBER(line, slot) e.member(line, Device_##slot);
#define HC_MEMBER_ABSENT(line, slot) e.absentMember(line, "Device_" #slot);
#define HC_END \
    e.check(); \
    }
// A sender with no members returns 0 and sends nothing, unlike a row whose slot is not in the
// table, which returns -1.
#define HC_EMPTY(dump, group, name)           \
    count(#group[0]);                         \
    EXPECT_EQ(hcupdate_##name(nullptr), 0);   \
    EXPECT_EQ(lines(), Lines{}) << #name;
// Special lines and the limits present in the table expand to nothing here; they are checked by
// the tests of the fixed lines and of the dumps.
#define HC_SPECIAL(dump, name)
#define HC_LIMIT(touch, header, formatter, minSlot, maxSlot)
// One absent limit is enough to justify the mark. The check fails only when both slots are in the
// table.
#define HC_LIMIT_ABSENT(touch, header, formatter, minSlot, maxSlot)                    \
    EXPECT_TRUE(kx_findSlot("Device_" #minSlot) == nullptr || kx_findSlot("Device_" #maxSlot) == nullptr) \
        << header " has both limits in the table: mark it present";
#include "comm/kxhcupdate_senders.def"
    // The totals catch a row that was dropped or moved to the other group, which the checks row by
    // row cannot notice. They have to be adjusted when rows are added or removed.
    EXPECT_EQ(main, 164);
    EXPECT_EQ(avionics, 16);
}

int selectedChannel = 0;
// Records the channel it was given, so the test can tell that the selection was made and for which
// input.
int fakeSelect(Device*, int32_t n)
{
    selectedChannel = n;
    return 0;
}

TEST_F(Mirror, AnalogInputSourceSelectsItsInputFirst)
{
    open(STM_SN);
    SlotOverride<decltype(Device_setAnalogInputChannel)> o(Device_setAnalogInputChannel);
    Device_setAnalogInputChannel = fakeSelect;
    // Cleared first, so the 2 below can only come from this call. The sender's result is not
    // checked, because the test installs none of the source predicates.
    selectedChannel = 0;
    hcupdate_ainSource(nullptr, 2);
    EXPECT_EQ(selectedChannel, 2);
}

// ---------------------------------------------------------------- value texts

const kx_freq* minusOneAndAHalfHz(Device*)
{
    // The fraction counts in units of 2^-64 and is added to the signed whole part: 2^63 units are
    // 0.5, so the value is -1.5. Printing the two parts side by side would give -2.5.
    static const kx_freq f{-2, 0x8000000000000000ull};  // -2 + 0.5
    return &f;
}
// These getters are installed but return no value. That is a different case from an uninstalled
// slot: the line still goes out with a substitute text.
const kx_time* nullTime(Device*) { return nullptr; }
const kx_pow* nullPow(Device*) { return nullptr; }
const kx_freq* nullFreq(Device*) { return nullptr; }

TEST_F(Mirror, FormattersWriteTheValueTexts)
{
    open(STM_SN);
    SlotOverride<decltype(Device_getFrequency)> f(Device_getFrequency);
    SlotOverride<decltype(Device_getPower)> p(Device_getPower);
    SlotOverride<decltype(Device_getTriggerDelay)> t(Device_getTriggerDelay);
    struct Case {
        std::function<void()> install;
        std::function<int()> send;
        const char* line;
    };
    // For a null value the frequency has an empty text, the level "0" and the time "0.0", and the
    // sender returns 0 in all three cases. Each case installs its getter over that of the one
    // before; the overrides above undo the last.
    const Case cases[] = {
        {[] { Device_getFrequency = fakeFreq; }, [] { return hcupdate_frequencyFixed(nullptr); },
         "FREQ 1000000000.00000000000000000000\n"},
        {[] { Device_getFrequency = minusOneAndAHalfHz; }, [] { return hcupdate_frequencyFixed(nullptr); },
         "FREQ -1.50000000000000000000\n"},
        {[] { Device_getFrequency = nullFreq; }, [] { return hcupdate_frequencyFixed(nullptr); }, "FREQ \n"},
        {[] { Device_getPower = fakePow; }, [] { return hcupdate_powerFixed(nullptr); }, "POW -10.00\n"},
        {[] { Device_getPower = nullPow; }, [] { return hcupdate_powerFixed(nullptr); }, "POW 0\n"},
        {[] { Device_getTriggerDelay = nullTime; }, [] { return hcupdate_triggerDelay(nullptr); }, "TRIG:DEL 0.0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        c.install();
        EXPECT_EQ(c.send(), 0);
        EXPECT_EQ(lines(), Lines{c.line});
    }
    // Levels go out in dBm whatever the user's power unit.
    char watt[] = "W";
    // The unit is global state that the fixture does not reset, so the test sets it back to DBM
    // itself before it compares the line.
    ASSERT_EQ(scpi_unit_setPowerUnit(watt), 0);
    Device_getPower = fakePow;
    hcupdate_powerFixed(nullptr);
    char dbm[] = "DBM";
    scpi_unit_setPowerUnit(dbm);
    EXPECT_EQ(lines(), Lines{"POW -10.00\n"});
}

// ---------------------------------------------------------------- fixed and special lines

TEST_F(Mirror, FixedAndSpecialLines)
{
    open(STM_SN);
    struct Case {
        std::function<int()> send;
        Lines lines;
    };
    const std::string sn = device_config_getSN();
    // Shows who adds the newline: hcupdate() and Kxhcupdate() append one, while Kxhcupdate_n()
    // sends exactly the bytes given. In the long case 1022 of 2000 characters remain; with the
    // newline and the terminator that makes 1024 bytes.
    const Case cases[] = {
        {hcupdate_rst, {"*RST\n"}},
        {hcupdate_remoteOPC, {"*OPC\n"}},
        {hcupdate_lock, {"SYST:LOCK\n"}},
        {hcupdate_release, {"SYST:LOCK:REL\n"}},
        {hcupdate_connectLan, {"SYST:COMM:CONN LAN\n"}},
        {hcupdate_disconnectLan, {"SYST:COMM:DISC LAN\n"}},
        {hcupdate_connectUsb, {"SYST:COMM:CONN USB\n"}},
        {hcupdate_disconnectUsb, {"SYST:COMM:DISC USB\n"}},
        {hcupdate_connectGpib, {"SYST:COMM:CONN GPIB\n"}},
        {hcupdate_disconnectGpib, {"SYST:COMM:DISC GPIB\n"}},
        {hcupdate_resetHcCommandParser, {": \n"}},
        {[] { return hcupdate_ready(nullptr); }, {"DIAG:HC:READ\n"}},
        {[] { return hcupdate_batteryState(5); }, {"BATT 5\n"}},
        {hcupdate_ipAddress, {"SYST:COMM:SOCK:ADDR \"10.1.2.3\"\n"}},
        {[] { return hcupdate_gpibAddress(nullptr); }, {}},  // no GPIB fitted
        {[] { return hcupdate_displayState(nullptr); }, {"DISP:ENAB 1\n"}},
        {[] { return Kxhcupdate_sn(nullptr); }, {"mserial-no=" + sn + "?undefined\n\n"}},
        {[] { return hcupdate("OVERHEAT SET"); }, {"OVERHEAT SET\n"}},
        {[] { return Kxhcupdate("DIAG:HC text as given"); }, {"DIAG:HC text as given\n"}},
        {[] { return Kxhcupdate_n("raw", 3); }, {"raw"}},
        // A fixed line longer than its buffer is cut but keeps its newline.
        {[] { return hcupdate(std::string(2000, 'x').c_str()); }, {std::string(1022, 'x') + "\n"}},
        {[] { return hcupdate_setQuesPow(nullptr); }, {"PTR:POW\n"}},
        {[] { return hcupdate_clearQuesPow(nullptr); }, {"NTR:POW\n"}},
        {[] { return hcupdate_setQuesTime(nullptr); }, {"PTR:TIME\n"}},
        {[] { return hcupdate_clearQuesModPulmPer(nullptr); }, {"NTR:MOD:PULM:PER\n"}},
        {[] { return hcupdate_setQuesModDmePulseOverlap(nullptr); }, {"PTR:MOD:DME:PULS:OVER\n"}},
        {[] { return hcupdate_clearQuesModChirp(nullptr); }, {"NTR:MOD:CHIR\n"}},
        {[] { return hcupdate_roscSour(nullptr); }, {"ROSC:SOUR INT\n"}},  // missing slots count as false
        {[] { return hcupdate_dmeAddPulseSel(nullptr); }, {}},
    };
    for (const Case& c : cases) {
        // A case may expect no line, and indexing an empty list would be undefined, hence the
        // replacement text.
        SCOPED_TRACE(c.lines.empty() ? "(nothing)" : c.lines[0]);
        // The result is 0 even where nothing is sent, as for the GPIB address on a unit without
        // GPIB.
        EXPECT_EQ(c.send(), 0);
        EXPECT_EQ(lines(), c.lines);
    }
}

TEST_F(Mirror, ReferenceAndPulseSpecialsReadTheirSlots)
{
    open(STM_SN);
    SlotOverride<decltype(Device_isReferenceSourceExternal)> e(Device_isReferenceSourceExternal);
    SlotOverride<decltype(Device_isReferenceSourceExternalVariable)> v(Device_isReferenceSourceExternalVariable);
    SlotOverride<decltype(Device_isReferencePhaselocked)> l(Device_isReferencePhaselocked);
    SlotOverride<decltype(Device_isPulmEnabled)> p(Device_isPulmEnabled);
    SlotOverride<decltype(Device_getReferenceFrequency)> f(Device_getReferenceFrequency);

    // With their slots uninstalled these three fail and send nothing, whereas the reference source
    // line treats such slots as false and reports INT.
    EXPECT_EQ(hcupdate_roscLock(nullptr), -1);
    EXPECT_EQ(hcupdate_pulmState(nullptr), -1);
    EXPECT_EQ(hcupdate_roscExtFreq(nullptr), -1);
    EXPECT_EQ(lines(), Lines{});

    Device_isReferenceSourceExternal = fakeTrue;
    hcupdate_roscSour(nullptr);
    // Both predicates are now true and the line changes from EXT to EXTV, so the variable source
    // takes precedence over the plain external one.
    Device_isReferenceSourceExternalVariable = fakeTrue;
    hcupdate_roscSour(nullptr);
    Device_isReferencePhaselocked = fakeFalse;
    hcupdate_roscLock(nullptr);
    Device_isPulmEnabled = fakeTrue;
    hcupdate_pulmState(nullptr);
    Device_getReferenceFrequency = fakeFreq;
    hcupdate_roscExtFreq(nullptr);
    EXPECT_EQ(lines(), (Lines{"ROSC:SOUR EXT\n", "ROSC:SOUR EXTV\n", "ROSC:LOCK 0\n", "PULM:STAT 1\n",
                              "ROSC:EXT:FREQ 1000000000.00000000000000000000\n"}));
}

TEST_F(Mirror, GpibAddressLineOnlyWithGpib)
{
    open(STM_GPIB_SN);
    // The same call sent nothing with the other STM serial number; only the serial number differs.
    EXPECT_EQ(hcupdate_gpibAddress(nullptr), 0);
    EXPECT_EQ(lines(), Lines{"SYST:COMM:GPIB:ADDR 1\n"});  // no address file: "1"
}

// ---------------------------------------------------------------- no panel

TEST_F(Mirror, WithoutAPanelNothingIsSentAndNoRequestIssued)
{
    // The setup is done by hand because open() would connect the link.
    std::snprintf(device_config_sn, sizeof device_config_sn, "%s", STM_SN);
    panel_ = std::make_unique<SimPanel>(KXHC_DEVICE, SimPanel::Kind::stm);
    Kxhc_init(&kxhc);  // never opened
    Kxhcupdate_init(&kxhc);
    SlotOverride<decltype(Device_getFrequency)> f(Device_getFrequency);
    // A working getter is installed, so the -1 below is due to the unconnected panel and not to an
    // empty slot.
    Device_getFrequency = fakeFreq;
    EXPECT_EQ(hcupdate_frequencyFixed(nullptr), -1);
    EXPECT_EQ(hcupdate_frequencyMode(nullptr), -1);
    EXPECT_EQ(hcupdate_tState("X", fakeTrue, nullptr), -1);
    // The fixed lines and the settings dump return 0 although nothing left the unit. A 0 from them
    // is therefore no proof of delivery.
    EXPECT_EQ(hcupdate_rst(), 0);
    EXPECT_EQ(hcupdate_settings(nullptr), 0);
    EXPECT_FALSE(hcupdate_isDisplayEnabled(nullptr));
    EXPECT_EQ(hcupdate_disableDisplay(nullptr), -241);
    EXPECT_EQ(hcupdate_enableDisplay(nullptr), -241);
    int32_t cycles = 0;
    EXPECT_EQ(Kxhcupdate_getEepromWriteCycles(&cycles), -241);
    // The log holds requests as well as writes, so this also rules out a port selection ahead of a
    // write that was then refused.
    EXPECT_TRUE(panel_->log().empty());
}

// ---------------------------------------------------------------- display and EEPROM

TEST_F(Mirror, DisplaySwitchReachesThePanelOnlyThroughItsLine)
{
    open(STM_SN);
    EXPECT_TRUE(hcupdate_isDisplayEnabled(nullptr));
    // Switching changes only the remembered state. The panel learns of it when
    // hcupdate_displayState() sends the state, so a caller has to follow the switch with that
    // line.
    EXPECT_EQ(hcupdate_disableDisplay(nullptr), 0);
    EXPECT_FALSE(hcupdate_isDisplayEnabled(nullptr));
    EXPECT_EQ(lines(), Lines{});
    hcupdate_displayState(nullptr);
    EXPECT_EQ(hcupdate_enableDisplay(nullptr), 0);
    hcupdate_displayState(nullptr);
    EXPECT_EQ(lines(), (Lines{"DISP:ENAB 0\n", "DISP:ENAB 1\n"}));
}

TEST_F(Mirror, EepromQueryTakesTheStmReplyFromPort1)
{
    open(STM_SN);
    panel_->setEepromReply("1234\n");
    // The query waits for text in the reply buffer, and it is Kxhc_handle() that puts it there.
    // Without a reader running beside it the answer would not be picked up.
    startReader();
    int32_t cycles = 0;
    EXPECT_EQ(Kxhcupdate_getEepromWriteCycles(&cycles), 0);
    EXPECT_EQ(cycles, 1234);
    // The query has taken the reply out, so it cannot be mistaken for the answer to a later one.
    EXPECT_EQ(kxhc.replyCount, 0);
    EXPECT_EQ(lines(), Lines{"DIAG:EE:WC?\n"});
}

TEST_F(Mirror, EepromQueryFailsAfterAboutASecondWithAnAt91Panel)
{
    open(AT91_SN);
    // The reader runs here as well, so the failure comes from the panel's silence and not from
    // nobody reading.
    startReader();
    // A value no count would have; finding it unchanged shows that a failed query leaves the
    // caller's variable alone.
    int32_t cycles = -5;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Kxhcupdate_getEepromWriteCycles(&cycles), -200);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_LT(took, std::chrono::milliseconds(6000));
    EXPECT_EQ(cycles, -5);
}

// ---------------------------------------------------------------- dumps

struct FakeLimits {
    // Members are initialised before the constructor body runs, so each override has saved its
    // slot by the time the fakes go in. The slots are restored when the object leaves the test's
    // scope.
    SlotOverride<decltype(Device_getFrequencyMin)> f0{Device_getFrequencyMin};
    SlotOverride<decltype(Device_getFrequencyMax)> f1{Device_getFrequencyMax};
    SlotOverride<decltype(Device_getFrequencySpanMin)> s0{Device_getFrequencySpanMin};
    SlotOverride<decltype(Device_getFrequencySpanMax)> s1{Device_getFrequencySpanMax};
    SlotOverride<decltype(Device_getPowerMin)> p0{Device_getPowerMin};
    SlotOverride<decltype(Device_getPowerMax)> p1{Device_getPowerMax};
    SlotOverride<decltype(Device_getDwellTimeMin)> d0{Device_getDwellTimeMin};
    SlotOverride<decltype(Device_getDwellTimeMax)> d1{Device_getDwellTimeMax};
    SlotOverride<decltype(Device_getPulmInternalPulseWidthMin)> w0{Device_getPulmInternalPulseWidthMin};
    SlotOverride<decltype(Device_getPulmInternalPulseWidthMax)> w1{Device_getPulmInternalPulseWidthMax};
    // The texts returned by installFake() are dropped; the dump tests write out their expected
    // lines themselves.
    FakeLimits()
    {
        installFake(Device_getFrequencyMin);
        installFake(Device_getFrequencyMax);
        installFake(Device_getFrequencySpanMin);
        installFake(Device_getFrequencySpanMax);
        installFake(Device_getPowerMin);
        installFake(Device_getPowerMax);
        installFake(Device_getDwellTimeMin);
        installFake(Device_getDwellTimeMax);
        installFake(Device_getPulmInternalPulseWidthMin);
        installFake(Device_getPulmInternalPulseWidthMax);
    }
};

// The text that fakeFreq gives, shared by the dump tests.
constexpr char F[] = "1000000000.00000000000000000000";

TEST_F(Mirror, LimitsDumpStopsAfterTheLevelsWithoutTheTouchPanel)
{
    open(AT91_SN);
    // The dwell time and pulse width limits are installed too, so the short dump shows that the
    // serial number ends it and not empty slots.
    FakeLimits fakes;
    EXPECT_EQ(hcupdate_constants(nullptr), 0);
    const std::string f = F;
    EXPECT_EQ(lines(), (Lines{": \n", "FREQ:MIN " + f + "\n", "FREQ:MAX " + f + "\n", "FREQ:SPAN:MIN " + f + "\n",
                              "FREQ:SPAN:MAX " + f + "\n", "POW:MIN -10.00\n", "POW:MAX -10.00\n"}));
}

TEST_F(Mirror, TouchPanelLimitsGoOnWithTheLongList)
{
    open(TOUCH_SN);
    FakeLimits fakes;
    hcupdate_constants(nullptr);
    const std::string f = F;
    const std::string w = "0.500000000\n";
    // One pair of width getters feeds four pairs of lines: the single, double, triple and
    // quadruple pulse widths all show the 0.5 of the same two fakes. The order of the lines is
    // part of the check.
    EXPECT_EQ(lines(), (Lines{": \n", "FREQ:MIN " + f + "\n", "FREQ:MAX " + f + "\n", "FREQ:SPAN:MIN " + f + "\n",
                              "FREQ:SPAN:MAX " + f + "\n", "POW:MIN -10.00\n", "POW:MAX -10.00\n",
                              "SWE:DWEL:MIN " + w, "SWE:DWEL:MAX " + w, "PULM:INT:WIDT:MIN " + w,
                              "PULM:INT:WIDT:MAX " + w, "PULM:INT:DOUB:WIDT:MIN " + w, "PULM:INT:DOUB:WIDT:MAX " + w,
                              "PULM:INT:TRIP:WIDT:MIN " + w, "PULM:INT:TRIP:WIDT:MAX " + w,
                              "PULM:INT:QUAD:WIDT:MIN " + w, "PULM:INT:QUAD:WIDT:MAX " + w}));
}

TEST_F(Mirror, SettingsDumpRunsInItsOrderAndEndsWithTheAddressesAndNtrPow)
{
    open(STM_GPIB_SN);
    // Only these few getters are installed. The dump passes over senders that fail for want of a
    // getter and carries on, which keeps the expected list short while still showing the order of
    // the sections.
    SlotOverride<decltype(Device_isRfEnabled)> r(Device_isRfEnabled);
    SlotOverride<decltype(Device_getFrequency)> f(Device_getFrequency);
    SlotOverride<decltype(Device_isFrequencyModeFixed)> m(Device_isFrequencyModeFixed);
    SlotOverride<decltype(Device_isVorModulationEnabled)> v(Device_isVorModulationEnabled);
    SlotOverride<decltype(Device_getLfgAmplitude)> a(Device_getLfgAmplitude);
    SlotOverride<decltype(Device_getPhase)> p(Device_getPhase);  // PHAS is not in the dump
    Device_isRfEnabled = fakeTrue;
    Device_getFrequency = fakeFreq;
    Device_isFrequencyModeFixed = fakeTrue;
    Device_isVorModulationEnabled = fakeFalse;
    Device_getLfgAmplitude = fakeDouble;
    Device_getPhase = fakeTime;
    hcupdate_settings(nullptr);
    // The reference source appears without a fake because its empty slots count as false, and a
    // state that is false is still sent, as "VOR:STAT 0".
    EXPECT_EQ(lines(), (Lines{"OUTP:STAT 1\n", std::string("FREQ ") + F + "\n", "FREQ:MODE FIX\n", "ROSC:SOUR INT\n",
                              "VOR:STAT 0\n", "LFO:AMPL 1.250000000\n", "SYST:COMM:SOCK:ADDR \"10.1.2.3\"\n",
                              "SYST:COMM:GPIB:ADDR 1\n", "NTR:POW\n"}));
}

// Global because the recorder is a plain function pointer and carries no context of its own.
std::vector<std::string> recorded;
void record(const char* sender, const char*) { recorded.push_back(sender); }

TEST_F(Mirror, ADumpReportsItselfToTheRecorderNotItsSenders)
{
    open(STM_SN);
    recorded.clear();
    // The recorder sees one entry for each dump, although a dump runs many senders; a sender
    // called directly reports under its own name.
    hcupdate_setRecorder(record);
    hcupdate_settings(nullptr);
    hcupdate_constants(nullptr);
    hcupdate_frequencyMode(nullptr);
    // Removed again before the test ends, since the setting is global and later tests would go on
    // recording.
    hcupdate_setRecorder(nullptr);
    EXPECT_EQ(recorded, (std::vector<std::string>{"hcupdate_settings", "hcupdate_constants", "hcupdate_frequencyMode"}));
}

}  // namespace
