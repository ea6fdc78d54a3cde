// A zeroed calibration record on the heap (it is about 420 KB) and small
// builders for the tables the tests need.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "cal/calibration.h"

namespace caltest {

inline kx_freq hz(int64_t v, uint64_t frac = 0)
{
    return kx_freq{v, frac};
}

class Table : public ::testing::Test {
protected:
    std::unique_ptr<Calibration> owner = std::make_unique<Calibration>();
    Calibration* cal = owner.get();

    void points(std::initializer_list<int64_t> hzs)
    {
        int i = 0;
        for (int64_t f : hzs)
            cal->frequency[i++] = hz(f);
        cal->pointCount = i;
    }
    void powers(std::initializer_list<float> dbm)
    {
        int i = 0;
        for (float p : dbm)
            cal->power[i++] = p;
        cal->powerCount = i;
    }
    // Whole-dB reciprocals and zones, as the validation computes them.
    void derive()
    {
        const int points = cal->pointCount;
        Calibration_validate(cal);
        for (int i = 0; i < points; ++i)
            cal->bandFlags[i] = 0;
    }
};

}  // namespace caltest
