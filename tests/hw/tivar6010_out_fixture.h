// Fixture of the output-board tests: the shared bus fixture (a unit without the
// FS FPGA, bus open on a fresh simulated module), the stream pause registered,
// the test clock, one board record, and the board's traffic as short lines:
//   "sr 20 00 43"   shift register, bytes in buffer order (byte 0 first)
//   "in FF", "out FF", "dat31 00", "div FB 0E", "dac 00 00", "depth 04 14", "prewarp 00 10"
//   "read adc"      one detector transfer
//   "ioupdate", "sleep 8000"   pseudo commands
// With flags, each word line ends in " f<transfer flags>".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "hw/kxspi.h"
#include "hw/kxspi_kxgio.h"
#include "hw/tivar6010_out.h"
#include "tests/support/bus_fixture.h"
#include "tests/support/bus_trace.h"
#include "tests/support/test_clock.h"

namespace kxtest {

inline std::string spacedHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        if (!out.empty())
            out += ' ';
        out += hex.substr(i, 2);
    }
    return out;
}

inline std::vector<std::string> outBoardLines(const BusTrace& trace, bool withFlags = false)
{
    static const std::map<std::uint32_t, std::string> names = {
        {64, "sr"}, {66, "div"}, {67, "dac"}, {68, "adc"}, {69, "depth"},
        {70, "prewarp"}, {73, "in"}, {74, "out"}, {75, "dat31"}};
    std::vector<std::tuple<std::uint64_t, int, std::string>> items;
    for (const BusRequest& r : trace.requests("E00B")) {
        const std::uint32_t slave = static_cast<std::uint32_t>(std::stoul(r.field("slave")));
        auto it = names.find(slave);
        items.emplace_back(r.seq, -1, "read " + (it == names.end() ? std::to_string(slave) : it->second));
    }
    for (const BusEntry& e : trace.entries()) {
        std::string text;
        if (e.addr == 257)
            text = "ioupdate";
        else if (e.addr == 272)
            text = "sleep " + std::to_string(e.value);
        else if (e.addr >= 256)
            text = "pseudo " + std::to_string(e.addr) + " " + std::to_string(e.value);
        else {
            auto it = names.find(e.addr);
            text = (it == names.end() ? "slave " + std::to_string(e.addr) : it->second) + " " + spacedHex(e.data);
            if (withFlags)
                text += " f" + std::to_string(e.value);
        }
        items.emplace_back(e.seq, e.index, text);
    }
    std::sort(items.begin(), items.end());
    std::vector<std::string> out;
    for (auto& item : items)
        out.push_back(std::get<2>(item));
    return out;
}

using Lines = std::vector<std::string>;

class OutBoardTest : public BusFixture {
protected:
    void SetUp() override
    {
        kxgio_init();
        BusFixture::SetUp();
    }

    // Initialises the board and forgets the init traffic.
    void init(std::uint32_t revisionWord)
    {
        TIVAR6010_OUT_init(&board, revisionWord, TIVAR6010_OUT_SPI_BASE);
        trace.clear();
    }
    Lines lines(bool withFlags = false) const { return outBoardLines(trace, withFlags); }
    // The shift register's shadow, byte 0 first, as the bus lines print it.
    std::string shadow() const
    {
        char text[16];
        std::snprintf(text, sizeof text, "%02X %02X %02X", board.shiftRegister->shadow[0],
                      board.shiftRegister->shadow[1], board.shiftRegister->shadow[2]);
        return text;
    }

    TestClock clock;
    TIVAR6010_OUT board{};
};

}  // namespace kxtest
