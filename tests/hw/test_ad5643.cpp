#include "hw/ad5643.h"

#include <gtest/gtest.h>

#include "open_bus.h"

namespace {

using kxtest::Transfers;
constexpr kxspi_address kDac = 0x144800 | 73;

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

TEST_F(Ad5643, InitResetsEnablesTheReferenceAndZeroesBothChannels)
{
    AD5643 dac;
    EXPECT_EQ(AD5643_init(&dac, kDac), 0);
    EXPECT_EQ(transfers(73), (Transfers{"n=3 flags=1 280001", "n=3 flags=1 380001", "n=3 flags=1 180000",
                                        "n=3 flags=1 190000"}));
    EXPECT_EQ(trace.words("AD5643 DAC").size(), 4u);
    EXPECT_EQ(dac.address, kDac | 0x8000);
    EXPECT_EQ(AD5643_getValue(&dac, 0), 0u);
    EXPECT_EQ(AD5643_getValue(&dac, 1), 0u);
}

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
    EXPECT_EQ(AD5643_getValue(&dac, 0), 0xFFFFu) << "unknown since the reset";
    EXPECT_EQ(AD5643_getValue(&dac, 1), 100u);
}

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
}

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

    AD5643_setCalSet(&dac, 1, -3);
    EXPECT_EQ(AD5643_getCalSet(&dac, 1), -3);
    EXPECT_EQ(AD5643_getCalSet(&dac, 0), 0);
}
