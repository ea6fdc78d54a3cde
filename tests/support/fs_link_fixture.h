// A started FS FPGA link on a fresh simulated module, for the link's tests:
//
//   class MyLink : public kxtest::FsLinkFixture {};
//   TEST_F(MyLink, Reads) { startLink(); ...; EXPECT_EQ(trace.fsBytes("imm"), ...); }
//
// SetUp opens the bus for an FS unit (2C controller) on the test clock, so the
// start-up's reset waits take no time. startLink runs FS_FPGA_init with its
// standard output captured, flushes, then clears the trace. TearDown ends the transmit
// thread and puts the front end back to unregistered.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bus_fixture.h"
#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "test_clock.h"

namespace kxtest {

inline constexpr const char* FS_2C_UNIT = "100-0C0000000-0001";

class FsLinkFixture : public BusFixture {
protected:
    void SetUp() override { openBus(FS_2C_UNIT); }
    void TearDown() override
    {
        FS_FPGA_testShutdown();
        BusFixture::TearDown();
    }
    // FS_FPGA_init's result; its standard output into startOutput.
    int startLink()
    {
        ::testing::internal::CaptureStdout();
        int rc = FS_FPGA_init(&fs_fpga_inst);
        FS_FPGA_flush();  // the start-up's last buffered commands out before the trace is cleared
        startOutput = ::testing::internal::GetCapturedStdout();
        trace.clear();
        return rc;
    }
    // Runs f with standard output captured; returns the output.
    template <class F>
    static std::string stdoutOf(F&& f)
    {
        ::testing::internal::CaptureStdout();
        f();
        return ::testing::internal::GetCapturedStdout();
    }
    FS_FPGA* link() { return &fs_fpga_inst; }

    TestClock clock;
    std::string startOutput;
};

}  // namespace kxtest
