// Chip-driver test fixture: the shared bus fixture (a unit without the FS FPGA
// unless a test opens another) with the transfers to one slave as short rows.
#pragma once

#include <string>
#include <vector>

#include "support/bus_fixture.h"

namespace kxtest {

class OpenBus : public BusFixture {
protected:
    // "n=<n> flags=<value> <wire bytes>" of every entry to a slave, in order.
    std::vector<std::string> transfers(std::uint32_t slave) const
    {
        std::vector<std::string> out;
        for (const auto& e : trace.entries(slave))
            out.push_back("n=" + std::to_string(e.n) + " flags=" + std::to_string(e.value) + " " + e.wire);
        return out;
    }
};

using Transfers = std::vector<std::string>;

}  // namespace kxtest
