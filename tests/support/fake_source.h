// A frequency and a level behind the double-leaf operations, for trees built in
// tests and benchmarks without a device. Header only: the benchmarks do not link
// the test support library.
#pragma once

#include "device/device_fptrs.h"

namespace kxtest::fake {

inline double freq = 1e9;
inline double level = -10.0;

inline double getFreq(Device*) { return freq; }
inline double minFreq(Device*) { return 9e3; }
inline double maxFreq(Device*) { return 6.2e9; }
inline int setFreq(Device*, double v)
{
    freq = v;
    return 0;
}
inline double getPow(Device*) { return level; }
inline double minPow(Device*) { return -120.0; }
inline double maxPow(Device*) { return 20.0; }
inline int setPow(Device*, double v)
{
    level = v;
    return 0;
}

}  // namespace kxtest::fake
