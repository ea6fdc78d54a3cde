/*
 * Pins down the settings a new chirp record holds and the text printed for a changed one, with no
 * device or bus involved. The first test reads a default-built record; the second alters some
 * fields and captures what the print writes. That output depends on two global debug variables, so
 * the test sets both before printing and changes them again afterwards.
 */
#include "sweep/chirp.h"

#include <gtest/gtest.h>

#include "core/kxdebug.h"

TEST(ChirpRecord, StartsWithThePowerOnSettings)
{
    const ChirpRecord c;
    EXPECT_DOUBLE_EQ(c.requestedTime, 100e-6);
    EXPECT_DOUBLE_EQ(c.period, 0.0);
    EXPECT_EQ(c.startFrequency.integer, 99000000);
    EXPECT_EQ(c.startFrequency.frac, 0u);
    EXPECT_EQ(c.stopFrequency.integer, 101000000);
    EXPECT_EQ(c.stopFrequency.frac, 0u);
    EXPECT_EQ(c.down, 0);
    EXPECT_EQ(c.alternate, 0);
    EXPECT_EQ(c.count, 0u);
    EXPECT_EQ(c.blanking, 1);
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(c.points, 2u);
    // Agrees with the defaults above: 2 points x 50 us give the 100 us of requestedTime.
    EXPECT_DOUBLE_EQ(c.dwell, 50e-6);
    EXPECT_DOUBLE_EQ(c.realisedTime, 100e-6);
    EXPECT_EQ(c.stepFrequency.integer, 0);
    EXPECT_EQ(c.stepFrequency.frac, 0u);
    EXPECT_EQ(c.realisedPoints, 0u);
    EXPECT_EQ(c.rampRate, 0u);
    EXPECT_DOUBLE_EQ(c.realisedDwell, 50e-6);
    EXPECT_EQ(c.ready, 0);
    EXPECT_EQ(c.multichannel, 0);
}

TEST(ChirpRecord, PrintShowsRequestedAndRealisedConfiguration)
{
    ChirpRecord c;
    c.down = 1;
    c.alternate = 1;
    c.count = 3;
    c.realisedTime = 0.002;
    // The fraction counts in units of 2^-64 Hz, so 1 << 63 is half a hertz and prints as .500000.
    c.stepFrequency = kx_freq{250, 1ull << 63};
    c.realisedPoints = 8000;

    const int32_t savedTarget = debugTarget;
    debugTarget = 0;  // standard output
    debugEnabled = 1;
    testing::internal::CaptureStdout();
    Chirpconfig_print(&c);
    const std::string text = testing::internal::GetCapturedStdout();
    debugEnabled = 0;
    EXPECT_EQ(text,
              "Chirp_print(): set configuration:\n"
              "    time 0.000100 s\n"
              "    start frequency 99000000.000000 Hz\n"
              "    stop frequency 101000000.000000 Hz\n"
              "    direction down\n"
              "    bidirectional true\n"
              "    count 3\n"
              "Chirp_print(): actual configuration:\n"
              "    time 0.002000 s\n"
              "    step frequency 250.500000 Hz\n"
              "    points 8000\n");

    // debugTarget still selects standard output here; only debugEnabled has changed since the
    // first print.
    testing::internal::CaptureStdout();
    Chirpconfig_print(&c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "silent without verbose mode";
    debugTarget = savedTarget;
}
