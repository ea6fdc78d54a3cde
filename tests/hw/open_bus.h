// Chip-driver test fixture: the bus opened on the simulated module with an
// empty memory trace, closed again after the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/kxspi.h"
#include "support/bus_trace.h"

namespace kxtest {

class OpenBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kxspiOpen(), 0);
        trace.clear();
    }
    void TearDown() override { kxspiClose(); }

    // "n=<n> flags=<value> <wire bytes>" of every entry to a slave, in order.
    std::vector<std::string> transfers(std::uint32_t slave) const
    {
        std::vector<std::string> out;
        for (const auto& e : trace.entries(slave))
            out.push_back("n=" + std::to_string(e.n) + " flags=" + std::to_string(e.value) + " " + e.wire);
        return out;
    }

    BusTrace trace;
};

using Transfers = std::vector<std::string>;

}  // namespace kxtest
