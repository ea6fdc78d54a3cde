/*
 * Checks the table of function-pointer slots through which device operations are called, and the
 * sentinel that answers while nothing is installed. The table tests compare counts, names and
 * start states with the slots as they stand; the later tests call sentinels, install functions of
 * their own and register the defaults. Slots, call counter and debug flags are globals shared by
 * the tests, so a test that changes a slot takes its function out again, or the start-state checks
 * would fail when run after it.
 */
#include "device/device_fptrs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "core/kxdebug.h"

namespace {

// Asks each slot for its present state, not for the state the list gives it, so the result changes
// as soon as something is installed.
std::size_t countState(bool automeasure, kx_slotState state)
{
    std::size_t n = 0;
    for (const kx_slotInfo& info : kx_slotTable)
        if (info.automeasure == automeasure && info.state() == state)
            n++;
    return n;
}

}  // namespace

// The generated table holds exactly the lines of the list, and before anything is
// installed every slot is in the state the list gives it.
TEST(DeviceSlotTable, CountsMatchTheListAndStartStates)
{
    // The list as generated today; a new line in the list moves these on purpose.
    EXPECT_EQ(kx_deviceSlots, 1022u);
    // Sentinel and null slots together make up the device slots: 1003 + 19 = 1022.
    EXPECT_EQ(kx_deviceSentinelSlots, 1003u);
    EXPECT_EQ(kx_deviceNullSlots, 19u);
    EXPECT_EQ(kx_automeasureSlots, 57u);
    EXPECT_EQ(kx_allSlots, sizeof kx_slotTable / sizeof kx_slotTable[0]);

    std::size_t device = 0, automeasure = 0, startsNull = 0, amNull = 0;
    for (const kx_slotInfo& info : kx_slotTable) {
        (info.automeasure ? automeasure : device)++;
        if (info.startsNull)
            (info.automeasure ? amNull : startsNull)++;
        // Holds only while nothing is installed, so a function left behind by another test in the
        // same process shows up here by name.
        EXPECT_EQ(info.state(), info.startsNull ? kx_slotState::null : kx_slotState::sentinel) << info.name;
        EXPECT_EQ(std::strncmp(info.name, info.automeasure ? "Automeasure_" : "Device_",
                               info.automeasure ? 12 : 7), 0) << info.name;
    }
    EXPECT_EQ(device, kx_deviceSlots);
    EXPECT_EQ(automeasure, kx_automeasureSlots);
    EXPECT_EQ(startsNull, kx_deviceNullSlots);
    EXPECT_EQ(amNull, 1u);
    EXPECT_EQ(countState(false, kx_slotState::sentinel), kx_deviceSentinelSlots);
    EXPECT_EQ(countState(false, kx_slotState::null), kx_deviceNullSlots);
    // Sentinel and null together reaching the full 57 means that no automeasure slot is installed.
    EXPECT_EQ(countState(true, kx_slotState::sentinel) + countState(true, kx_slotState::null), kx_automeasureSlots);
}

TEST(DeviceSlotTable, NamesAreUnique)
{
    std::set<std::string> names;
    // kx_findSlot looks slots up by name, so a repeated name would make its answer ambiguous.
    // insert() reports false in second for a repeat.
    for (const kx_slotInfo& info : kx_slotTable)
        EXPECT_TRUE(names.insert(info.name).second) << info.name;
}

TEST(DeviceSlotTable, TheNamedNullSlotsStartAsNull)
{
    // Eighteen Device_ slots and the one Automeasure_ slot. The count test has 19 null device
    // slots, so this list is not the whole set.
    const char* nullSlots[] = {
        "Device_getAlcControlValue", "Device_setAlcControlValue", "Device_getAlcMargin",
        "Device_setAlcMargin", "Device_setAlcHoldDelay", "Device_isAlcControllerInternal",
        "Device_setAlcControllerInternal", "Device_isAlcControllerExternal",
        "Device_setAlcControllerExternal", "Device_getChirpFrequencyStart",
        "Device_setChirpFrequencyStart", "Device_getChirpFrequencyStop",
        "Device_setChirpFrequencyStop", "Device_isChirpMultichannelEnabled",
        "Device_enableChirpMultichannel", "Device_disableChirpMultichannel",
        "Device_getFlatnessAbsolutePath", "Device_disableAlcLownoise",
        "Automeasure_configVCO_setPnOffsets",
    };
    for (const char* n : nullSlots) {
        const kx_slotInfo* info = kx_findSlot(n);
        ASSERT_NE(info, nullptr) << n;
        EXPECT_TRUE(info->startsNull) << n;
    }
    // Reads the slot variables themselves, where the loop above reads only the table's flag.
    EXPECT_EQ(Device_getAlcControlValue, nullptr);
    EXPECT_EQ(Automeasure_configVCO_setPnOffsets, nullptr);
    EXPECT_EQ(kx_findSlot("Device_nothingLikeThis"), nullptr);
    EXPECT_EQ(kx_findSlot("Device_ioupdate"), nullptr);  // a plain function of the device module
    ASSERT_NE(kx_findSlot("Device_setFrequency"), nullptr);
    EXPECT_FALSE(kx_findSlot("Device_setFrequency")->startsNull);
}

// Each sentinel variant counts its call and answers a zero of its own type.
TEST(DeviceSentinel, CountsEveryCallAndAnswersZero)
{
    Device* device = nullptr;
    // The counter is global and may hold calls from other tests, so it starts from zero here.
    Device_unregisteredFunctionCalls = 0;
    kx_freq f = {5, 0};
    EXPECT_EQ(Device_setFrequency(device, &f), 0);
    EXPECT_EQ(Device_getFrequency(device), nullptr);
    EXPECT_FALSE(Device_isAlcEnabled(device));
    EXPECT_EQ(Device_getAmDepth(device), 0.0);
    EXPECT_EQ(Device_getName(device), nullptr);
    EXPECT_EQ(Automeasure_config_reset(device), 0);
    // One for each of the six calls above, whatever their return type; the untyped sentinel below
    // shares the counter and makes it seven.
    EXPECT_EQ(Device_unregisteredFunctionCalls, 6);
    EXPECT_EQ(Device_unregisteredFunction(), 0);
    EXPECT_EQ(Device_unregisteredFunctionCalls, 7);
    Device_unregisteredFunctionCalls = 0;
}

TEST(DeviceSentinel, WarnsOnlyInVerboseMode)
{
    debugTarget = 0;
    debugEnabled = 0;
    testing::internal::CaptureStdout();
    Device_execute(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Only this flag differs from the silent call above, so the warning depends on it.
    debugEnabled = 1;
    testing::internal::CaptureStdout();
    Device_execute(nullptr);
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    debugEnabled = 0;
    EXPECT_EQ(out, "WARNING: Calling an unregistered device function!\n");
}

namespace {
// Not zero, so the answer cannot be mistaken for the sentinel's.
int testExecute(Device*) { return 42; }
}  // namespace

TEST(DeviceSlot, InstalledMeansNeitherNullNorSentinel)
{
    // A sentinel is a callable, non-null pointer, so comparing a slot with nullptr does not tell
    // whether an operation is there.
    EXPECT_FALSE(kx_isInstalled(Device_execute));
    EXPECT_FALSE(kx_isInstalled(Device_getAlcMargin));  // NULL
    Device_execute = testExecute;
    EXPECT_TRUE(kx_isInstalled(Device_execute));
    EXPECT_EQ(kx_findSlot("Device_execute")->state(), kx_slotState::installed);
    Device_unregisteredFunctionCalls = 0;
    EXPECT_EQ(Device_execute(nullptr), 42);
    EXPECT_EQ(Device_unregisteredFunctionCalls, 0);
    kx_uninstall(Device_execute);
    EXPECT_FALSE(kx_isInstalled(Device_execute));
    // Uninstalling puts back the sentinel of the slot's own type, not NULL, so the slot stays
    // callable.
    EXPECT_EQ(Device_execute, kx_sentinelOf(Device_execute));
    EXPECT_EQ(kx_findSlot("Device_execute")->state(), kx_slotState::sentinel);
}

namespace {
int32_t sourceIndexTwo(Device*) { return 2; }
}  // namespace

TEST(DeviceSlot, MandatoryDefaultsFillOnlyEmptySlots)
{
    // Three starting points: NULL, an installed function and the sentinel. Registration treats the
    // first and the last as empty.
    Device_getSourceIndexMin = nullptr;
    Device_getSourceIndexMax = sourceIndexTwo;
    kx_uninstall(Device_getDefaultSourceIndex);
    Device_registerMandatoryFunctions();
    EXPECT_EQ(Device_getDefaultSourceIndex, Device_default_getSourceIndex);
    EXPECT_EQ(Device_getSourceIndexMin, Device_default_getSourceIndex);
    EXPECT_EQ(Device_getSourceIndexMax(nullptr), 2);  // already installed: left alone
    kx_uninstall(Device_getSourceIndexMax);
    Device_registerMandatoryFunctions();
    // Now that the slot is empty, the second registration fills it, and the answer changes from
    // the test's 2 to the default 1.
    EXPECT_EQ(Device_getSourceIndexMax(nullptr), 1);
    EXPECT_EQ(Device_getDefaultSourceIndex(nullptr), 1);
    kx_uninstall(Device_getDefaultSourceIndex);
    kx_uninstall(Device_getSourceIndexMin);
    kx_uninstall(Device_getSourceIndexMax);
}
