/*
 * Tests the scpi_node_* leaf handlers, which turn a match state and a parameter text into calls of
 * device operations, an answer and a status. The operations are fakes that count their calls or
 * store the received value in globals, so a test can see what reached the device and what was
 * refused. Out begins with the undefined-header status, which a handler leaves in place when an
 * operation is not installed. Parameters are passed as writable char arrays or string copies. The
 * fixture resets only part of the globals, so tests that change others put them back or overwrite
 * them.
 */
#include "scpi/scpi_node.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/device_fptrs.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_codes.h"
#include "tree/scpi_parser_context.h"

namespace {

// Only the address matters: the fakes store or ignore the Device pointer and do not read through
// it.
int deviceTag = 0;
Device* const kDevice = reinterpret_cast<Device*>(&deviceTag);

// ---- Fake operations --------------------------------------------------------------

struct Calls {
    int get = 0, min = 0, max = 0, set = 0;
    std::vector<Device*> devices;
};
Calls calls;

// -1e300 stands in for "practically no lower limit" while getMin is still installed. Tests that
// need a real lower limit overwrite dMin.
double dValue = 3.5, dMin = -1e300, dMax = 20.0, dSet = 0.0;
double dGet(Device* d) { calls.devices.push_back(d); ++calls.get; return dValue; }
double dGetMin(Device*) { ++calls.min; return dMin; }
double dGetMax(Device*) { ++calls.max; return dMax; }
// What dSetter returns, so a test can check that a setter's result becomes the status.
int dSetResult = 0;
int dSetter(Device* d, double v) { calls.devices.push_back(d); ++calls.set; dSet = v; return dSetResult; }

// Shared by the indexed fakes of all kinds, getters and setters alike. It holds the index of the
// latest call and is not reset between tests.
int32_t lastIndex = 0;
double dGetIdx(Device*, int32_t i) { lastIndex = i; return 1.25; }
int dSetIdx(Device*, int32_t i, double v) { lastIndex = i; dSet = v; return 0; }

float fSet = 0.0f;
int fSetter(Device*, float v) { fSet = v; ++calls.set; return 0; }
float fGetIdx(Device*, int32_t i) { lastIndex = i; return 0.5f; }
int fSetIdx(Device*, int32_t i, float v) { lastIndex = i; fSet = v; return 0; }

int32_t iSet = 0;
int iSetter(Device*, int32_t v) { iSet = v; return 0; }
int32_t iGet(Device*) { return -7; }
// Starts at a nonzero value, so that a 0 found later must have been written by a setter.
uint32_t uSet = 99;
int uSetter(Device*, uint32_t v) { uSet = v; return 0; }
uint32_t uGetIdx(Device*, int32_t i) { lastIndex = i; return 7; }
int uSetIdx(Device*, int32_t i, uint32_t v) { lastIndex = i; uSet = v; return 0; }
uint64_t u64Set = 0;
int u64Setter(Device*, uint64_t v) { u64Set = v; return 0; }
uint64_t u64Get(Device*) { return 18446744073709551615ull; }

// By-pointer kinds; getMin and getMax may share one result buffer.
kx_freq sharedFreq{};
kx_freq fqValue{1000, 0};
const kx_freq* fqGet(Device*) { return &fqValue; }
// This getter and fqMaxShared fill the same buffer, so the second call overwrites the result of
// the first. A handler that keeps the pointer instead of copying the value ends up with two equal
// limits.
const kx_freq* fqMinShared(Device*) { sharedFreq = {10, 0}; return &sharedFreq; }
const kx_freq* fqMaxShared(Device*) { sharedFreq = {20, 0}; return &sharedFreq; }
// Together with fqMax5 this gives crossed limits, lower 10 above upper 5, which make the clamping
// order visible.
const kx_freq* fqMin10(Device*) { static kx_freq f{10, 0}; return &f; }
const kx_freq* fqMax5(Device*) { static kx_freq f{5, 0}; return &f; }
const kx_freq* fqNone(Device*) { return nullptr; }
kx_freq fqSet{};
int fqSetter(Device*, const kx_freq* v) { fqSet = *v; ++calls.set; return 0; }

kx_time tSet = 0.0;
const kx_time* tNone(Device*) { return nullptr; }
const kx_time* tMax(Device*) { static kx_time t = 2.0; return &t; }
int tSetter(Device*, const kx_time* v) { tSet = *v; ++calls.set; return 0; }

kx_pow pSet = 0.0f;
const kx_pow* pGet(Device*) { static kx_pow p = -10.0f; return &p; }
const kx_pow* pMin(Device*) { static kx_pow p = -120.0f; return &p; }
const kx_pow* pMax(Device*) { static kx_pow p = 20.0f; return &p; }
int pSetter(Device*, const kx_pow* v) { pSet = *v; return 0; }

kx_angle aSet = 0.0;
const kx_angle* aMin(Device*) { static kx_angle a = -3.0; return &a; }
int aSetter(Device*, const kx_angle* v) { aSet = *v; return 0; }

bool boolState = true;
int onCalls = 0, offCalls = 0, isCalls = 0;
bool isOn(Device*) { ++isCalls; return boolState; }
int turnOn(Device*) { ++onCalls; return 0; }
int turnOff(Device*) { ++offCalls; return 0; }
bool isOnIdx(Device*, int32_t i) { lastIndex = i; return false; }
int onIdx(Device*, int32_t i) { lastIndex = i; ++onCalls; return 0; }
int offIdx(Device*, int32_t i) { lastIndex = i; ++offCalls; return 0; }

std::string textSet;
int32_t textLen = -1;
// The length 13 counts the two quotes but not the terminator that strcpy also writes.
int getTextOk(Device*, char* buffer, int32_t* len) { std::strcpy(buffer, "Hello \"world\""); *len = 13; return 0; }
// Fails without touching buffer or length, so any answer text after it must come from the handler.
int getTextFail(Device*, char*, int32_t*) { return -200; }
// Copies exactly len characters instead of stopping at a terminator, so a wrong length shows in
// textSet.
int setText(Device*, const char* text, int32_t len) { textSet.assign(text, static_cast<size_t>(len)); textLen = len; return 0; }

// The result may only be compared, not called, since its type does not match the function behind
// it. Handlers must recognise this form of "not installed" as well as nullptr and the typed
// kx_sentinelOf.
template <class F>
F untyped()
{
    // The untyped sentinel cast to a slot type, as older callers pass "none".
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(&Device_unregisteredFunction));
}

// Receives what a handler writes. A fresh Out has the undefined-header status and an empty answer,
// so an unchanged Out means that the handler did nothing.
struct Out {
    int32_t status = SCPI_ERR_UNDEFINED_HEADER;
    char answer[64] = {};
    int32_t len = 0;
};

// Resets the call counters, the double fakes, listing mode and the buffer-full flag. Values such
// as lastIndex, uSet or textSet keep what an earlier test left, so a test should not rely on their
// start value.
struct NodeTest : ::testing::Test {
    void SetUp() override
    {
        calls = {};
        scpiListMode = 0;
        scpi_analyse_setCbufFull(0);
        dValue = 3.5; dMin = -1e300; dMax = 20.0; dSet = 0.0; dSetResult = 0;
        onCalls = offCalls = isCalls = 0;
    }
};

// Expands to the seven arguments the handlers share. `o` must be a plain variable, because it is
// evaluated several times and sizeof needs the array itself.
#define ARGS(o, state, text) &(o).status, state, text, (o).answer, static_cast<int32_t>(sizeof (o).answer), &(o).len, kDevice

// Runs the double handler with a private writable copy of params. A null params is passed on as
// null, because the handlers treat "no parameter" and "empty parameter" differently in some cases.
void dbl(Out& o, int32_t state, const char* params, scpi_get<double> get = dGet, scpi_get<double> mn = dGetMin,
         scpi_get<double> mx = dGetMax, scpi_set<double> set = dSetter)
{
    std::string text = params != nullptr ? params : "";
    scpi_node_double(ARGS(o, state, params != nullptr ? text.data() : nullptr), get, mn, mx, set);
}

// ---- Numeric queries ------------------------------------------------------------------

TEST_F(NodeTest, NumericQueries)
{
    // A query accepts no parameter, MIN or MAX. A lone "5" leaves the status as it was on entry,
    // while two parameters are reported as not allowed.
    struct Case {
        const char* params;
        bool getInstalled, minInstalled;
        int32_t status;
        const char* answer;
    } cases[] = {
        {nullptr, true, true, 0, "3.500000000"},
        {"", true, true, 0, "3.500000000"},
        {"MAX", true, true, 0, "20.000000000"},
        {"maximum ", true, true, 0, "20.000000000"},
        {nullptr, false, true, SCPI_ERR_UNDEFINED_HEADER, ""},
        {"MIN", true, false, SCPI_ERR_UNDEFINED_HEADER, ""},
        {"5", true, true, SCPI_ERR_UNDEFINED_HEADER, ""},
        {"MIN,MAX", true, true, SCPI_ERR_PARAM_NOT_ALLOWED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params != nullptr ? c.params : "(none)");
        Out o;
        // A missing operation is given in two forms here, nullptr for the getter and the sentinel
        // for getMin. Both must give the same result.
        dbl(o, SCPI_MATCH_QUERY, c.params, c.getInstalled ? dGet : nullptr,
            c.minInstalled ? dGetMin : kx_sentinelOf(&dGetMin));
        EXPECT_EQ(o.status, c.status);
        EXPECT_STREQ(o.answer, c.answer);
        EXPECT_EQ(o.len, static_cast<int32_t>(std::strlen(c.answer)));
    }
}

TEST_F(NodeTest, QueryPutsBackTheEntryStatus)
{
    // Whatever the caller had set, not a fixed -113.
    for (const char* params : {"5", "MIN"}) {
        SCOPED_TRACE(params);
        std::string text = params;
        // A value none of the handlers would produce, so finding it again proves that the entry
        // status was restored and not replaced by a constant.
        int32_t status = 12345;
        char answer[32] = {};
        int32_t len = 0;
        scpi_node_double(&status, SCPI_MATCH_QUERY, text.data(), answer, 32, &len, kDevice, dGet, nullptr,
                         dGetMax, dSetter);
        EXPECT_EQ(status, 12345);
        EXPECT_EQ(len, 0);
    }
}

TEST_F(NodeTest, QueryOfEveryNumericKindFormats)
{
    Out o;
    char none[] = "";
    scpi_node_freq(ARGS(o, SCPI_MATCH_QUERY, none), fqGet, nullptr, nullptr, nullptr);
    EXPECT_STREQ(o.answer, "1000.00000000000000000000");
    Out f;
    scpi_node_freq(ARGS(f, SCPI_MATCH_QUERY, none), fqNone, nullptr, nullptr, nullptr);
    EXPECT_EQ(f.status, SCPI_ERR_QUERY);
    EXPECT_EQ(f.len, 0);
    // The kinds differ when the getter returns null: a frequency gives SCPI_ERR_QUERY and no
    // answer, a time answers "0.0".
    Out t;
    scpi_node_time(ARGS(t, SCPI_MATCH_QUERY, none), tNone, nullptr, nullptr, nullptr);
    EXPECT_STREQ(t.answer, "0.0");
    Out i;
    scpi_node_int(ARGS(i, SCPI_MATCH_QUERY, none), iGet, nullptr, nullptr, nullptr);
    EXPECT_STREQ(i.answer, "-7");
    Out u;
    // The largest 64-bit value would come out wrong if it passed through a signed type or a
    // double.
    scpi_node_uint64(ARGS(u, SCPI_MATCH_QUERY, none), u64Get, nullptr, nullptr, nullptr);
    EXPECT_STREQ(u.answer, "18446744073709551615");
    Out x;
    scpi_node_index_uint32(ARGS(x, SCPI_MATCH_QUERY, none), 4, uGetIdx, nullptr, nullptr, nullptr);
    EXPECT_STREQ(x.answer, "7");
    EXPECT_EQ(lastIndex, 4);
    Out small;
    // "3.500000000" needs 11 characters and a terminator. With room for 4 the handler reports
    // SCPI_ERR_QUERY and length 0 instead of a shortened number.
    char tiny[4];
    int32_t len = 0;
    int32_t status = -113;
    scpi_node_double(&status, SCPI_MATCH_QUERY, none, tiny, 4, &len, kDevice, dGet, nullptr, nullptr, nullptr);
    EXPECT_EQ(status, SCPI_ERR_QUERY);
    EXPECT_EQ(len, 0);
}

// ---- Numeric settings -------------------------------------------------------------------

TEST_F(NodeTest, NumericSettings)
{
    // Out-of-range numbers are clamped and accepted, so 1000 becomes 20 with status 0. The
    // buffer-full flag matters only for a blank parameter: " " then gives the overflow error,
    // while a null parameter still counts as missing.
    struct Case {
        const char* params;
        bool cbufFull;
        int32_t status;
        int setCalls;
        double value;
    } cases[] = {
        {"1000", false, 0, 1, 20.0},          // clamped to the upper limit, not refused
        {"-1000", false, 0, 1, -100.0},       // and to the lower one
        {"7.25", false, 0, 1, 7.25},
        {"MIN", false, 0, 1, -100.0},
        {"max", false, 0, 1, 20.0},
        {nullptr, false, SCPI_ERR_MISSING_PARAM, 0, 0.0},
        {"  ", false, SCPI_ERR_MISSING_PARAM, 0, 0.0},
        {" ", true, SCPI_ERR_QUEUE_OVERFLOW, 0, 0.0},
        {nullptr, true, SCPI_ERR_MISSING_PARAM, 0, 0.0},
        {"1,2", false, SCPI_ERR_PARAM_NOT_ALLOWED, 0, 0.0},
        {"abc", false, SCPI_ERR_ILLEGAL_PARAM, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params != nullptr ? c.params : "(none)");
        calls = {};
        // Back to 0 for each row, so a refused parameter can be checked by dSet staying 0.
        dSet = 0.0;
        dMin = -100.0;
        scpi_analyse_setCbufFull(c.cbufFull ? 1 : 0);
        Out o;
        dbl(o, SCPI_MATCH_END, c.params);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(calls.set, c.setCalls);
        EXPECT_DOUBLE_EQ(dSet, c.value);
        EXPECT_EQ(o.len, 0);
    }
    // The flag is global and would otherwise affect whatever runs next.
    scpi_analyse_setCbufFull(0);
}

TEST_F(NodeTest, SetterResultIsTheStatusAndMissingSetterLeaves113)
{
    dSetResult = -222;
    Out o;
    dbl(o, SCPI_MATCH_END, "5");
    EXPECT_EQ(o.status, -222);

    Out missing;
    dbl(missing, SCPI_MATCH_END, "5", dGet, dGetMin, dGetMax, kx_sentinelOf(&dSetter));
    EXPECT_EQ(missing.status, SCPI_ERR_UNDEFINED_HEADER);
    Out untypedMissing;
    dbl(untypedMissing, SCPI_MATCH_END, "5", dGet, dGetMin, dGetMax, untyped<scpi_set<double>>());
    EXPECT_EQ(untypedMissing.status, SCPI_ERR_UNDEFINED_HEADER);
    // The two calls without a setter give up before asking for limits, so getMin has run only
    // once, for the first call.
    EXPECT_EQ(calls.min, 1);  // only the first call read its limits
    Out other;
    dbl(other, 3, "5");  // neither query nor setting
    EXPECT_EQ(other.status, SCPI_ERR_UNDEFINED_HEADER);
}

// Without a usable lower limit, "MIN" is treated as ordinary parameter text and fails in the
// number converter. The error depends on the kind: illegal parameter for double, invalid suffix
// for frequency and time.
TEST_F(NodeTest, MinWithoutLimitOperationGoesToTheConverter)
{
    Out d;
    dbl(d, SCPI_MATCH_END, "MIN", dGet, nullptr, dGetMax, dSetter);
    EXPECT_EQ(d.status, SCPI_ERR_ILLEGAL_PARAM);
    Out f;
    char min[] = "MIN";
    scpi_node_freq(ARGS(f, SCPI_MATCH_END, min), fqGet, nullptr, nullptr, fqSetter);
    EXPECT_EQ(f.status, SCPI_ERR_INVALID_SUFFIX);
    Out t;  // a getMin that gives NULL is no lower limit
    char min2[] = "MIN";
    scpi_node_time(ARGS(t, SCPI_MATCH_END, min2), nullptr, tNone, tMax, tSetter);
    EXPECT_EQ(t.status, SCPI_ERR_INVALID_SUFFIX);
    // With no lower limit, only the upper limit of 2.0 is checked, so -5 goes through unchanged.
    Out t2;
    char neg[] = "-5";
    scpi_node_time(ARGS(t2, SCPI_MATCH_END, neg), nullptr, tNone, tMax, tSetter);
    EXPECT_EQ(t2.status, 0);
    EXPECT_DOUBLE_EQ(tSet, -5.0);
}

// Crossed limits are the only way to tell the two orders apart. With the lower limit below the
// upper one, both orders give the same value.
TEST_F(NodeTest, TheTwoClampingOrders)
{
    // Lower limit 10 above upper limit 5.
    dMin = 10.0;
    dMax = 5.0;
    Out d;
    dbl(d, SCPI_MATCH_END, "7");
    EXPECT_DOUBLE_EQ(dSet, 5.0);  // raised to 10, then lowered to 5

    Out f;
    char seven[] = "7 Hz";
    scpi_node_freq(ARGS(f, SCPI_MATCH_END, seven), fqGet, fqMin10, fqMax5, fqSetter);
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(fqSet.integer, 10);  // below the lower limit: the upper one is not looked at
}

TEST_F(NodeTest, ClampingOrderOfTimeAndLevel)
{
    // Time clamps like the by-value kinds (upper limit last), levels like frequencies.
    static kx_time tLo = 10.0, tHi = 5.0;
    static kx_pow pLo = 10.0f, pHi = 5.0f;
    // The lambdas must convert to plain function pointers, so they cannot capture. That is why the
    // limits above are static.
    auto tMin = [](Device*) -> const kx_time* { return &tLo; };
    auto tMaxLow = [](Device*) -> const kx_time* { return &tHi; };
    auto pMinHigh = [](Device*) -> const kx_pow* { return &pLo; };
    auto pMaxLow = [](Device*) -> const kx_pow* { return &pHi; };
    Out t;
    char seven[] = "7";
    scpi_node_time(ARGS(t, SCPI_MATCH_END, seven), nullptr, tMin, tMaxLow, tSetter);
    EXPECT_EQ(t.status, 0);
    // 7 is raised to 10 and then lowered to 5, as the upper limit is applied last. The level below
    // stops at 10, because the lower limit already applied.
    EXPECT_DOUBLE_EQ(tSet, 5.0);
    Out p;
    char sevenDbm[] = "7 dBm";
    scpi_node_pow(ARGS(p, SCPI_MATCH_END, sevenDbm), 0, pGet, pMinHigh, pMaxLow, pSetter);
    EXPECT_EQ(p.status, 0);
    EXPECT_FLOAT_EQ(pSet, 10.0f);
}

TEST_F(NodeTest, UnsignedLimitsCompareUnsigned)
{
    // Limits above 2^31 would reverse under a signed comparison.
    auto uMin = [](Device*) -> uint32_t { return 3000000000u; };
    auto uMax = [](Device*) -> uint32_t { return 4000000000u; };
    // The row "1" detects a signed comparison. Read as signed 32-bit numbers the limits are
    // -1294967296 and -294967296, so 1 would lie above both and be lowered to 4000000000 instead
    // of raised to 3000000000.
    struct Case {
        const char* params;
        uint32_t passed;
    } cases[] = {{"3500000000", 3500000000u}, {"1", 3000000000u}, {"4294967295", 4000000000u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        std::string text = c.params;
        Out o;
        scpi_node_uint32(ARGS(o, SCPI_MATCH_END, text.data()), nullptr, uMin, uMax, uSetter);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(uSet, c.passed);
    }
}

TEST_F(NodeTest, ByPointerGetterWithoutValue)
{
    // A level without value answers "0", an angle gives -400 without answer.
    auto pNone = [](Device*) -> const kx_pow* { return nullptr; };
    auto aNone = [](Device*) -> const kx_angle* { return nullptr; };
    Out p;
    scpi_node_pow(ARGS(p, SCPI_MATCH_QUERY, nullptr), 0, pNone, nullptr, nullptr, nullptr);
    EXPECT_EQ(p.status, 0);
    EXPECT_STREQ(p.answer, "0");
    Out a;
    scpi_node_angle(ARGS(a, SCPI_MATCH_QUERY, nullptr), aNone, nullptr, nullptr, nullptr);
    EXPECT_EQ(a.status, SCPI_ERR_QUERY);
    EXPECT_EQ(a.len, 0);
}

TEST_F(NodeTest, LimitsAreCopiedOutOfASharedBuffer)
{
    // If the handler kept the two pointers, both would show the value written last. With getMax
    // called second, "5" would then become 20 instead of 10, and "MIN" would give 20 as well.
    struct Case {
        const char* params;
        int64_t hz;
    } cases[] = {{"5", 10}, {"25", 20}, {"15", 15}, {"MIN", 10}, {"MAX", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        std::string text = c.params;
        Out o;
        scpi_node_freq(ARGS(o, SCPI_MATCH_END, text.data()), fqGet, fqMinShared, fqMaxShared, fqSetter);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(fqSet.integer, c.hz);
    }
}

// With no limit operations installed, the range of the value type applies. An unsigned kind turns
// -5 into 0 without an error, while the signed kinds keep it.
TEST_F(NodeTest, DefaultLimitsOfTheValueTypes)
{
    Out f;
    char big[] = "1e30";
    scpi_node_float(ARGS(f, SCPI_MATCH_END, big), nullptr, nullptr, nullptr, fSetter);
    EXPECT_EQ(f.status, 0);
    EXPECT_FLOAT_EQ(fSet, 1e30f);
    Out u;
    char neg[] = "-5";
    scpi_node_uint32(ARGS(u, SCPI_MATCH_END, neg), nullptr, nullptr, nullptr, uSetter);
    EXPECT_EQ(uSet, 0u);
    Out i;
    char neg2[] = "-5";
    scpi_node_int(ARGS(i, SCPI_MATCH_END, neg2), nullptr, nullptr, nullptr, iSetter);
    EXPECT_EQ(iSet, -5);
    Out i32;
    // The lowest 32-bit value is a boundary case: it must arrive unchanged, although its positive
    // counterpart does not fit the type.
    char neg3[] = "-2147483648";
    scpi_node_int32(ARGS(i32, SCPI_MATCH_END, neg3), nullptr, nullptr, nullptr, iSetter);
    EXPECT_EQ(iSet, INT32_MIN);
    Out u64;
    char huge[] = "18446744073709551615";
    scpi_node_uint64(ARGS(u64, SCPI_MATCH_END, huge), nullptr, nullptr, nullptr, u64Setter);
    EXPECT_EQ(u64Set, UINT64_MAX);
}

TEST_F(NodeTest, IndexVariantsPassTheIndex)
{
    Out d;
    char v[] = "2.5";
    scpi_node_index_double(ARGS(d, SCPI_MATCH_END, v), 3, dGetIdx, nullptr, nullptr, dSetIdx);
    EXPECT_EQ(lastIndex, 3);
    EXPECT_DOUBLE_EQ(dSet, 2.5);
    Out f;
    char v2[] = "0.1";
    scpi_node_index_float(ARGS(f, SCPI_MATCH_END, v2), 5, fGetIdx, nullptr, nullptr, fSetIdx);
    EXPECT_EQ(lastIndex, 5);
    EXPECT_FLOAT_EQ(fSet, 0.1f);
    Out u;
    char v3[] = "9";
    // The largest int32_t index reaches the operation unchanged, so checking the index range is
    // left to the operation.
    scpi_node_index_uint32(ARGS(u, SCPI_MATCH_END, v3), 2147483647, uGetIdx, nullptr, nullptr, uSetIdx);
    EXPECT_EQ(lastIndex, 2147483647);
    EXPECT_EQ(uSet, 9u);
}

TEST_F(NodeTest, UnitKindsPowAndAngle)
{
    Out d;
    // The suffix is converted through the unit table passed in: 2 kHz reaches the setter as 2000.
    char khz[] = "2 kHz";
    scpi_node_dblunit(ARGS(d, SCPI_MATCH_END, khz), &unitFrequency, nullptr, nullptr, nullptr, dSetter);
    EXPECT_EQ(d.status, 0);
    EXPECT_DOUBLE_EQ(dSet, 2000.0);

    // A level above the upper limit is lowered to it.
    Out p;
    char high[] = "30";
    scpi_node_pow(ARGS(p, SCPI_MATCH_END, high), 8, pGet, pMin, pMax, pSetter);
    EXPECT_EQ(p.status, 0);
    EXPECT_FLOAT_EQ(pSet, 20.0f);
    // Without suffix: the user unit, or dBm with flags 8 (front panel).
    unitPower.current = nullptr;
    char dbw[] = "dBW";
    // Makes dBW the user unit. The choice is held in the global unitPower, so it also affects
    // later levels without a suffix until it is cleared again.
    ASSERT_EQ(scpi_unit_setPowerUnit(dbw), 0);
    Out user;
    char minus10[] = "-10";
    scpi_node_pow(ARGS(user, SCPI_MATCH_END, minus10), 0, pGet, pMin, pMax, pSetter);
    // -10 dBW is -10 + 30 = 20 dBm, just at the upper limit. Had the text been taken as dBm, the
    // setter would have received -10.
    EXPECT_FLOAT_EQ(pSet, 20.0f);
    Out panel;
    char minus10b[] = "-10";
    scpi_node_pow(ARGS(panel, SCPI_MATCH_END, minus10b), 8, pGet, pMin, pMax, pSetter);
    // Flags 8 override the user unit: the same text is now read as dBm and arrives as -10.
    EXPECT_FLOAT_EQ(pSet, -10.0f);
    unitPower.current = nullptr;

    // Angles are not clamped; MIN takes the value getMin points to.
    Out a;
    char big[] = "100";
    // aMin serves as both limits here, so any clamping would turn 100 into -3.
    scpi_node_angle(ARGS(a, SCPI_MATCH_END, big), nullptr, aMin, aMin, aSetter);
    EXPECT_DOUBLE_EQ(aSet, 100.0);
    Out m;
    char mn[] = "MIN";
    scpi_node_angle(ARGS(m, SCPI_MATCH_END, mn), nullptr, aMin, nullptr, aSetter);
    EXPECT_DOUBLE_EQ(aSet, -3.0);
}

// ---- Boolean and string kinds ---------------------------------------------------------------

TEST_F(NodeTest, BooleanParameters)
{
    // Numbers behave as if rounded to the nearest integer, with nonzero meaning ON: 0.5 switches
    // on, 0.4 switches off, and -1 counts as ON. A longer word such as "ONN" is refused and calls
    // neither operation.
    struct Case {
        const char* params;
        int32_t status;
        int on, off;
    } cases[] = {
        {"ON", 0, 1, 0},  {"on", 0, 1, 0},  {"1", 0, 1, 0},   {"2", 0, 1, 0},  {"0.5", 0, 1, 0},
        {"-1", 0, 1, 0},  {"OFF", 0, 0, 1}, {"off", 0, 0, 1}, {"0", 0, 0, 1},  {"0.4", 0, 0, 1},
        {"ONN", SCPI_ERR_ILLEGAL_PARAM, 0, 0}, {nullptr, SCPI_ERR_MISSING_PARAM, 0, 0},
        {"1,0", SCPI_ERR_PARAM_NOT_ALLOWED, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params != nullptr ? c.params : "(none)");
        onCalls = offCalls = 0;
        std::string text = c.params != nullptr ? c.params : "";
        Out o;
        scpi_node_bool(ARGS(o, SCPI_MATCH_END, c.params != nullptr ? text.data() : nullptr), isOn, turnOn, turnOff);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(onCalls, c.on);
        EXPECT_EQ(offCalls, c.off);
    }
}

TEST_F(NodeTest, BooleanQueriesAndMissingOperations)
{
    Out q;
    scpi_node_bool(ARGS(q, SCPI_MATCH_QUERY, nullptr), isOn, turnOn, turnOff);
    EXPECT_STREQ(q.answer, "1");
    EXPECT_EQ(q.status, 0);

    // The count of 2 below is one call from the first query and one from this one: the state is
    // read even though the answer is then withheld.
    Out withParam;
    char one[] = "1";
    scpi_node_bool(ARGS(withParam, SCPI_MATCH_QUERY, one), isOn, turnOn, turnOff);
    EXPECT_EQ(isCalls, 2);  // is runs before the parameter check
    EXPECT_EQ(withParam.status, SCPI_ERR_PARAM_NOT_ALLOWED);
    EXPECT_EQ(withParam.len, 0);

    // A setting needs both switch operations. With turnOff missing even "ON" is refused, and
    // turnOn is not called.
    Out readOnly;
    char on[] = "ON";
    scpi_node_bool(ARGS(readOnly, SCPI_MATCH_END, on), isOn, turnOn, nullptr);
    EXPECT_EQ(readOnly.status, SCPI_ERR_UNDEFINED_HEADER);
    EXPECT_EQ(onCalls, 0);

    Out idx;
    char off[] = "OFF";
    scpi_node_index_bool(ARGS(idx, SCPI_MATCH_END, off), 6, isOnIdx, onIdx, offIdx);
    EXPECT_EQ(offCalls, 1);
    EXPECT_EQ(lastIndex, 6);
    Out idxQ;
    scpi_node_index_bool(ARGS(idxQ, SCPI_MATCH_QUERY, nullptr), 2, isOnIdx, onIdx, offIdx);
    EXPECT_STREQ(idxQ.answer, "0");
}

TEST_F(NodeTest, StringKind)
{
    // Leading blanks and tabs are skipped and the text ends at the newline, but trailing blanks
    // and quotes are passed on. "   " reaches the setter as an empty text of length 0, whereas a
    // parameter of zero length counts as missing.
    struct Case {
        const char* params;
        int32_t status;
        const char* passed;
    } cases[] = {
        {"   ABC", 0, "ABC"},
        {"\"A B\"", 0, "\"A B\""},
        {"\tX Y  \nrest", 0, "X Y  "},
        {"   ", 0, ""},
        {"", SCPI_ERR_MISSING_PARAM, nullptr},
        {nullptr, SCPI_ERR_MISSING_PARAM, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params != nullptr ? c.params : "(none)");
        textSet = "untouched";
        // -1 cannot be a real length, so finding it after the call means that the setter did not
        // run.
        textLen = -1;
        std::string text = c.params != nullptr ? c.params : "";
        Out o;
        scpi_node_string(ARGS(o, SCPI_MATCH_END, c.params != nullptr ? text.data() : nullptr), getTextOk, setText);
        EXPECT_EQ(o.status, c.status);
        if (c.passed != nullptr) {
            EXPECT_EQ(textSet, c.passed);
            EXPECT_EQ(textLen, static_cast<int32_t>(std::strlen(c.passed)));
        } else {
            EXPECT_EQ(textLen, -1);
        }
    }
    Out q;
    scpi_node_string(ARGS(q, SCPI_MATCH_QUERY, nullptr), getTextOk, setText);
    EXPECT_STREQ(q.answer, "Hello \"world\"");
    // A failing getter is not reported as an error: the answer becomes "none" and the status 0. A
    // getter that is not installed leaves the undefined-header status.
    Out fail;
    scpi_node_string(ARGS(fail, SCPI_MATCH_QUERY, nullptr), getTextFail, setText);
    EXPECT_STREQ(fail.answer, "none");
    EXPECT_EQ(fail.status, 0);
    Out missing;
    scpi_node_string(ARGS(missing, SCPI_MATCH_QUERY, nullptr), nullptr, setText);
    EXPECT_EQ(missing.status, SCPI_ERR_UNDEFINED_HEADER);
}

// ---- Listing mode and the enum helpers -----------------------------------------------------------

TEST_F(NodeTest, ListingModeMarksOnlyLeavesWithoutOperations)
{
    // In listing mode the handlers run no operations. They only mark currentNode, the tree node
    // created by the latest processNode call.
    scpiListMode = 1;
    static const char kA[] = "A";
    static const char kB[] = "B";
    processNode(kA);
    scpi_listNode* a = currentNode;
    Out o;
    char v[] = "5";
    // getMax alone is installed, and one operation out of four is enough for the leaf to count as
    // supported.
    dbl(o, SCPI_MATCH_END, v, nullptr, nullptr, dGetMax, nullptr);
    EXPECT_EQ(a->supported, 1);
    EXPECT_EQ(a->finished, 0);
    processNode(kB);
    scpi_listNode* b = currentNode;
    // All three operations are missing, each in a different form: typed sentinel, nullptr and
    // untyped sentinel. Only then is the leaf marked finished and not supported.
    scpi_node_bool(ARGS(o, SCPI_MATCH_END, v), kx_sentinelOf(&isOn), nullptr, untyped<scpi_do>());
    EXPECT_EQ(b->supported, 0);
    EXPECT_EQ(b->finished, 1);
    EXPECT_EQ(calls.max, 0);
    EXPECT_EQ(calls.set, 0);
    EXPECT_EQ(o.status, SCPI_ERR_UNDEFINED_HEADER);
    // The tree and the mode are global, so both are cleared before the test ends.
    removeNode(root);
    scpiListMode = 0;
}

TEST_F(NodeTest, EnumHelpersUseTheParserDevice)
{
    // The enum helpers have no device argument and take it from the global parser context, which
    // therefore has to be set before an installed operation is called.
    scpi_parser_context context{};
    context.device = kDevice;
    parser = &context;
    calls = {};
    EXPECT_EQ(scpi_setEnumElement(nullptr), SCPI_ERR_UNDEFINED_HEADER);
    EXPECT_EQ(scpi_setEnumElement(kx_sentinelOf(&turnOn)), SCPI_ERR_UNDEFINED_HEADER);
    EXPECT_FALSE(scpi_isEnumElement(nullptr));
    EXPECT_FALSE(scpi_isEnumElement(untyped<scpi_is>()));
    onCalls = 0;
    EXPECT_EQ(scpi_setEnumElement(turnOn), 0);
    EXPECT_EQ(onCalls, 1);
    boolState = true;
    EXPECT_TRUE(scpi_isEnumElement(isOn));
    // The context is a local variable, so the global pointer must be cleared before it goes out of
    // scope.
    parser = nullptr;
}

TEST_F(NodeTest, OperationsGetTheDeviceRecord)
{
    Out o;
    dbl(o, SCPI_MATCH_QUERY, nullptr);
    dbl(o, SCPI_MATCH_END, "1");
    // One entry comes from the query and one from the setting. The setting also reads both limits,
    // but dGetMin and dGetMax do not record the device.
    ASSERT_EQ(calls.devices.size(), 2u);
    EXPECT_EQ(calls.devices[0], kDevice);
    EXPECT_EQ(calls.devices[1], kDevice);
}

}  // namespace
