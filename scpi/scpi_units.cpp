/*
 * Cuts a unit suffix off the end of a number's text, looks it up in a table, and converts power
 * values between dBm and the units of the power table. A text without a suffix falls back to the
 * table's current row or to row 0. Selecting a power unit stores a pointer to one of the constant
 * rows in unitPower.current, and the conversion out of dBm reads that row back on each call. The
 * conversion into dBm takes its unit from the arguments and ignores the selection.
 */
#include "scpi/scpi_units.h"

#include <cmath>
#include <cstring>

#include "scpi/scpi_codes.h"

namespace {

constexpr double kDbVoltOffset = 13.0102999566398;    // 10 log10(20): dBm of 1 V in 50 ohm
constexpr double kDbAmpereOffset = 46.9897000433602;  // 10 log10(50000): dBm of 1 A in 50 ohm

constexpr scpi_unit kFrequencyRows[] = {
    {"Hz", SCPI_UNIT_LINEAR, 0},  {"kHz", SCPI_UNIT_LINEAR, 3}, {"MHz", SCPI_UNIT_LINEAR, 6},
    {"MH", SCPI_UNIT_LINEAR, 6},  {"MAHz", SCPI_UNIT_LINEAR, 6}, {"GHz", SCPI_UNIT_LINEAR, 9},
    {"GH", SCPI_UNIT_ALIAS, 0},   {"", SCPI_UNIT_END, 0},
};

// Row 0 makes dBmW the unit until another one is selected. The order matters for the aliases: dBm
// and DM must follow dBmW, and dB must follow dBW. Moved below dBuA, dB would resolve to dBuA.
constexpr scpi_unit kPowerRows[] = {
    {"dBmW", SCPI_UNIT_DBW, -3},  {"dBm", SCPI_UNIT_ALIAS, 0},   {"DM", SCPI_UNIT_ALIAS, 0},
    {"uW", SCPI_UNIT_LINEAR, -6}, {"mW", SCPI_UNIT_LINEAR, -3},  {"W", SCPI_UNIT_LINEAR, 0},
    {"uV", SCPI_UNIT_VOLT, -6},   {"mV", SCPI_UNIT_VOLT, -3},    {"V", SCPI_UNIT_VOLT, 0},
    {"uA", SCPI_UNIT_AMPERE, -6}, {"mA", SCPI_UNIT_AMPERE, -3},  {"A", SCPI_UNIT_AMPERE, 0},
    {"dBuW", SCPI_UNIT_DBW, -6},  {"dBW", SCPI_UNIT_DBW, 0},     {"dB", SCPI_UNIT_ALIAS, 0},
    {"dBuA", SCPI_UNIT_DBA, -6},  {"dBmA", SCPI_UNIT_DBA, -3},   {"dBA", SCPI_UNIT_DBA, 0},
    {"dBuV", SCPI_UNIT_DBV, -6},  {"dBmV", SCPI_UNIT_DBV, -3},   {"dBV", SCPI_UNIT_DBV, 0},
    {"", SCPI_UNIT_END, 0},
};

// The first row is a real unit with an empty name, not the end: loops must stop on the type. It is
// reached as row 0, when the text has no suffix.
constexpr scpi_unit kRatioRows[] = {
    {"", SCPI_UNIT_LINEAR, 0},
    {"PCT", SCPI_UNIT_LINEAR, -2},
    {"PPM", SCPI_UNIT_LINEAR, -6},
    {"", SCPI_UNIT_END, 0},
};

constexpr scpi_unit kTimeRows[] = {
    {"s", SCPI_UNIT_LINEAR, 0},    {"fs", SCPI_UNIT_LINEAR, -15}, {"ps", SCPI_UNIT_LINEAR, -12},
    {"ns", SCPI_UNIT_LINEAR, -9},  {"us", SCPI_UNIT_LINEAR, -6},  {"ms", SCPI_UNIT_LINEAR, -3},
    {"", SCPI_UNIT_END, 0},
};

constexpr scpi_unit kAngleRows[] = {
    {"rad", SCPI_UNIT_RAD, 0},
    {"deg", SCPI_UNIT_DEG, 0},
    {"", SCPI_UNIT_END, 0},
};

// ASCII only: the suffix rules must not change with the process locale.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isSuffixChar(char c) { return isLetter(c) || c == '.' || c == '/'; }

// The cast keeps bytes above 0x7F from turning negative and passing as blanks where char is
// signed.
bool isBlank(char c) { return static_cast<unsigned char>(c) < 0x21 && c != '\n'; }

const scpi_unit* baseRow(const scpi_unitTable* table, int32_t flags)
{
    if ((flags & SCPI_UNIT_FLAG_BASE) != 0) return &table->rows[0];
    // Relaxed order is enough because the pointer leads to constant rows, so no other data has to
    // become visible with it.
    const scpi_unit* current = table->current.load(std::memory_order_relaxed);
    return current != nullptr ? current : &table->rows[0];
}

// Length of the suffix at the end of text (after the trailing blanks are cut).
size_t cutTrailingBlanksAndMeasureSuffix(char* text)
{
    // Only trailing blanks are removed; "10 MHz  " becomes "10 MHz" and gives 3. A second call on
    // the same text finds the same length.
    size_t end = std::strlen(text);
    while (end > 0 && isBlank(text[end - 1])) text[--end] = '\0';
    size_t start = end;
    while (start > 0 && isSuffixChar(text[start - 1])) --start;
    return end - start;
}

}  // namespace

scpi_unitTable unitFrequency{nullptr, kFrequencyRows};
scpi_unitTable unitPower{nullptr, kPowerRows};
scpi_unitTable unitRatio{nullptr, kRatioRows};
scpi_unitTable unitTime{nullptr, kTimeRows};
scpi_unitTable unitAngle{nullptr, kAngleRows};

bool scpi_isSuffix(const char* a, const char* b)
{
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(*a) != lower(*b)) return false;
    }
    // At least one text has ended here, so this is true only if both have: "dB" against "dBm"
    // compares NUL with 'm'.
    return *a == *b;
}

bool scpi_isLinearSuffix(const scpi_unit* row)
{
    // Relies on LINEAR, VOLT and AMPERE being consecutive values, 1 to 3.
    return row != nullptr && row->type >= SCPI_UNIT_LINEAR && row->type <= SCPI_UNIT_AMPERE;
}

bool isLogUnit(uint8_t type) { return type >= SCPI_UNIT_DBW && type <= SCPI_UNIT_DBA; }

int32_t scpi_parseSuffix(char* text, const scpi_unitTable* table, int32_t flags,
                         const scpi_unit** row)
{
    const size_t suffixLen = cutTrailingBlanksAndMeasureSuffix(text);
    if (suffixLen == 0) {
        *row = baseRow(table, flags);
        return 0;
    }
    char* suffix = text + std::strlen(text) - suffixLen;
    const scpi_unit* found = nullptr;
    // Carries the row an alias stands for. For "10 DM" in the power table it still holds dBmW when
    // DM matches, and the text is left as "10 ".
    const scpi_unit* lastReal = nullptr;
    for (const scpi_unit* r = table->rows; r->type != SCPI_UNIT_END; ++r) {
        if (r->type != SCPI_UNIT_ALIAS) lastReal = r;
        if (std::strlen(r->name) == suffixLen && scpi_isSuffix(r->name, suffix)) {
            found = r->type == SCPI_UNIT_ALIAS ? lastReal : r;
            break;
        }
    }
    *suffix = '\0';  // the number stays, also when the suffix is unknown
    // *row is not written on this path, so a caller must check the status before using it.
    if (found == nullptr) return SCPI_ERR_INVALID_SUFFIX;
    *row = found;
    return 0;
}

int32_t scpi_getUnitExponent(char* text, int8_t* power, uint8_t* type, const scpi_unitTable* table,
                             int32_t flags)
{
    const scpi_unit* row = nullptr;
    const int32_t status = scpi_parseSuffix(text, table, flags, &row);
    if (status != 0) return status;
    if (power != nullptr) *power = row->power;
    if (type != nullptr) *type = row->type;
    return 0;
}

int32_t scpi_unit_setPowerUnit(char* text)
{
    // Tested before parsing, because the parser accepts a missing suffix and would hand back the
    // current row.
    if (text == nullptr || cutTrailingBlanksAndMeasureSuffix(text) == 0) {
        // No unit named: nothing to select, and saying so beats a silent success.
        return SCPI_ERR_ILLEGAL_PARAM;
    }
    const scpi_unit* row = nullptr;
    const int32_t status = scpi_parseSuffix(text, &unitPower, 0, &row);
    if (status != 0) return status;
    // The conversion out of dBm ignores the exponent of W, V and A rows, so a stored mV would
    // yield volts. Returning before the store keeps the old unit.
    if (scpi_isLinearSuffix(row) && row->power != 0) return SCPI_ERR_INVALID_SUFFIX;
    unitPower.current.store(row, std::memory_order_relaxed);
    return 0;
}

void scpi_unit_getPowerUnit(char* name, const scpi_unit** row)
{
    const scpi_unit* current = unitPower.current.load(std::memory_order_relaxed);
    if (current == nullptr) current = &unitPower.rows[0];
    if (name != nullptr) std::memcpy(name, current->name, sizeof current->name);
    if (row != nullptr) *row = current;
}

int32_t scpi_kx_pow_unit_dev2user(const kx_pow* dBm, float* user)
{
    const scpi_unit* row = nullptr;
    scpi_unit_getPowerUnit(nullptr, &row);
    const double p = *dBm;
    const double e = row->power;
    double v;
    switch (row->type) {
    // 30 dBm gives 10^0 = 1 W. Volt and ampere divide by 20 instead, as power grows with their
    // square.
    case SCPI_UNIT_LINEAR: v = std::pow(10.0, (p - 30.0) / 10.0); break;
    case SCPI_UNIT_VOLT: v = std::pow(10.0, (p - kDbVoltOffset) / 20.0); break;
    case SCPI_UNIT_AMPERE: v = std::pow(10.0, (p - kDbAmpereOffset) / 20.0); break;
    // dBmW passes through untouched, without rounding from subtracting and adding 30. For dBuW, 0
    // dBm gives 0 - 30 + 60 = 30.
    case SCPI_UNIT_DBW: v = row->power == -3 ? p : p - 30.0 - 10.0 * e; break;
    case SCPI_UNIT_DBV: v = p - kDbVoltOffset - 20.0 * e; break;
    case SCPI_UNIT_DBA: v = p - kDbAmpereOffset - 20.0 * e; break;
    default: v = p; break;
    }
    *user = static_cast<float>(v);
    // Tests the narrowed float, so a value that fits a double but not a float is reported too.
    return std::isfinite(*user) ? 0 : SCPI_ERR_DATA_OUT_OF_RANGE;
}

// The power argument counts only for the logarithmic types. A value in W, V or A must already be
// scaled to the base unit by the caller.
int32_t scpi_kx_powIndBm(const float* value, int8_t power, uint8_t type, double* dBm)
{
    const float v = *value;
    double result;
    switch (type) {
    case SCPI_UNIT_LINEAR: result = 10.0 * std::log10(static_cast<double>(v)) + 30.0; break;
    case SCPI_UNIT_VOLT: result = 20.0 * std::log10(static_cast<double>(v)) + kDbVoltOffset; break;
    case SCPI_UNIT_AMPERE: result = 20.0 * std::log10(static_cast<double>(v)) + kDbAmpereOffset; break;
    // The decade offsets are whole numbers: summed in single precision, dBmW
    // comes back unchanged.
    case SCPI_UNIT_DBW: result = v + static_cast<float>(10 * power + 30); break;
    // 60 dBmV: 60 + 20 * -3 = 0 dBV, which is about 13.01 dBm.
    case SCPI_UNIT_DBV: result = static_cast<double>(v + static_cast<float>(20 * power)) + kDbVoltOffset; break;
    case SCPI_UNIT_DBA: result = static_cast<double>(v + static_cast<float>(20 * power)) + kDbAmpereOffset; break;
    default: return SCPI_ERR_INVALID_SUFFIX;
    }
    // Catches zero and negative linear values, whose logarithm is minus infinity or NaN.
    if (!std::isfinite(result)) return SCPI_ERR_DATA_OUT_OF_RANGE;
    *dBm = result;
    return 0;
}
