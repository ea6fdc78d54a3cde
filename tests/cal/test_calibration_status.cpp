// Calibration status files: registration, approval, reset and the status answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cal/calibration.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "tests/support/kx_test_root.h"

namespace {

namespace fs = std::filesystem;

// Checks the small status files that record, for each calibration kind, whether it is registered
// and approved, and the text answer built from them. A test registers, approves or resets a kind
// by name, then compares the raw file bytes and the answer. In the answer the first digit tells
// that the kind is registered; the second needs approval and the kind's own data, a file or a flag
// in the calibration. The device functions reach the calibration through a replaceable function
// pointer, which the fixture points at this function for the length of a test.
Calibration* testCalibration(Device* d)
{
    return &d->calibration;
}

class CalStatus : public ::testing::Test {
protected:
    Device* device = Device_create();

    void SetUp() override
    {
        // Removes status and data files left by an earlier test; a kind counts as registered as
        // soon as its file is there.
        fs::remove_all(kxtest::hostPath("/korvane/dev"));
        kxtest::makeDirs("/korvane/dev");
        Calibration_init(&device->calibration);
        // These two flags are the data condition for AM and PE, so they start cleared like the
        // missing files of the other kinds.
        device->calibration.hasAm = 0;
        device->calibration.hasPe = 0;
        // Must be read before the next line replaces it. The pointer is global, so TearDown puts
        // it back for later tests.
        saved = Device_getCalibration;
        Device_getCalibration = testCalibration;
    }
    void TearDown() override { Device_getCalibration = saved; }

    std::string answer()
    {
        // Has to start as an empty string, because the answer is appended and not written from the
        // beginning.
        char text[256] = "";
        EXPECT_EQ(Device_getCalStatus(device, text), 0);
        return text;
    }
    // The name includes the trailing 0 of the file, as in PE0.
    std::string bytes(const char* kind) { return kxtest::readFile(std::string("/korvane/dev/") + kind); }

    Calibration* (*saved)(Device*) = nullptr;
};

TEST_F(CalStatus, RegisterApproveResetAndAnswer)
{
    ASSERT_TRUE(kx_isInstalled(Device_registerCalStatus));
    EXPECT_EQ(answer(), "Power,0.0;OCXO,0.0;VCO,0.0;VCO_Filter,0.0;AM,0.0;PE,0.0");

    EXPECT_EQ(Device_registerCalStatus(device, "PE"), 0);
    // The length is given because the record holds zero bytes, at which a plain string literal
    // would end. The first byte marks registration, the second approval.
    EXPECT_EQ(bytes("PE0"), std::string("\1\0\0", 3));
    // An approved record with an odd third byte: if registering again rewrote the file, either
    // byte would show it.
    kxtest::writeFile("/korvane/dev/PE0", std::string("\1\1\7", 3));
    EXPECT_EQ(Device_registerCalStatus(device, "PE"), 0);  // already there: unchanged
    EXPECT_EQ(bytes("PE0"), std::string("\1\1\7", 3));

    EXPECT_EQ(Device_setCalStatusApproved(device, "AM"), -190);  // never registered
    // Registers the missing kinds and leaves the approved PE record as it is.
    EXPECT_EQ(Device_registerCalStatus(device, "All"), 0);
    EXPECT_EQ(Device_setCalStatusApproved(device, "Power"), 0);
    EXPECT_EQ(bytes("Power0"), std::string("\1\1\0", 3));
    // Approved, but no /korvane/dev/calibration0.csv yet.
    EXPECT_EQ(answer(), "Power,1.0;OCXO,1.0;VCO,1.0;VCO_Filter,1.0;AM,1.0;PE,1.0");
    kxtest::writeFile("/korvane/dev/calibration0.csv", "x");
    EXPECT_EQ(answer(), "Power,1.1;OCXO,1.0;VCO,1.0;VCO_Filter,1.0;AM,1.0;PE,1.0");

    // Each kind's own data condition.
    EXPECT_EQ(Device_setCalStatusApproved(device, "All"), 0);
    EXPECT_EQ(answer(), "Power,1.1;OCXO,1.0;VCO,1.0;VCO_Filter,1.0;AM,1.0;PE,1.0");
    kxtest::writeFile("/korvane/dev/vcotuning", "1");
    kxtest::writeFile("/korvane/dev/lmx2595_lut0.csv", "1");
    kxtest::writeFile("/korvane/dev/LMX2820_lutFilter0.csv", "1");
    device->calibration.hasAm = 1;
    device->calibration.hasPe = 1;
    EXPECT_EQ(answer(), "Power,1.1;OCXO,1.1;VCO,1.1;VCO_Filter,1.1;AM,1.1;PE,1.1");

    // Clears the approval but keeps the file, so OCXO falls to 1.0 and not to 0.0, although its
    // data is still present.
    EXPECT_EQ(Device_resetCalStatus(device, "OCXO"), 0);
    EXPECT_EQ(bytes("OCXO0"), std::string("\1\0\0", 3));
    EXPECT_EQ(answer(), "Power,1.1;OCXO,1.0;VCO,1.1;VCO_Filter,1.1;AM,1.1;PE,1.1");
    EXPECT_EQ(Device_resetCalStatus(device, "All"), 0);
    EXPECT_EQ(answer(), "Power,1.0;OCXO,1.0;VCO,1.0;VCO_Filter,1.0;AM,1.0;PE,1.0");

    // The answer is appended to what the buffer holds.
    char text[256] = "X:";
    EXPECT_EQ(Device_getCalStatus(device, text), 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(text).rfind("X:Power,1.0;", 0), 0u) << text;
}

TEST_F(CalStatus, BadNamesAndBuffers)
{
    // The three functions share one signature and the same name check: null gives -224, an unknown
    // name -190.
    for (auto op : {Device_registerCalStatus, Device_setCalStatusApproved, Device_resetCalStatus}) {
        EXPECT_EQ(op(device, nullptr), -224);
        EXPECT_EQ(op(device, "Foo"), -190);
        EXPECT_EQ(op(device, "pe"), -190);  // names are exact
    }
    // The name is valid, but SetUp left no file. Registering creates one; reset and approval need
    // it to exist.
    EXPECT_EQ(Device_resetCalStatus(device, "VCO"), -190);  // never registered
    EXPECT_EQ(Device_getCalStatus(device, nullptr), -224);
}

TEST_F(CalStatus, FileThatCannotBeWrittenIsAnError)
{
    // A status path whose folder does not exist cannot be created.
    fs::create_symlink(kxtest::hostPath("/korvane/nowhere/PE0"), kxtest::hostPath("/korvane/dev/PE0"));
    // Opening the file follows the link into the missing folder, so creation fails although the
    // link itself is there.
    EXPECT_EQ(Device_registerCalStatus(device, "PE"), -200);
    // One failing kind makes the whole call report -200 but must not stop the others from being
    // registered.
    EXPECT_EQ(Device_registerCalStatus(device, "All"), -200);
    EXPECT_EQ(bytes("AM0"), std::string("\1\0\0", 3));  // the others are registered

    // A status file that reads but takes no writes.
    if (::access("/dev/full", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // A link cannot be created over an existing name, so the regular file goes first.
    fs::remove(kxtest::hostPath("/korvane/dev/AM0"));
    fs::create_symlink("/dev/full", kxtest::hostPath("/korvane/dev/AM0"));
    // Reads of /dev/full succeed and writes fail for lack of space, so the error is the write
    // error -200 and not the -190 of an unregistered kind.
    EXPECT_EQ(Device_setCalStatusApproved(device, "AM"), -200);
    EXPECT_EQ(Device_setCalStatusApproved(device, "All"), -200);
    EXPECT_EQ(Device_resetCalStatus(device, "AM"), -200);
    EXPECT_EQ(bytes("OCXO0"), std::string("\1\1\0", 3));  // the others are approved
}

}  // namespace
