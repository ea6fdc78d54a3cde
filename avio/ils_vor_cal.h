// The ILS/VOR calibration table: per modulator, per test setting, per
// frequency and per level, the prewarp that scales the level deltas and the
// corrections of the tone depths (the VOR also a bearing correction). Read from
// /korvane/dev/ils_vor_calibration.csv; looked up at the present frequency
// (no interpolation, the column at or below it) and board level (linear
// between the two bracketing powers, the nearest end outside them).
#pragma once

#include <cstdint>

#include "core/kxtypes.h"

inline constexpr int ILSVOR_CAL_FREQUENCIES = 5;
inline constexpr int ILSVOR_CAL_POWERS = 14;
inline constexpr const char* ILSVOR_CAL_FILE = "/korvane/dev/ils_vor_calibration.csv";

struct IlsVorCalCoord {
    int32_t frequencyIndex;
    int32_t frequencyIndex2;  // the same again
    int32_t lowerPower;
    int32_t upperPower;
};

template <int Quantities>
struct IlsVorCalSubTable {
    float powers[ILSVOR_CAL_POWERS];  // dBm, ascending
    int32_t powerCount;
    double values[ILSVOR_CAL_POWERS][ILSVOR_CAL_FREQUENCIES][Quantities];
};

template <int Quantities, int SubTables>
struct IlsVorCalSection {
    int64_t frequencies[ILSVOR_CAL_FREQUENCIES];  // Hz, ascending
    int32_t frequencyCount;                       // 0: empty
    IlsVorCalSubTable<Quantities> sub[SubTables];
    IlsVorCalSubTable<Quantities>* selected;
    IlsVorCalCoord coord;
    float power;  // the looked-up level
};

// VOR: prewarp, AM0 and AM1 corrections, bearing weight and phase; sub-tables
// for the test codes 1 to 3. ILS: prewarp, AM0 and AM1 corrections; sub-tables
// for the test kinds 0/1, 2, 3 and 4.
enum { ILSVOR_Q_PREWARP = 0, ILSVOR_Q_AM0, ILSVOR_Q_AM1, ILSVOR_Q_WEIGHT, ILSVOR_Q_PHASE };
using IlsVorCalVorSection = IlsVorCalSection<5, 3>;
using IlsVorCalIlsSection = IlsVorCalSection<3, 4>;

struct IlsVorCalTable {
    IlsVorCalVorSection vor;
    IlsVorCalIlsSection localizer;
    IlsVorCalIlsSection glideSlope;
    IlsVorCalIlsSection* selectedIls;
};

// 0; -100 no file or a non-empty line behind the table's end; -1 a cell that
// is no integer; -2 an unknown tag, a tag 0 before any tag, or more columns or
// power groups than the table holds; 1 a line longer than 1024 bytes. Fills in
// place; the loader empties the table first.
int ilsVorMod_Csv2Cal(IlsVorCalTable* table, const char* path);
// The three frequency counts to 0.
void ilsVorMod_calClear(IlsVorCalTable* table);
// Select the sub-table and find the coordinates: 0, or -200 for an empty
// section or sub-table. Section 1 localizer, 2 glide slope.
int ilsVorMod_calFindVor(IlsVorCalTable* table, const kx_freq* frequency, kx_pow power, int32_t testCode);
int ilsVorMod_calFindIls(IlsVorCalTable* table, const kx_freq* frequency, kx_pow power, int32_t section, int32_t kind);
int ilsVorMod_calSelectIlsModeAndTest(IlsVorCalTable* table, int32_t section, int32_t kind);
int ilsVorMod_calSelectVorTest(IlsVorCalTable* table, int32_t testCode);
// After a successful find.
double ilsVorMod_calGetVorPrew(const IlsVorCalTable* table);
double ilsVorMod_calGetVorAm0d(const IlsVorCalTable* table);
double ilsVorMod_calGetVorAm1d(const IlsVorCalTable* table);
double ilsVorMod_calGetVorEweight(const IlsVorCalTable* table);
double ilsVorMod_calGetVorEphase(const IlsVorCalTable* table);
double ilsVorMod_calGetIlsPrew(const IlsVorCalTable* table);
double ilsVorMod_calGetIlsAm0d(const IlsVorCalTable* table);
double ilsVorMod_calGetIlsAm1d(const IlsVorCalTable* table);
// (vb (P - Pa) + va (Pb - P)) / (Pb - Pa), or va when the powers or values agree.
double ilsVorMod_calInterpolate(double va, double vb, float pa, float pb, float p);
// The level range of a sub-table, or null when its section is empty.
const kx_pow* ilsVorMod_calGetVorPmin(IlsVorCalTable* table, int32_t testCode);
const kx_pow* ilsVorMod_calGetVorPmax(IlsVorCalTable* table, int32_t testCode);
const kx_pow* ilsVorMod_calGetIlsPmin(IlsVorCalTable* table, int32_t section, int32_t kind);
const kx_pow* ilsVorMod_calGetIlsPmax(IlsVorCalTable* table, int32_t section, int32_t kind);
