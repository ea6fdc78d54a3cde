// Result codes of the command engine: 0 is success, failures are negative SCPI
// error numbers. The error queue turns them into their answer texts.
#pragma once

#include <cstdint>

constexpr int32_t SCPI_OK = 0;
constexpr int32_t SCPI_ERR_COMMAND = -100;
constexpr int32_t SCPI_ERR_PARAM_NOT_ALLOWED = -108;
constexpr int32_t SCPI_ERR_MISSING_PARAM = -109;
constexpr int32_t SCPI_ERR_UNDEFINED_HEADER = -113;
constexpr int32_t SCPI_ERR_INVALID_SUFFIX = -131;
constexpr int32_t SCPI_ERR_NOT_IMPLEMENTED = -190;
constexpr int32_t SCPI_ERR_NOT_IN_THIS_MODE = -191;
constexpr int32_t SCPI_ERR_EXECUTION = -200;
constexpr int32_t SCPI_ERR_SETTINGS_CONFLICT = -221;
constexpr int32_t SCPI_ERR_DATA_OUT_OF_RANGE = -222;
constexpr int32_t SCPI_ERR_TOO_MUCH_DATA = -223;
constexpr int32_t SCPI_ERR_ILLEGAL_PARAM = -224;
constexpr int32_t SCPI_ERR_LISTS_NOT_SAME_LENGTH = -226;
constexpr int32_t SCPI_ERR_INVALID_FORMAT = -232;
constexpr int32_t SCPI_ERR_HARDWARE = -240;
constexpr int32_t SCPI_ERR_HARDWARE_MISSING = -241;
constexpr int32_t SCPI_ERR_OUT_OF_MEMORY = -321;
constexpr int32_t SCPI_ERR_QUEUE_OVERFLOW = -350;
constexpr int32_t SCPI_ERR_TIMEOUT = -365;
constexpr int32_t SCPI_ERR_QUERY = -400;

// Measurement errors are execution errors with a detail number k (1 to 6) in
// bits 16 and up of the magnitude: -(k * 65536 + 200).
constexpr int32_t scpi_measurementError(int32_t k) { return -(k * 65536 + 200); }
constexpr int32_t SCPI_ERR_ATE_NO_MEASUREMENT = scpi_measurementError(1);
constexpr int32_t SCPI_ERR_ATE_NO_SIGNAL = scpi_measurementError(2);
constexpr int32_t SCPI_ERR_ATE_NO_BEAT = scpi_measurementError(3);
constexpr int32_t SCPI_ERR_ATE_LOCK_FAILED = scpi_measurementError(4);
constexpr int32_t SCPI_ERR_ATE_FAILED = scpi_measurementError(5);
constexpr int32_t SCPI_ERR_ATE_TIMEOUT = scpi_measurementError(6);
