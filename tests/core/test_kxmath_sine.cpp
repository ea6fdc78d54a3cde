/*
 * Checks the floating-point and integer sines, the angle wrapping and the waveforms against the C
 * library's sine and against formulas written out here. The fast sines are held to error bounds
 * tight enough that a change of algorithm shows up, even one that improves accuracy. The integer
 * lookups are compared with values that can be traced through the sin90 table, which has its own
 * test. The waveform formulas take their phase from kxmath_fitAngleInto2rad, so a wrapping error
 * should be sought in the FitAngle tests first. The last test captures the printed report of
 * kxmath_testSin and parses it line by line.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/kxmath_sine.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// The library's single-precision sine, as the benchmark compares against it.
double refSin(float a) { return sinf(a); }

}  // namespace

TEST(Sin90, IsTheFlooredQuarterWave)
{
    // The table has 33 entries because both ends of the quarter wave are included: k = 32 is
    // exactly a quarter turn, which interpolation needs as its upper neighbour.
    for (int k = 0; k <= 32; ++k) {
        EXPECT_EQ(sin90[k], static_cast<int16_t>(std::floor(32767.0 * std::sin(k * kPi / 64.0)))) << k;
    }
    // The values are cut off, not rounded: 32767 * sin(pi / 64) is about 1607.8 and gives 1607.
    EXPECT_EQ(sin90[1], 1607);
    EXPECT_EQ(sin90[31], 32727);
    EXPECT_EQ(sin90[32], 32767);
}

TEST(FastSin4, NamedPoints)
{
    EXPECT_EQ(kxmath_fastSin4(0.0f), 0.0f);
    // The peak above 1 is expected from this approximation. With a tolerance of 5e-6, a result
    // clamped to 1 would fail.
    EXPECT_NEAR(kxmath_fastSin4(static_cast<float>(kPi / 2)), 1.00011, 5e-6);
    EXPECT_NEAR(kxmath_fastSin4(static_cast<float>(-kPi / 2)), -1.00011, 5e-6);
    EXPECT_NEAR(kxmath_fastSin4(static_cast<float>(3 * kPi / 2)), -1.00011, 5e-6);
    EXPECT_NEAR(kxmath_fastSin4(100.0f), refSin(100.0f), 2e-4);
    // Odd: the fold gives exactly mirrored values.
    for (float a : {0.3f, 1.2f, 2.9f, 4.0f, 77.7f}) {
        EXPECT_EQ(kxmath_fastSin4(-a), -kxmath_fastSin4(a)) << a;
    }
}

TEST(FastSin4, CosineIsTheSineAQuarterTurnOn)
{
    for (float a : {-10.0f, -1.0f, 0.0f, 0.5f, 2.0f, 100.0f}) {
        // Exact equality holds only if the cosine adds this same float constant in single
        // precision before calling the sine.
        EXPECT_EQ(kxmath_fastCos4(a), kxmath_fastSin4(a + 1.5707964f)) << a;
    }
    EXPECT_NEAR(kxmath_fastCos4(0.0f), 1.00011, 5e-6);
}

TEST(FastSines, StayWithinTheirBoundsOverMinusToPlusHundred)
{
    double err3 = 0.0, err4 = 0.0;
    for (double a = -100.0; a <= 100.0; a += 0.01) {
        // Both functions get the same rounded float, so the error that builds up in the loop
        // variable does not count against them.
        const float angle = static_cast<float>(a);
        err3 = std::fmax(err3, std::fabs(kxmath_fastSin3(angle) - refSin(angle)));
        err4 = std::fmax(err4, std::fabs(kxmath_fastSin4(angle) - refSin(angle)));
    }
    EXPECT_LT(err3, 1e-5);
    EXPECT_LT(err4, 1.2e-4);
    // fastSin4 trades accuracy for speed: its error is of the 1e-4 order.
    EXPECT_GT(err4, 1e-4);
}

TEST(FastSin3, NamedPoints)
{
    EXPECT_EQ(kxmath_fastSin3(0.0f), 0.0f);
    EXPECT_NEAR(kxmath_fastSin3(static_cast<float>(kPi / 2)), 1.0, 1e-5);
    EXPECT_NEAR(kxmath_fastSin3(static_cast<float>(3 * kPi / 2)), -1.0, 1e-5);
    EXPECT_NEAR(kxmath_fastSin3(100.0f), refSin(100.0f), 1e-5);
}

TEST(FastSin, FoldsIntoAQuarterTurnAndUsesItsFifthOrderPolynomial)
{
    // At the quarter turn the polynomial x - x^3/6 + 0.0079166666 x^5 peaks above 1.
    const double x = 1.5707964;
    const double peak = x - x * x * x / 6.0 + 0.0079166666 * std::pow(x, 5);
    EXPECT_NEAR(kxmath_fastSin(static_cast<float>(kPi / 2)), peak, 1e-6);
    EXPECT_NEAR(kxmath_fastSin(static_cast<float>(-kPi / 2)), -peak, 1e-6);
    EXPECT_NEAR(peak, 1.00054, 1e-5);
    // Near a half turn the fold brings the angle back close to 0, where the
    // polynomial is accurate; unfolded it would be off by about 0.3.
    for (float a : {3.0f, -3.0f, 2.5f, 3.1415927f, 3.0f + 6.2831855f, -40.0f}) {
        // The tolerance of 6e-4 covers the worst error of the polynomial, about 5.4e-4 at a
        // quarter turn. For example, 3.0 folds to pi - 3, about 0.14, while -40 plus six turns is
        // about -2.30 and folds to about -0.84.
        EXPECT_NEAR(kxmath_fastSin(a), refSin(a), 6e-4) << a;
    }
    EXPECT_NEAR(kxmath_fastSin(3.0f), refSin(3.0f), 1e-5);
    EXPECT_EQ(kxmath_fastSin(0.0f), 0.0f);
}

TEST(FastSin2, IsTheUnfoldedEleventhOrderSeries)
{
    EXPECT_NEAR(kxmath_fastSin2(0.5f), refSin(0.5f), 1e-6);
    EXPECT_NEAR(kxmath_fastSin2(static_cast<float>(kPi / 2)), 1.0, 1e-6);
    // The whole turns are still removed: 12 is nearest to two turns, so the series runs at 12 - 4
    // pi, about -0.57.
    EXPECT_NEAR(kxmath_fastSin2(12.0f), refSin(12.0f), 2e-5);
    // Without folding the series is evaluated at -pi (0.5 rounds away from
    // zero in the reduction), where its remainder pi^13/13! - pi^15/15! shows.
    const double remainder = std::pow(kPi, 13) / 6227020800.0 - std::pow(kPi, 15) / 1307674368000.0 +
                             std::pow(kPi, 17) / 355687428096000.0;
    // The expected value is about 4.45e-4, far more than the tolerance, so adding a fold, which
    // would return nearly 0 here, fails this test.
    EXPECT_NEAR(kxmath_fastSin2(3.1415927f), remainder, 2e-6);
}

// A full turn is 32768 phase units, so int16_t spans two turns and a negative phase equals the one
// 32768 above it: -8192 gives the same value as 24576. A table step is 8192 / 32 = 256 units. The
// peak is 32766, not 32767, because phase 8192 already counts as falling, with index 31 and
// fraction 255: 32727 + ((255 * 40) >> 8) = 32766.
TEST(SinLookup, NamedPhases)
{
    struct Case {
        int16_t phase;
        int16_t value;
    };
    const Case cases[] = {
        {0, 0},          {8192, 32766},  {16384, 0},     {24576, -32766}, {-8192, -32766},
        {4096, 23169},   {128, 803},     // rising quarter, interpolated: (128 * 1607) >> 8
        {8448, 32726},   // falling quarter: index 30, fraction 255
        {-16384, 0},     {-24576, 32766},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kxmath_sin_lookup(c.phase), c.value) << c.phase;
    }
}

TEST(SinLookup, FollowsTheSineOverEveryPhase)
{
    // The counter is an int because an int16_t could never exceed 32767 and the loop would not
    // end.
    for (int p = -32768; p <= 32767; ++p) {
        const double ideal = 32767.0 * std::sin(kTwoPi * p / 32768.0);
        ASSERT_NEAR(kxmath_sin_lookup(static_cast<int16_t>(p)), ideal, 14.0) << p;
    }
}

TEST(CosLookup, IsTheSineOfPhaseMinus24575)
{
    // The offset of 24575 rather than 24576 puts the zero crossings one
    // phase unit off: at a quarter turn the cosine is -6, not 0.
    EXPECT_EQ(kxmath_cos_lookup(0), 32766);
    // Phase 8192 becomes 8192 - 24575 = -16383, one unit into the negative half wave, and (1 *
    // 1607) >> 8 is 6.
    EXPECT_EQ(kxmath_cos_lookup(8192), -6);
    EXPECT_EQ(kxmath_cos_lookup(16384), -32766);
    EXPECT_EQ(kxmath_cos_lookup(-8192), kxmath_cos_lookup(24576));
    for (int p = -32768; p <= 32767; p += 97) {
        // A negative phase is raised by a full turn before the offset is taken off. The difference
        // then lies between -24575 and 8192 and fits int16_t.
        const int raised = p < 0 ? p + 32768 : p;
        EXPECT_EQ(kxmath_cos_lookup(static_cast<int16_t>(p)),
                  kxmath_sin_lookup(static_cast<int16_t>(raised - 24575)))
            << p;
        // The tolerance is wider than the 14 used for the sine because the one-unit offset alone
        // moves the result by up to about 6.3.
        ASSERT_NEAR(kxmath_cos_lookup(static_cast<int16_t>(p)), 32767.0 * std::cos(kTwoPi * p / 32768.0),
                    18.0)
            << p;
    }
}

TEST(FitAngle, Into2rad)
{
    EXPECT_DOUBLE_EQ(kxmath_fitAngleInto2rad(-1.0), kTwoPi - 1.0);
    EXPECT_DOUBLE_EQ(kxmath_fitAngleInto2rad(7.0), 7.0 - kTwoPi);
    // Whole negative turns must come out as exactly 0, not as 2 pi.
    EXPECT_EQ(kxmath_fitAngleInto2rad(-kTwoPi), 0.0);
    EXPECT_EQ(kxmath_fitAngleInto2rad(0.0), 0.0);
    EXPECT_EQ(kxmath_fitAngleInto2rad(3.0), 3.0);
    EXPECT_NEAR(kxmath_fitAngleInto2rad(100.0), 100.0 - 15 * kTwoPi, 1e-12);
    EXPECT_NEAR(kxmath_fitAngleInto2rad(-100.0), -100.0 + 16 * kTwoPi, 1e-12);
    // The factor lies just below 1 / (2 pi): 2 pi, and a little above it,
    // come back unchanged rather than as 0.
    EXPECT_EQ(kxmath_fitAngleInto2rad(kTwoPi), kTwoPi);
    EXPECT_EQ(kxmath_fitAngleInto2rad(kTwoPi + 5e-11), kTwoPi + 5e-11);
}

TEST(FitAngle, IntoPlusMinusPi)
{
    EXPECT_NEAR(kxmath_fitAngleIntoPlusMinusPiRad(4.0), 4.0 - kTwoPi, 1e-15);
    EXPECT_NEAR(kxmath_fitAngleIntoPlusMinusPiRad(-4.0), -4.0 + kTwoPi, 1e-15);
    EXPECT_NEAR(kxmath_fitAngleIntoPlusMinusPiRad(1.0), 1.0, 1e-15);
    EXPECT_NEAR(kxmath_fitAngleIntoPlusMinusPiRad(-1.0), -1.0, 1e-15);
    EXPECT_NEAR(kxmath_fitAngleIntoPlusMinusPiRad(20.0), 20.0 - 3 * kTwoPi, 1e-14);
    for (double a = -50.0; a < 50.0; a += 0.37) {
        const double w = kxmath_fitAngleIntoPlusMinusPiRad(a);
        EXPECT_GE(w, -kPi) << a;
        EXPECT_LE(w, kPi) << a;
        // The remainder is 0 only when the result differs from the input by whole turns, so this
        // catches a value that is in range but belongs to another angle.
        EXPECT_NEAR(std::remainder(w - a, kTwoPi), 0.0, 1e-12) << a;
    }
}

TEST(Waveforms, ValuesAtNamedPhases)
{
    struct Case {
        double (*shape)(double);
        const char* name;
        double phase;
        double value;
    };
    // A phase of exactly 2 pi is not wrapped to 0, so the ramps reach their end values there:
    // rampdown gives -1 and rampup 1. The square wave is already low at exactly a quarter turn and
    // still low at three quarters.
    const Case cases[] = {
        {kxmath_rampdown, "rampdown", 0.0, 1.0},
        {kxmath_rampdown, "rampdown", kPi, 0.0},
        {kxmath_rampdown, "rampdown", 1.5 * kPi, -0.5},
        {kxmath_rampdown, "rampdown", -0.5 * kPi, -0.5},
        {kxmath_rampdown, "rampdown", kTwoPi, -1.0},
        {kxmath_rampup, "rampup", 0.0, -1.0},
        {kxmath_rampup, "rampup", 0.5 * kPi, -0.5},
        {kxmath_rampup, "rampup", kPi, 0.0},
        {kxmath_rampup, "rampup", kTwoPi, 1.0},
        {kxmath_rampup, "rampup", kTwoPi + 0.5 * kPi, -0.5},
        {kxmath_square, "square", 1.0, 1.0},
        {kxmath_square, "square", 2.0, -1.0},
        {kxmath_square, "square", 5.0, 1.0},
        {kxmath_square, "square", 0.0, 1.0},
        {kxmath_square, "square", 0.5 * kPi, -1.0},
        {kxmath_square, "square", 1.5 * kPi, -1.0},
        {kxmath_square, "square", -1.0, 1.0},
        {kxmath_square, "square", -2.0, -1.0},
        {kxmath_triangle, "triangle", 0.0, 1.0},
        {kxmath_triangle, "triangle", kPi, -1.0},
        {kxmath_triangle, "triangle", 0.5 * kPi, 0.0},
        {kxmath_triangle, "triangle", 0.25 * kPi, 0.5},
        {kxmath_triangle, "triangle", 1.5 * kPi, 0.0},
        {kxmath_triangle, "triangle", 1.75 * kPi, 0.5},
        {kxmath_triangle, "triangle", -0.25 * kPi, 0.5},
        {kxmath_triangle, "triangle", kTwoPi, 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.shape(c.phase), c.value, 1e-12) << c.name << " at " << c.phase;
    }
}

TEST(Waveforms, AreFormulasOfTheWrappedPhase)
{
    for (double p = -20.0; p < 20.0; p += 0.173) {
        const double w = kxmath_fitAngleInto2rad(p);
        EXPECT_DOUBLE_EQ(kxmath_rampdown(p), (kPi - w) / kPi) << p;
        EXPECT_DOUBLE_EQ(kxmath_rampup(p), (w - kPi) / kPi) << p;
        EXPECT_EQ(kxmath_square(p), (w < kPi / 2 || w > 3 * kPi / 2) ? 1.0 : -1.0) << p;
        // The two straight lines meet at -1 for w = pi. For w = pi / 4 the first gives (pi / 2 -
        // pi / 4) / (pi / 2) = 0.5.
        const double tri = w < kPi ? (kPi / 2 - w) / (kPi / 2) : (w - 3 * kPi / 2) / (kPi / 2);
        EXPECT_DOUBLE_EQ(kxmath_triangle(p), tri) << p;
        EXPECT_GE(kxmath_triangle(p), -1.0);
        EXPECT_LE(kxmath_triangle(p), 1.0);
    }
}

TEST(TestSin, PrintsTheTimingsAndErrorsWithoutAHugeError)
{
    testing::internal::CaptureStdout();
    kxmath_testSin();
    const std::string out = testing::internal::GetCapturedStdout();

    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The test has to stop here on a wrong count, since the code below indexes up to lines[10].
    ASSERT_EQ(lines.size(), 11u) << out;

    const char* const labels[] = {"standard lib sin", "standard lib sinf", "fast sin", "fast sin 3",
                                  "fast sin 4"};
    // The five labels appear twice in the same order, hence i % 5. The shortest valid remainder is
    // one digit followed by " ms", four characters.
    for (size_t i = 0; i < 10; ++i) {
        const std::string prefix = std::string("kxmath_testSin(): ") + labels[i % 5] + " (10000000x): ";
        ASSERT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
        const std::string rest = lines[i].substr(prefix.size());
        ASSERT_GE(rest.size(), 4u) << lines[i];
        EXPECT_EQ(rest.substr(rest.size() - 3), " ms") << lines[i];
        EXPECT_GE(std::stoi(rest), 0) << lines[i];
    }

    double err1 = -1, err3 = -1, err4 = -1;
    ASSERT_EQ(std::sscanf(lines[10].c_str(), "kxmath_testSin(): err1 %lf, err3 %lf, err4 %lf", &err1, &err3,
                          &err4),
              3)
        << lines[10];
    // This is the overshoot of kxmath_fastSin at a quarter turn, 1.00054 - 1, so it is checked
    // from both sides.
    EXPECT_NEAR(err1, 5.4e-4, 1e-5);
    EXPECT_LT(err3, 1e-5);
    EXPECT_LT(err4, 1.2e-4);
    EXPECT_EQ(out.find("huge error"), std::string::npos);
}
