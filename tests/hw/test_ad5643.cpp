/*
 * Drives the AD5643 DAC driver through the OpenBus fixture and compares the bus words it produces,
 * as text, with the expected ones. Init, value, mode and invalidation calls are made on DAC
 * records local to each test, and transfers(73) then returns what reached slave 73. Tests clear
 * the trace after init where its four words would get in the way. The last two tests run on an FS
 * unit, where the words arrive in a FsBridgeFake as calls instead. The listener chain is state
 * shared between DACs, so the fixture resets it on both sides of every test.
 */
#include "hw/ad5643.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "cont/fs_fpga_spi_modulator.h"
#include "open_bus.h"
#include "support/fs_bridge_fake.h"

namespace {

using kxtest::Transfers;
// The low bits are the slave number, 73, by which transfers() and trace.entries() filter; the
// whole address is 0x144849.
constexpr kxspi_address kDac = 0x144800 | 73;

// The DACs are locals of the test bodies while the listener chain lives outside them, so a test
// that left its records linked would affect the next one.
class Ad5643 : public kxtest::OpenBus {
protected:
    void SetUp() override
    {
        kxspiReset();  // a fresh listener chain per test
        OpenBus::SetUp();
    }
    void TearDown() override
    {
        kxspiReset();  // the records of a test do not outlive it
        OpenBus::TearDown();
    }
};

}  // namespace

// Init sends four 24-bit words: the reset, the reference enable, then code 0 to channel 0 (18) and
// channel 1 (19). The top byte holds the command in bits 3 to 5 and the channel in the low bits,
// so 0x18 is command 3 for channel 0. Both cached codes must read 0 afterwards, matching what was
// sent.
TEST_F(Ad5643, InitResetsEnablesTheReferenceAndZeroesBothChannels)
{
    AD5643 dac;
    EXPECT_EQ(AD5643_init(&dac, kDac), 0);
    EXPECT_EQ(transfers(73), (Transfers{"n=3 flags=1 280001", "n=3 flags=1 380001", "n=3 flags=1 180000",
                                        "n=3 flags=1 190000"}));
    EXPECT_EQ(trace.words("AD5643 DAC").size(), 4u);
    // Registering init sets bit 15 in the stored address, so the record's address differs from the
    // one passed in.
    EXPECT_EQ(dac.address, kDac | 0x8000);
    EXPECT_EQ(AD5643_getValue(&dac, 0), 0u);
    EXPECT_EQ(AD5643_getValue(&dac, 1), 0u);
}

// The driver remembers the last code per channel and drops a write that repeats it. Three things
// make it forget: the bus-wide notification, AD5643_invalidate on the one DAC, and a reset. Of the
// twelve calls below, the two plain repeats and the two invalidations put nothing on the bus,
// which leaves eight words.
TEST_F(Ad5643, RepeatedCodesAreSentOnlyAfterAnInvalidation)
{
    AD5643 dac;
    AD5643_init(&dac, kDac);
    trace.clear();
    EXPECT_EQ(AD5643_setValue(&dac, 0, 20000), 0);  // clamped to 16383, data 16383 << 2
    EXPECT_EQ(AD5643_setValue(&dac, 0, 16383), 0);  // same code: nothing
    kxspi_notifyInvalidationListener();
    AD5643_setValue(&dac, 0, 16383);
    AD5643_invalidate(&dac);
    AD5643_setValue(&dac, 0, 16383);
    // Code 100 shifted left by 2 is 0x190, so command 0 for channel 1 gives 010190. The same code
    // sent by AD5643_setValue_mod uses command 3 and gives 190190.
    AD5643_writeValue(&dac, 1, 100);  // input register only, command 0
    AD5643_writeValue(&dac, 1, 100);
    AD5643_reset(&dac);
    AD5643_writeValue(&dac, 1, 100);
    AD5643_setValue_mod(&dac, 1, 100);  // sample streams: every time
    AD5643_setValue_mod(&dac, 1, 100);
    EXPECT_EQ(transfers(73), (Transfers{
                                 "n=3 flags=1 18FFFC",
                                 "n=3 flags=1 18FFFC",
                                 "n=3 flags=1 18FFFC",
                                 "n=3 flags=1 010190",
                                 "n=3 flags=1 280001",
                                 "n=3 flags=1 010190",
                                 "n=3 flags=1 190190",
                                 "n=3 flags=1 190190",
                             }));
    // 0xFFFF lies outside the 14-bit range 0 to 16383, so it can't be mistaken for a code that was
    // really set. Channel 1 is known again because it was written after the reset.
    EXPECT_EQ(AD5643_getValue(&dac, 0), 0xFFFFu) << "unknown since the reset";
    EXPECT_EQ(AD5643_getValue(&dac, 1), 100u);
}

// The unregistered init sends the same number of words but leaves bit 15 of the address clear and
// gives the slave no name. With no listener the driver can't learn that its cached code has gone
// stale, so it must not suppress repeats: code 5 goes out twice as 5 << 2 = 0x14.
TEST_F(Ad5643, WithoutTheListenerEveryWriteIsSent)
{
    AD5643 dac;
    AD5643_init_unregistered(&dac, kDac);
    EXPECT_EQ(dac.address, kDac);
    ASSERT_EQ(trace.entries(73u).size(), 4u);
    EXPECT_EQ(trace.entries(73u)[0].name, "(unknown)");
    trace.clear();
    AD5643_setValue(&dac, 0, 5);
    AD5643_setValue(&dac, 0, 5);
    EXPECT_EQ(transfers(73), (Transfers{"n=3 flags=1 180014", "n=3 flags=1 180014"}));
}

// Initialising a DAC that is already in the chain must neither cut off the records behind it nor
// lose its own place. Both DACs hold code 7 before the notification, so a resend of 7 (7 << 2 =
// 0x1C) proves that the notification reached that DAC, and silence proves that it did not.
TEST_F(Ad5643, InitAgainKeepsEveryListenerInTheChain)
{
    AD5643 first, second;
    AD5643_init(&first, kDac);
    AD5643_init(&second, 0x144800 | 74);
    AD5643_init(&first, kDac);  // again, without a bus reset in between
    AD5643_setValue(&first, 1, 7);
    AD5643_setValue(&second, 1, 7);
    trace.clear();
    kxspi_notifyInvalidationListener();
    AD5643_setValue(&first, 1, 7);
    AD5643_setValue(&second, 1, 7);
    EXPECT_EQ(transfers(73), (Transfers{"n=3 flags=1 19001C"}));
    EXPECT_EQ(transfers(74), (Transfers{"n=3 flags=1 19001C"})) << "the listener behind the first one";

    // A settings reset forgets the chain; the next init joins it again.
    kxspiReset();
    // Only the first DAC joins the new chain. The second keeps its cached 7 and hears nothing of
    // the next notification, so its repeat stays suppressed.
    AD5643_init(&first, kDac);
    AD5643_setValue(&first, 1, 7);
    trace.clear();
    kxspi_notifyInvalidationListener();
    AD5643_setValue(&first, 1, 7);
    AD5643_setValue(&second, 1, 7);
    EXPECT_EQ(transfers(73), (Transfers{"n=3 flags=1 19001C"}));
    EXPECT_TRUE(transfers(74).empty()) << "no longer listening, so still suppressing";
}

// A mode word is command 4 (0x20) with the channel as a bit mask in the low bits, 1 for channel 0
// and 2 for channel 1, and mode 1 adds 0x30. Mode 2 and channel 2 are refused with -200 and leave
// nothing on the bus, hence three words for five calls.
TEST_F(Ad5643, OperatingModesChannelsAndCalibrationSets)
{
    AD5643 dac;
    AD5643_init(&dac, kDac);
    trace.clear();
    EXPECT_EQ(AD5643_setOperatingMode(&dac, 1, 0), 0);
    EXPECT_EQ(AD5643_setOperatingMode(&dac, 1, 1), 0);
    EXPECT_EQ(AD5643_setOperatingMode(&dac, 0, 1), 0);
    EXPECT_EQ(AD5643_setOperatingMode(&dac, 0, 2), -200);
    EXPECT_EQ(AD5643_setValue(&dac, 2, 1), -200) << "a dual DAC";
    EXPECT_EQ(transfers(73), (Transfers{"n=3 flags=1 200002", "n=3 flags=1 200032", "n=3 flags=1 200031"}));

    // The calibration set is a signed number kept per channel: setting -3 on channel 1 leaves
    // channel 0 at 0.
    AD5643_setCalSet(&dac, 1, -3);
    EXPECT_EQ(AD5643_getCalSet(&dac, 1), -3);
    EXPECT_EQ(AD5643_getCalSet(&dac, 0), 0);
}

// On an FS unit the words go to the FPGA's bridge; a bus claimed by another
// thread makes the write fail, and the DAC reports it.
TEST_F(Ad5643, FsUnitBridgeWordsAndARefusedWrite)
{
    kxtest::FsBridgeFake fs;
    openBus(kxtest::FS_UNIT);
    AD5643 dac;
    AD5643_init(&dac, kDac);
    fs.calls.clear();
    EXPECT_EQ(AD5643_setValue(&dac, 0, 20000), 0);
    ASSERT_EQ(fs.calls.size(), 1u);
    EXPECT_EQ(fs.calls[0].op, "send");
    EXPECT_EQ(fs.calls[0].address, 0x14C849u) << "bit 15 set";
    // The buffer holds the word 18FFFC with its least significant byte first.
    EXPECT_EQ(fs.calls[0].data, (std::vector<uint8_t>{0xFC, 0xFF, 0x18}));

    std::mutex m;
    std::condition_variable cv;
    bool claimed = false, done = false;
    // The helper thread claims the bus and holds it until the refused write has been made. Waiting
    // on the condition variable releases the mutex but not the bus claim, so the main thread can
    // see the flag while the bus stays taken.
    std::thread other([&] {
        kxspiLockForThread();
        std::unique_lock<std::mutex> l(m);
        claimed = true;
        cv.notify_all();
        cv.wait(l, [&] { return done; });
        l.unlock();
        kxspiUnlockForThread();
    });
    {
        std::unique_lock<std::mutex> l(m);
        // Without this wait the write below could run before the other thread holds the bus, and
        // would then succeed.
        cv.wait(l, [&] { return claimed; });
    }
    fs.calls.clear();
    testing::internal::CaptureStderr();
    const int rc = AD5643_setValue(&dac, 1, 5);
    const std::string err = testing::internal::GetCapturedStderr();
    {
        std::lock_guard<std::mutex> l(m);
        // The flag is changed under the mutex so the waiting thread can't miss it between checking
        // and going to sleep.
        done = true;
    }
    cv.notify_all();
    // The join comes before the checks on the result, so the helper has let go of the bus and of
    // the locals it captured by reference.
    other.join();

    EXPECT_EQ(rc, -200);
    EXPECT_TRUE(fs.calls.empty());
    char expected[160];
    // The record's pointer differs from run to run, so the expected message is put together here.
    // The address is printed in decimal from the record and therefore includes bit 15.
    std::snprintf(expected, sizeof expected, "ERROR - writing value failed for: AD5643\n\tIC: %p\n\taddress: %u\n",
                  static_cast<void*>(&dac), static_cast<unsigned>(dac.address));
    EXPECT_EQ(err, expected) << "no board line";
}

namespace {

// The modulator hook is a plain function without a context argument, so it finds the fake of the
// running test through this pointer. It must be set before the hook can be called and is cleared
// once the hook is unregistered.
kxtest::FsBridgeFake* bridge = nullptr;

// Appends to the same call list as the bridge fake, which lets the test check the order of
// modulator and bus calls in one vector.
int recordModulator(int mode)
{
    kxtest::FsBridgeCall c;
    c.op = "modulator";
    c.mode = mode;
    bridge->calls.push_back(c);
    return 7;  // whatever the FPGA answers is passed on
}

}  // namespace

// The DAC is selected, gets only the command byte, and stays selected while the modulator runs;
// only then is it deselected. A deselect before the modulator call would end the frame after one
// byte instead of three.
TEST_F(Ad5643, ModulatorFedValueOnAnFsUnit)
{
    kxtest::FsBridgeFake fs;
    bridge = &fs;
    const auto previous = FS_FPGA_SPI_registerModulator(recordModulator);
    openBus(kxtest::FS_UNIT);
    AD5643 dac;
    AD5643_init(&dac, kDac);
    fs.calls.clear();

    EXPECT_EQ(AD5643_setValue_unimod(&dac, 1), 7);
    // The earlier hook is put back before the first assertion, because a failing ASSERT leaves the
    // function at once and would keep a hook that points at a destroyed fake.
    FS_FPGA_SPI_registerModulator(previous);
    bridge = nullptr;

    std::vector<std::string> ops;
    for (const auto& c : fs.calls)
        ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"select", "send", "modulator", "deselect"}));
    ASSERT_EQ(fs.calls.size(), 4u);
    EXPECT_EQ(fs.calls[0].address, 0x14C849u);
    EXPECT_EQ(fs.calls[1].data, (std::vector<uint8_t>{0x19})) << "command 3, channel 1, alone";
    EXPECT_EQ(fs.calls[2].mode, 0);

    // With the test's hook gone the call has no modulator to start and reports -365.
    EXPECT_EQ(AD5643_setValue_unimod(&dac, 0), -365) << "no FPGA link yet";
}
