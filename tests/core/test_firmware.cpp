/*
 * Checks that a firmware package is installed only when it names this unit's model and carries a
 * signature by the installed public key. Each test writes a package into the scratch root, calls
 * the installer with a replaced Device_getName, and then compares the return value, the printed
 * text, the files left behind and the log of shell calls. An accepted package moves to a staged
 * name and waits in the shared deferredCalls queue until a later tick hands it to the installer
 * script. That hand-off ends the process, so tests which may reach it run in a child process.
 */
#include "core/firmware.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/kxstuff.h"
#include "device/device_fptrs.h"
#include "platform/kx_path.h"
#include "platform/kx_shell.h"
#include "support/kx_test_root.h"
#include "support/signing_key.h"

using namespace std::string_literals;

namespace {

using KeyPair = kxtest::SigningKey;

// Created on first use and then kept for the whole run, so the PEM installed by SetUp and the
// signatures made by writePackage come from the same key.
const KeyPair& unitKey()
{
    static KeyPair k("P-256");
    return k;
}

// A second key on the same curve: its signatures are well formed but do not verify against the key
// that SetUp installs.
const KeyPair& strangerKey()
{
    static KeyPair k("P-256");
    return k;
}

// What testGetName reports. A test may point it at another model; SetUp puts the default back.
const char* g_model = "TIVAR6010";
const char* testGetName(Device*) { return g_model; }
// An installed name operation without an answer, which is a different case from no operation
// installed at all.
const char* nullGetName(Device*) { return nullptr; }

// Something like a tar archive: binary header bytes with NULs around the line.
std::string package(const std::string& line)
{
    // The s suffix keeps the embedded NULs; as a plain C string the header would end after
    // "fw/info". The last escape before the digits takes three octal digits, so the header holds
    // six NULs and then the text 0644.
    std::string p = "fw/info\0\0\0\0\0\0000644\0"s + std::string(300, '\0') + "\x01\x02\xff" + line +
                    std::string(200, '\0') + "tail";
    return p;
}

// Who signed the package: this unit's key, another key, nobody, or this unit's key before the
// content was changed.
enum class Signing { unit, stranger, none, tampered };

// With Signing::none no signature file is written, but one that already exists is not removed
// either. Such a case therefore depends on the cleanup in TearDown.
void writePackage(const std::string& content, Signing signing = Signing::unit)
{
    // For a tampered package the file gets one more byte than the content that is signed below, so
    // the signature is genuine but belongs to other bytes.
    kxtest::writeFile(FIRMWARE_PACKAGE, signing == Signing::tampered ? content + "x" : content);
    if (signing == Signing::unit || signing == Signing::tampered)
        kxtest::writeFile(FIRMWARE_SIGNATURE, unitKey().sign(content));
    else if (signing == Signing::stranger)
        kxtest::writeFile(FIRMWARE_SIGNATURE, strangerKey().sign(content));
}

// Counts by callback, so entries queued by other code do not disturb the result.
int queuedInstallations()
{
    return static_cast<int>(std::count_if(deferredCalls.begin(), deferredCalls.end(), [](const auto& s) {
        return s.callback == installFirmware_deferred;
    }));
}

// The tests compare the log as a whole, which fixes the order of the shell calls as well as their
// number.
std::string callLog() { return kxtest::readFile(KX_CALL_LOG); }

// Gives each test an empty queue, a known model, the unit's public key and an empty call log. The
// queue and the function pointer are global, so whatever a test leaves in them would reach the
// next one.
class Firmware : public ::testing::Test {
protected:
    void SetUp() override
    {
        deferredCalls = {};
        g_model = "TIVAR6010";
        Device_getName = testGetName;
        kxtest::makeDirs("/root");
        kxtest::makeDirs("/media/ram");
        kxtest::writeFile(FIRMWARE_PUBLIC_KEY, unitKey().publicPem());
        kxtest::writeFile(KX_CALL_LOG, "");
    }
    void TearDown() override
    {
        deferredCalls = {};
        kx_uninstall(Device_getName);
        for (const char* p : {FIRMWARE_PACKAGE, FIRMWARE_SIGNATURE, FIRMWARE_STAGED_PACKAGE})
            std::remove(kx_path(p).c_str());
    }
};

}  // namespace

// Follows an accepted package through the request, a repeated request and a flush of the queue,
// and checks that one installation stays pending throughout.
TEST_F(Firmware, CompatibleSignedPackageIsScheduledOnceAndSurvivesAFlush)
{
    // The models stand between "package_device," and ",end"; the printed list below shows just
    // that part.
    writePackage(package("package_device,TIVAR2010,TIVAR6010,end\n"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(installFirmware(nullptr), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "isFirmwareCompatible(): firmware supports models:\n"
              "    TIVAR2010,TIVAR6010\n"
              "    -> model TIVAR6010 is supported\n"
              "installFirmware(): firmware is compatible\n"
              "    -> installation starts after current firmware sent update confirmation\n");
    // SetUp emptied the queue, so the first request must land in slot 0.
    ASSERT_EQ(deferredCalls[0].callback, installFirmware_deferred);
    EXPECT_EQ(deferredCalls[0].argument, nullptr);
    // The delay is in microseconds: 2 s, which leaves time for the update confirmation to be sent.
    EXPECT_EQ(deferredCalls[0].delay, 2000000u);
    // Checked bytes wait under a private name.
    EXPECT_FALSE(kxtest::exists(FIRMWARE_PACKAGE));
    EXPECT_TRUE(kxtest::exists(FIRMWARE_STAGED_PACKAGE));

    // A second request while the first waits leaves one queued installation.
    testing::internal::CaptureStdout();
    // The package has already left its original name at this point, so this call succeeds on the
    // strength of the waiting installation.
    EXPECT_EQ(installFirmware(nullptr), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(queuedInstallations(), 1);

    // A sweep start flushes the deferred calls: the installation must still wait.
    // (In a child: a hand-off would end the process.)
    auto flush = [] {
        kxstuff_executeDeferredCallsImmediately();
        auto slot = std::find_if(deferredCalls.begin(), deferredCalls.end(),
                                 [](const auto& s) { return s.callback == installFirmware_deferred; });
        // The count is tested first: without a queued entry slot would be the end iterator and
        // must not be read. The delay may have shrunk a little, but it must still lie above 1 s
        // and not exceed the original 2 s.
        bool waits = queuedInstallations() == 1 && slot->delay > 1000000u && slot->delay <= 2000000u;
        _exit(waits ? 7 : 8);
    };
    // Exit code 7 means that the installation still waits. The child's queue is its own copy, so
    // the flush does not alter the one in this process.
    EXPECT_EXIT(flush(), ::testing::ExitedWithCode(7), "");
    // One pair of calls for two requests and a flush: neither the repeated request nor the flush
    // touched the root file system again.
    EXPECT_EQ(callLog(), "write_root\nprotect_root\n");
    EXPECT_FALSE(kxtest::exists(FIRMWARE_STATUS_FILE));
}

// Runs the whole path in a child, because a successful hand-off ends the process with code 0. The
// codes 3 and 4 tell a failed request from a hand-off that never came.
TEST_F(Firmware, HandOffStartsTheInstallerWritesTheStatusAndEndsTheProcess)
{
    writePackage(package("package_device,TIVAR6010,end\n"));
    auto run = [] {
        if (installFirmware(nullptr) != 1 || queuedInstallations() != 1)
            _exit(3);
        // The executor's tick, every 250 ms; the hand-off is due at the ninth.
        for (int tick = 1; tick <= 20; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            // Memory of the child is lost to the parent, so the tick count goes through a file. It
            // is written before the calls run, since the tick that hands off does not return.
            kxtest::writeFile("/media/ram/ticks", std::to_string(tick));
            kxstuff_runDeferredCalls(KXSTUFF_TICK_PERIOD_US);
        }
        _exit(4);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");

    // Eight ticks of 250 ms use up the delay of 2 s, and the ninth runs the call.
    EXPECT_EQ(kxtest::readFile("/media/ram/ticks"), "9");
    EXPECT_EQ(kxtest::readFile(FIRMWARE_STATUS_FILE), "exit_success\n");
    // The installer finds the package where it expects it.
    EXPECT_TRUE(kxtest::exists(FIRMWARE_PACKAGE));
    EXPECT_FALSE(kxtest::exists(FIRMWARE_STAGED_PACKAGE));
    // The installer is started detached: give its line a moment.
    for (int i = 0; i < 100 && callLog().find("janitor.sh") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The first pair belongs to the request, the rest to the hand-off. No protect call follows the
    // second write_root, so the installer starts with both areas still writable.
    EXPECT_EQ(callLog(), "write_root\nprotect_root\nwrite_root\nwrite_kx\njanitor.sh\n");
}

// Each case must end the same way: result 0, nothing queued, and package, staged copy and
// signature all gone.
TEST_F(Firmware, RejectedPackagesAreDeletedBetweenWriteAndProtect)
{
    // A compatible package shared by the last four cases, so that only the signature or the key
    // can be the reason for the rejection.
    const std::string good = package("package_device,TIVAR6010,end\n");
    // The expected texts also fix the order of the checks: compatibility comes first, and a
    // package that fails it gets no message about its signature, although the first two cases are
    // correctly signed.
    struct Case {
        const char* name;
        std::string content;
        Signing signing;
        bool keyInstalled;
        std::string expectedText;
    } cases[] = {
        {"model not listed", package("package_device,TIVAR2010,TIVAR4010,end\n"), Signing::unit, true,
         "isFirmwareCompatible(): firmware supports models:\n    TIVAR2010,TIVAR4010\n"
         "    -> model TIVAR6010 is not supported\n"
         "installFirmware(): firmware is not compatible\n"
         "    -> abort installation and delete firmware package file\n"},
        {"no marker line", package("no compatibility line here\n"), Signing::unit, true,
         "isFirmwareCompatible(): can not read from /root/schoggibroedli.tar\n"
         "installFirmware(): firmware is not compatible\n"
         "    -> abort installation and delete firmware package file\n"},
        {"unsigned", good, Signing::none, true,
         "isFirmwareCompatible(): firmware supports models:\n    TIVAR6010\n    -> model TIVAR6010 is supported\n"
         "installFirmware(): firmware package has no signature, package not trusted\n"
         "installFirmware(): firmware package is not signed by this unit's key\n"
         "    -> abort installation and delete firmware package file\n"},
        {"signed by another key", good, Signing::stranger, true,
         "isFirmwareCompatible(): firmware supports models:\n    TIVAR6010\n    -> model TIVAR6010 is supported\n"
         "installFirmware(): firmware package signature is not valid, package not trusted\n"
         "installFirmware(): firmware package is not signed by this unit's key\n"
         "    -> abort installation and delete firmware package file\n"},
        {"changed after signing", good, Signing::tampered, true,
         "isFirmwareCompatible(): firmware supports models:\n    TIVAR6010\n    -> model TIVAR6010 is supported\n"
         "installFirmware(): firmware package signature is not valid, package not trusted\n"
         "installFirmware(): firmware package is not signed by this unit's key\n"
         "    -> abort installation and delete firmware package file\n"},
        {"no key configured", good, Signing::unit, false,
         "isFirmwareCompatible(): firmware supports models:\n    TIVAR6010\n    -> model TIVAR6010 is supported\n"
         "installFirmware(): no public key configured (/korvane/dev/firmware_signing_key.pem), package not trusted\n"
         "installFirmware(): firmware package is not signed by this unit's key\n"
         "    -> abort installation and delete firmware package file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture runs only once for the whole test, so each case repeats it by hand. This
        // restores the key that a case may have removed and empties the log.
        SetUp();
        if (!c.keyInstalled)
            std::remove(kx_path(FIRMWARE_PUBLIC_KEY).c_str());
        writePackage(c.content, c.signing);
        testing::internal::CaptureStdout();
        EXPECT_EQ(installFirmware(nullptr), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expectedText);
        EXPECT_FALSE(kxtest::exists(FIRMWARE_PACKAGE));
        EXPECT_FALSE(kxtest::exists(FIRMWARE_STAGED_PACKAGE));
        EXPECT_FALSE(kxtest::exists(FIRMWARE_SIGNATURE));
        EXPECT_EQ(queuedInstallations(), 0);
        // The areas are protected in the reverse order of opening them, and the deletion happens
        // in between.
        EXPECT_EQ(callLog(), "write_root\nwrite_kx\nprotect_kx\nprotect_root\n");
        TearDown();
    }
}

TEST_F(Firmware, FullQueueKeepsThePackageAndReportsFailure)
{
    // Both slots wait with other calls: nothing can be scheduled, so the request
    // fails instead of answering success for an installation that never comes.
    auto other = [](void*) {};
    int a = 0, b = 0;
    // Both calls must be accepted, otherwise a slot stays free and the request below would
    // succeed. Their delay of 5 s keeps them waiting meanwhile.
    ASSERT_EQ(kxstuff_deferredCall(other, &a, 5000000), 0);
    ASSERT_EQ(kxstuff_deferredCall(other, &b, 5000000), 0);
    const std::string content = package("package_device,TIVAR6010,end\n");
    writePackage(content);
    testing::internal::CaptureStdout();
    EXPECT_EQ(installFirmware(nullptr), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("installFirmware(): installation can not be scheduled\n"), std::string::npos) << out;
    EXPECT_EQ(queuedInstallations(), 0);
    // The package is back under its original name with unchanged bytes, so a later request can use
    // it.
    EXPECT_EQ(kxtest::readFile(FIRMWARE_PACKAGE), content);
    EXPECT_FALSE(kxtest::exists(FIRMWARE_STAGED_PACKAGE));
    // No write_kx here: unlike a rejection, a full queue deletes nothing.
    EXPECT_EQ(callLog(), "write_root\nprotect_root\n");
}

// A missing file takes the same way as an incompatible one, including the calls around the
// deletion, though there is nothing to delete.
TEST_F(Firmware, MissingPackageIsRejected)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(installFirmware(nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "isFirmwareCompatible(): can not open /root/schoggibroedli.tar\n"
              "installFirmware(): firmware is not compatible\n"
              "    -> abort installation and delete firmware package file\n");
    EXPECT_EQ(callLog(), "write_root\nwrite_kx\nprotect_kx\nprotect_root\n");
}

// Calls the compatibility check alone. No signatures are written, because the check does not need
// them.
TEST_F(Firmware, CompatibilityLineRules)
{
    // 65529 filler bytes put the marker at that offset: "package" fills the first 64 KiB and
    // "_device," falls into the next block. A search that treats each block separately would miss
    // it.
    const std::string pad64k(65536 - 7, 'z');
    struct Case {
        const char* name;
        std::string content;
        const char* model;  // nullptr: no Device_getName installed
        // The first line with both marker and ",end" decides. A complete line with only TIVAR2010
        // gives 0 despite a later match, while a marker whose ",end" is on the next line is passed
        // over.
        int expected;
    } cases[] = {
        {"longer listed name matches its prefix", package("package_device,TIVAR6010X,end\n"), "TIVAR6010", 1},
        {"no name operation looks for undefined", package("package_device,undefined,end\n"), nullptr, 1},
        {"no name operation, not listed", package("package_device,TIVAR6010,end\n"), nullptr, 0},
        {"line after NUL bytes", std::string(5000, '\0') + "package_device,TIVAR6010,end\n", "TIVAR6010", 1},
        {"marker across a read boundary", pad64k + "package_device,TIVAR6010,end\n", "TIVAR6010", 1},
        {"only the first line counts", package("package_device,TIVAR2010,end\npackage_device,TIVAR6010,end\n"), "TIVAR6010", 0},
        {"a marker without end on its line is skipped",
         package("package_device,TIVAR2010\n,end\npackage_device,TIVAR6010,end\n"), "TIVAR6010", 1},
        {"end marker in the next line does not count", package("package_device,TIVAR6010\n,end\n"), "TIVAR6010", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.model != nullptr) {
            g_model = c.model;
            Device_getName = testGetName;
        } else {
            kx_uninstall(Device_getName);
        }
        kxtest::writeFile(FIRMWARE_PACKAGE, c.content);
        testing::internal::CaptureStdout();
        EXPECT_EQ(isFirmwareCompatible(nullptr), c.expected);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.model == nullptr) {
            // Without a name operation the check falls back to the word "undefined" and looks for
            // it in the list like any model.
            EXPECT_NE(out.find("-> model undefined is"), std::string::npos) << out;
        }
    }
    // The check alone changes nothing.
    EXPECT_TRUE(kxtest::exists(FIRMWARE_PACKAGE));
    EXPECT_EQ(callLog(), "");

    // A null name must lead to the same fallback as a missing operation.
    Device_getName = nullGetName;
    kxtest::writeFile(FIRMWARE_PACKAGE, package("package_device,undefined,end\n"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(isFirmwareCompatible(nullptr), 1);
    testing::internal::GetCapturedStdout();
}

// The signature is looked up beside the given path with ".sig" added. Replacing only that file
// turns the result from 1 to 0.
TEST_F(Firmware, SignatureCheckForOtherInstallerPaths)
{
    const std::string content = package("package_device,TIVAR6010,end\n");
    kxtest::writeFile("/root/other.tar", content);
    kxtest::writeFile("/root/other.tar.sig", unitKey().sign(content));
    testing::internal::CaptureStdout();
    EXPECT_EQ(firmware_isPackageSigned("/root/other.tar"), 1);
    kxtest::writeFile("/root/other.tar.sig", strangerKey().sign(content));
    EXPECT_EQ(firmware_isPackageSigned("/root/other.tar"), 0);
    testing::internal::GetCapturedStdout();
}
