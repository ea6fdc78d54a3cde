/*
 * Checks the words an AD5432 driver puts on the traced bus at init and on setting a value.
 */
#include "hw/ad5432.h"

#include <gtest/gtest.h>

#include "open_bus.h"

namespace {

using kxtest::Transfers;

class Ad5432 : public kxtest::OpenBus {};

}  // namespace

TEST_F(Ad5432, InitResetsThenLoadsZero)
{
    AD5432 dac{};
    AD5432_init(&dac, 0x144a04, 0);
    EXPECT_EQ(trace.words("AD5432"), (std::vector<std::string>{"9000", "1000"}));
    EXPECT_EQ(transfers(4), (Transfers{"n=2 flags=1 9000", "n=2 flags=1 1000"}));
}

TEST_F(Ad5432, CodesUpTo1023AreLoadedAndLargerOnesIgnored)
{
    AD5432 dac{};
    AD5432_init(&dac, 0x144a04, 0);
    trace.clear();
    AD5432_setValue(&dac, 1023);
    AD5432_setValue(&dac, 1024);
    AD5432_setValue(&dac, 0xFFFFFFFF);
    // 1023 is shifted left by 2 to 0FFC and sent with the load command 1000, giving 1FFC; the two
    // larger codes send nothing.
    EXPECT_EQ(transfers(4), (Transfers{"n=2 flags=1 1FFC"}));
    EXPECT_EQ(AD5432_getValue(&dac), 1023u) << "the old code stays";
    EXPECT_EQ(trace.entries(4u)[0].data, "FC1F");
}
