// The calibration record of the MORV product family (phase-noise analysers) and
// its file reader. Nothing in this firmware reads the record; the reader is part
// of the calibration module's interface for other builds.
#pragma once

#include <cstdint>

struct Device;

inline constexpr int MORV_TABLE_SIZE = 2047;
inline constexpr int MORV_GAIN_PATHS = 3;  // paths 3 and higher share the third
inline constexpr int MORV_GAIN_TABLES = 7;

template <int Tables>
struct MorvTables {
    int32_t count;
    double table[Tables][MORV_TABLE_SIZE];
};

struct MorvGainCalibration {
    int32_t gainStages;
    int32_t paths;
    int32_t points;
    // Per path the stage rows in tables 0 to 5; in the single gain table the
    // gain frequencies in table 6.
    MorvTables<MORV_GAIN_TABLES> path[MORV_GAIN_PATHS];
};

struct MorvCalibration {
    int32_t creationDate;  // yyyymmdd, 0 when the file has none
    uint8_t valid;
    double singleCalibration;
    MorvTables<3> power;
    MorvTables<5> powerMulti[4];
    uint8_t powerMultiFormat;
    MorvTables<2> spectrumRf;
    MorvGainCalibration gain;
    MorvGainCalibration multiGain[3];
    uint8_t multiGainFormat;
    float dutSupply[2][6][5];
};

void CalibrationMORV_reset(MorvCalibration* cal);
void CalibrationMORV_init(MorvCalibration* cal);

// 0 at the end of the file; 1 when reading stopped before it (also when a table
// would have more than MORV_TABLE_SIZE points); -100 when it cannot be opened.
int Csvtables_MORV20G_Csv2Cal(Device* device, MorvCalibration* cal, const char* path);
// Reads the markers only (debug output). 0, 1 or -100.
int Csvtables_MORV_Csv2Cal(MorvCalibration* cal, const char* path);

// The marker of a line's first cell from its digits, 0 without digits, -1 when the
// line ends without ";", CR or LF (region too, when given).
int32_t extractRegion(const char* line, int32_t* region);
// Board 0 A, 1 B; range 0 10 MHz, 1 100 MHz, 2 1000 MHz.
int setSensitivity(Device* device, int board, int range, float value);
