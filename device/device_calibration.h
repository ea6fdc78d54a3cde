// The device model's calibration operations: the record it embeds and the load
// of the unit's calibration file.
#pragma once

struct Device;
struct Calibration;

inline constexpr const char* DEVICE_CALIBRATION_FILE = "/korvane/dev/calibration.csv";
inline constexpr const char* DEVICE_CALIBRATION_CHECK_FILE = "/korvane/temp/calibration-check.csv";

// Device_getCalibration.
Calibration* deviceCalibration_get(Device* device);

// Device_loadCalibrationData: reads the calibration file into a scratch table,
// validates it, moves a point onto 10 MHz and sets the band flags from the output
// board's ALC bands; only then does it replace the table in use. The check file
// is written after every load and holds the table in use. 0, -200 when the file
// was refused or rejected (the table in use is kept), else the band query's status.
int deviceCalibration_load(Device* device);

// Whether the load would take the calibration file at path (a received file
// before it replaces the unit's): 0, or -200. Nothing in use changes.
int deviceCalibration_check(const char* path);
