// A synthesizer board started as the device starts it (init, table, internal
// reference, FM off, power-up, 100 MHz), with the simulated module's trace
// emptied afterwards. stream() lists what reached the board in order: "s<slave>:
// <buffer-order hex>" for its slaves 0-7, "257" and "258" for the I/O updates.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/kxdebug.h"
#include "hw/kxspi.h"
#include "hw/tivar6010_dds.h"
#include "tests/support/bus_trace.h"

namespace kxtest {

inline kx_freq hz(int64_t v) { return kx_freq{v, 0}; }

inline bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

class SynthesizerBoard : public ::testing::Test {
protected:
    static TIVAR6010_DDS& dds()
    {
        static TIVAR6010_DDS board;
        return board;
    }

    void startUp(uint32_t revision)
    {
        kxspiOpen();
        TIVAR6010_DDS_init(&dds(), 0, revision, TIVAR6010_DDS_BASE);
        TIVAR6010_DDS_loadSynthesizerLut(&dds(), "/korvane/dev/tivar6010_dds_lut.csv", 0);
        TIVAR6010_DDS_disableExtRef(&dds());
        TIVAR6010_DDS_disableFm(&dds());
        TIVAR6010_DDS_powerUp(&dds());
        TIVAR6010_DDS_setFrequency(&dds(), hz(100'000'000));
        trace.clear();
    }

    void TearDown() override
    {
        debugEnabled = 0;
        kxspiClose();
    }

    std::vector<std::string> stream() const
    {
        std::vector<std::string> out;
        for (const BusEntry& e : trace.entries()) {
            // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "s" + string.
            if (e.addr < 8)
                out.push_back(std::string("s").append(std::to_string(e.addr)).append(":").append(e.data));
            else if (e.addr == KX_IO_ADDR_IOUPD || e.addr == KX_IO_ADDR_IOUPD_TRIG)
                out.push_back(std::to_string(e.addr));
        }
        return out;
    }

    std::vector<std::string> slave(uint32_t s) const
    {
        std::vector<std::string> out;
        for (const BusEntry& e : trace.entries(s))
            out.push_back(e.data);
        return out;
    }

    long count(const std::string& token) const
    {
        auto s = stream();
        return std::count(s.begin(), s.end(), token);
    }

    // Debug output of f, verbose mode on.
    template <typename F>
    std::string debugOf(F f)
    {
        debugEnabled = 1;
        debugTarget = 0;
        testing::internal::CaptureStdout();
        f();
        std::string text = testing::internal::GetCapturedStdout();
        debugEnabled = 0;
        return text;
    }

    BusTrace trace;
};

}  // namespace kxtest
