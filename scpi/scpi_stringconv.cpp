// Parameter text to typed values. Every converter runs the exact decimal
// pipeline first, so no value passes through a binary float before its reader.
#include "scpi/scpi_stringconv.h"

#include <cstring>

#include "scpi/scpi_isparam.h"
#include "scpi/stringConv_utils.h"

namespace {

// Pi divided by 180. scpi_str2kx_angle multiplies a value in degrees by it, so 180 becomes about
// 3.14159.
constexpr double kRadPerDegree = 0.017453292519943295;

// Runs the pipeline and hands the fixed decimal string to read() on success.
template <typename Read>
int32_t convert(char* text, const scpi_unitTable* table, int32_t flags, Read read)
{
    char stdstr[SCPI_STDDECSTR_SIZE];
    // Starting values that read() receives if the pipeline leaves them alone: a linear unit with
    // exponent 0.
    uint8_t type = SCPI_UNIT_LINEAR;
    int8_t logExponent = 0;
    const int32_t status = scpi_str2stddecstr(text, stdstr, &type, table, &logExponent, flags);
    // An error returns before read() runs, so the caller's value keeps its old content.
    if (status != 0) return status;
    return read(stdstr, type, logExponent);
}

// For types without a unit table or flags. A null value still runs the whole conversion, which
// lets a caller check the text alone.
template <typename T, typename Reader>
int32_t convertPlain(char* text, T* value, Reader reader)
{
    return convert(text, nullptr, 0, [&](const char* s, uint8_t, int8_t) {
        if (value != nullptr) *value = reader(s);
        return 0;
    });
}

}  // namespace

int32_t scpi_str2int(char* text, int32_t* value) { return convertPlain(text, value, scpi_stdstr2int); }

int32_t scpi_str2uint(char* text, uint32_t* value) { return convertPlain(text, value, scpi_stdstr2uint); }

int32_t scpi_str2lint(char* text, int64_t* value) { return convertPlain(text, value, scpi_stdstr2lint); }

int32_t scpi_str2ulint(char* text, uint64_t* value) { return convertPlain(text, value, scpi_stdstr2ulint); }

int32_t scpi_str2double(char* text, double* value) { return scpi_str2double_unit(text, value, nullptr); }

int32_t scpi_str2double_unit(char* text, double* value, const scpi_unitTable* table)
{
    return convert(text, table, 0, [&](const char* s, uint8_t, int8_t) {
        if (value != nullptr) *value = scpi_stdstr2double(s);
        return 0;
    });
}

int32_t scpi_str2float(char* text, float* value) { return convertPlain(text, value, scpi_stdstr2float); }

int32_t scpi_str2ratio(char* text, double* value) { return scpi_str2double_unit(text, value, &unitRatio); }

// kx_time has to stay a plain double, since its pointer is handed on as a double pointer.
int32_t scpi_str2kx_time(char* text, kx_time* value) { return scpi_str2double_unit(text, value, &unitTime); }

int32_t scpi_str2kx_angle(char* text, kx_angle* value)
{
    // Tested ahead of the pipeline, so here a null value fails even for good text, and the text is
    // left unmodified.
    if (value == nullptr) return SCPI_ERR_EXECUTION;
    return convert(text, &unitAngle, 0, [&](const char* s, uint8_t type, int8_t) {
        double v = scpi_stdstr2double(s);
        // The result is in radians; a value of any other unit type passes unscaled.
        if (type == SCPI_UNIT_DEG) v *= kRadPerDegree;
        *value = v;
        return 0;
    });
}

int32_t scpi_str2kx_freq(char* text, kx_freq* value)
{
    return convert(text, &unitFrequency, 0, [&](const char* s, uint8_t, int8_t) {
        // The reader fills the kx_freq straight from the decimal string. Going through a double
        // here would limit the value to 53 significant bits.
        if (value != nullptr) scpi_stdfmtstr2kx_freq(s, value);
        return 0;
    });
}

int32_t scpi_str2kx_pow(char* text, kx_pow* value, int32_t flags)
{
    return convert(text, &unitPower, flags, [&](const char* s, uint8_t type, int8_t e) {
        const float v = scpi_stdfmtstr2kx_pow(s);
        double dBm = 0;
        // v is still in the unit of the text; type and exponent e tell the converter how to get
        // dBm from it. Its error is passed on before the value is written.
        const int32_t status = scpi_kx_powIndBm(&v, e, type, &dBm);
        if (status != 0) return status;
        if (value != nullptr) *value = static_cast<kx_pow>(dBm);
        return 0;
    });
}

int32_t scpi_str2bool(char* text, bool* value)
{
    // The words are tried first, because scpi_str2int would have to read them as numbers.
    if (scpi_isParam("OFF", text)) {
        if (value != nullptr) *value = false;
        return 0;
    }
    if (scpi_isParam("ON", text)) {
        if (value != nullptr) *value = true;
        return 0;
    }
    int32_t n = 0;
    const int32_t status = scpi_str2int(text, &n);
    if (status != 0) return status;
    // The converted integer is tested, not the text, so any nonzero result counts as true,
    // negative ones included.
    if (value != nullptr) *value = n != 0;
    return 0;
}

int32_t scpi_str2chararray(char* text, char** value)
{
    if (text == nullptr) return SCPI_ERR_ILLEGAL_PARAM;
    char* open = std::strchr(text, '"');
    if (open == nullptr) return SCPI_ERR_ILLEGAL_PARAM;
    // Searching backwards from behind the opening quote keeps inner quotes in the result: "a"b"
    // gives a"b. A lone quote finds no partner and is an error, while "" gives an empty string.
    char* close = std::strrchr(open + 1, '"');
    if (close == nullptr) return SCPI_ERR_ILLEGAL_PARAM;
    *close = '\0';
    // Points into the caller's text, so it is valid only as long as that buffer is.
    if (value != nullptr) *value = open + 1;
    return 0;
}
