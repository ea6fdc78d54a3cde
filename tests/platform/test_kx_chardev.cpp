// The character-device layer: pass-through on ordinary files, and the request
// layout towards a simulated driver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "comm/kxtest_sim_chardev.h"
#include "comm/kxtest_sim_panel.h"
#include "platform/kx_chardev.h"
#include "support/kx_test_root.h"

using kxtest::SimCharDriver;

namespace {

TEST(Chardev, OrdinaryFileIsPassedThrough)
{
    kxtest::writeFile("/dev/plain", "abcdef");
    kx_chardev dev;
    ASSERT_EQ(kx_chardev_open(&dev, "/dev/plain"), 0);
    EXPECT_FALSE(dev.simulated);
    char buffer[8] = {};
    EXPECT_EQ(kx_chardev_read(&dev, buffer, 4, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // The read moved the file offset to 4, so these two bytes replace "ef" and the file keeps its
    // length of six.
    EXPECT_EQ(kx_chardev_write(&dev, "XY", 2, 0), 2);
    kx_chardev_close(&dev);
    EXPECT_EQ(kxtest::readFile("/dev/plain"), "abcdXY");
    // Closing makes the record unusable, so a later read fails with EBADF and cannot reach another
    // file.
    EXPECT_EQ(kx_chardev_read(&dev, buffer, 4, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(kx_chardev_open(&dev, "/dev/none"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(Chardev, SimulatedDriverSeesFlagsAndRequests)
{
    SimCharDriver sim("/dev/simdev");
    kx_chardev dev;
    ASSERT_EQ(kx_chardev_open(&dev, "/dev/simdev"), 0);
    EXPECT_TRUE(dev.simulated);

    sim.pushRead("hello", 0x20000000);
    char buffer[16] = {};
    // The result keeps the flag bits the caller asked for.
    EXPECT_EQ(kx_chardev_read(&dev, buffer, 3, 0x70000000), 3);  // cut: END stays with the rest
    // The result carries flags in its high bits and the byte count in its low bits, so a caller
    // has to mask it before using it as a length. Ten bytes were asked for and only the two left
    // over from "hello" come back.
    EXPECT_EQ(kx_chardev_read(&dev, buffer + 3, 10, 0x70000000), 0x20000000 | 2);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(sim.readFlags(), (std::vector<std::uint32_t>{0x70000000, 0x70000000}));

    EXPECT_EQ(kx_chardev_write(&dev, "abc", 3, 0x40000000), 3);
    ASSERT_EQ(sim.writes().size(), 1u);
    EXPECT_EQ(sim.writes()[0].data, "abc");
    EXPECT_EQ(sim.writes()[0].flags, 0x40000000u);

    EXPECT_EQ(kx_chardev_ioctl(&dev, 0xD001, 0x42), 0);
    std::uint8_t pair[2] = {9, 9};
    sim.pushSignal(5, 6);
    EXPECT_EQ(kx_chardev_ioctlPtr(&dev, 0xD002, pair, 2, 2), 0);
    EXPECT_EQ(pair[0], 5);
    EXPECT_EQ(pair[1], 6);
    ASSERT_EQ(sim.requests().size(), 2u);
    EXPECT_EQ(sim.requests()[0].value, 0x42u);

    sim.pushReadError(ECANCELED);
    EXPECT_EQ(kx_chardev_read(&dev, buffer, 4, 0), -1);
    EXPECT_EQ(errno, ECANCELED);

    // Non-blocking reads do not wait for data.
    kx_chardev_setNonBlocking(&dev, true);
    EXPECT_EQ(kx_chardev_read(&dev, buffer, 4, 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    // The next read must really block in its thread, which it would not do in non-blocking mode.
    kx_chardev_setNonBlocking(&dev, false);

    // A read blocked in one thread does not hold up a request of another.
    std::thread blocked([&] { EXPECT_EQ(kx_chardev_read(&dev, buffer, 4, 0), 2); });
    // The ioctl below proves something only if the read is already waiting in the driver, so the
    // test holds until the driver reports it.
    ASSERT_TRUE(SimCharDriver::waitUntil([&] { return sim.waitingReads() == 1; }));
    EXPECT_EQ(kx_chardev_ioctl(&dev, 0xD003, 0), 0);
    sim.pushRead("ok");
    blocked.join();

    sim.stop();  // the driver goes away
    EXPECT_EQ(kx_chardev_read(&dev, buffer, 4, 0), -1);
    EXPECT_EQ(errno, EIO);
    kx_chardev_close(&dev);
}

TEST(Chardev, WaitForReadableEndsOnDataTimeOrWake)
{
    // A FIFO opened for reading and writing stands for a device on a unit.
    kxtest::makeDirs("/dev");
    ASSERT_EQ(::mkfifo(kxtest::hostPath("/dev/fifo").c_str(), 0600), 0);
    kx_chardev dev;
    // Opening a FIFO with O_RDWR does not wait for a peer on Linux. The descriptor is also its own
    // writer, so an empty FIFO counts as not readable and not as end of file.
    ASSERT_EQ(kx_chardev_openAccess(&dev, "/dev/fifo", O_RDWR), 0);
    EXPECT_EQ(kx_chardev_waitReadable(&dev, 20), KX_CHARDEV_TIMEOUT);
    EXPECT_EQ(kx_chardev_write(&dev, "x", 1, 0), 1);
    EXPECT_EQ(kx_chardev_waitReadable(&dev, -1), KX_CHARDEV_READY);
    char c = 0;
    // The byte has to be taken out, or the next wait would report READY at once and not wait for
    // the wake.
    EXPECT_EQ(kx_chardev_read(&dev, &c, 1, 0), 1);
    std::thread waiter([&] { EXPECT_EQ(kx_chardev_waitReadable(&dev, -1), KX_CHARDEV_WOKEN); });
    // This gives the waiter time to enter its wait. The result does not depend on it, since a wake
    // that comes first is remembered.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kx_chardev_wake(&dev);
    waiter.join();
    EXPECT_EQ(kx_chardev_waitReadable(&dev, -1), KX_CHARDEV_WOKEN);  // it stays woken
    kx_chardev_close(&dev);
    EXPECT_EQ(dev.wakeFd, -1);
}

TEST(Chardev, SimulatedDeviceKeepsItsOpenModeAndTellsItToTheDriver)
{
    kxtest::SimPanel panel("/dev/modes", kxtest::SimPanel::Kind::stm);
    kx_chardev reader;
    kx_chardev writer;
    ASSERT_EQ(kx_chardev_openAccess(&reader, "/dev/modes", O_RDONLY), 0);
    ASSERT_EQ(kx_chardev_openAccess(&writer, "/dev/modes", O_WRONLY), 0);
    char c = 0;
    EXPECT_EQ(kx_chardev_read(&writer, &c, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(kx_chardev_write(&reader, "x", 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(kx_chardev_write(&writer, "x", 1, 0), 1);
    EXPECT_EQ(kx_chardev_ioctl(&reader, 0xE00A, 0), 0);
    const auto log = panel.log();
    // Only the write and the ioctl arrive. The two calls against the open mode are refused before
    // they reach the panel, while an ioctl is allowed on a read-only device.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].access, O_WRONLY);
    EXPECT_EQ(log[1].access, O_RDONLY);
    // A wait that the caller gives up (time-out) or that is woken ends on both sides.
    EXPECT_EQ(kx_chardev_waitReadable(&reader, 20), KX_CHARDEV_TIMEOUT);
    std::thread waiter([&] { EXPECT_EQ(kx_chardev_waitReadable(&reader, -1), KX_CHARDEV_WOKEN); });
    ASSERT_TRUE(kxtest::SimPanel::waitUntil([&] { return panel.waiting() == 1; }));
    kx_chardev_wake(&reader);
    waiter.join();
    // The panel's side of the wait ends a little after the caller's, so its count is polled. A
    // count that stayed at 1 would mean an abandoned wait still held there.
    EXPECT_TRUE(kxtest::SimPanel::waitUntil([&] { return panel.waiting() == 0; }));
    panel.push("data");
    // The writer was not woken with the reader, so the woken state belongs to one opened device.
    // The wait also reports data on a write-only device, although a read there would fail.
    EXPECT_EQ(kx_chardev_waitReadable(&writer, -1), KX_CHARDEV_READY);
    kx_chardev_close(&reader);
    kx_chardev_close(&writer);
}

}  // namespace
