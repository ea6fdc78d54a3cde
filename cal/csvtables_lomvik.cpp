// The Lomvik customer calibration format: ";"-separated integers without a
// marker column, regions by position (frequencies, external attenuator A, an
// optional AM block, then two rows per power point). LF line ends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "cal/calibration.h"
#include "cal/csvtables.h"
#include "core/kxdebug.h"
#include "platform/kx_path.h"
#include "scpi/scpi_codes.h"

namespace {

// The file holds attenuation in units of 100 mdB and the table holds the difference from this
// value: cell 300 gives delta 0, cell 305 gives 500.
constexpr int32_t EXT_ATT_A_NOMINAL = 30000;  // mdB
// The reader only tests the flag for non-zero, so another non-zero value would also announce the
// AM block.
constexpr int AM_FLAG_WRITTEN = 2;

// Takes the file cell by cell and derives the meaning of each row from its number alone, as the
// format has no markers. One row too many or too few therefore shifts everything behind it, which
// is why the row lengths and counts are checked strictly.
struct LomvikReader {
    Calibration* cal;
    int row = 0;
    int column = 0;
    int status = 0;
    // Stays -1 until the frequency row has been read; from then on it is the length that each
    // later row must match.
    int points = -1;
    bool hasAmBlock = false;
    int amPowers = 0;   // N of the depth row
    int amRowsLeft = 0;  // rows of the AM block still to come
    int powerRows = 0;   // rows behind the AM block
    int pointCells = 0;

    void fail(int s)
    {
        // The first failure is kept; later ones, which may only follow from it, do not replace it.
        if (status >= 0)
            status = s;
    }

    // Which row of the fixed order the current one is.
    enum class Kind { frequency, extAttA, depth, vva, alc, step, setpoint };

    // With amPowers = 2 the AM block has 1 + 2 * 2 = 5 rows: row 2 is the depth row, rows 3 and 5
    // are vva, rows 4 and 6 are alc, and the step and setpoint pairs start at row 7. It relies on
    // hasAmBlock and amPowers, which the first cells of rows 0 and 2 set before they are needed.
    Kind kind() const
    {
        if (row == 0)
            return Kind::frequency;
        if (row == 1)
            return Kind::extAttA;
        const int amRows = hasAmBlock ? 1 + 2 * amPowers : 0;
        if (hasAmBlock && row == 2)
            return Kind::depth;
        if (row < 2 + amRows)
            return (row - 3) % 2 == 0 ? Kind::vva : Kind::alc;
        return (row - 2 - amRows) % 2 == 0 ? Kind::step : Kind::setpoint;
    }

    int amIndex() const { return (row - 3) / 2; }
    // With two AM powers, rows 7 and 8 both give 0, and rows 9 and 10 give 1.
    int powerIndex() const { return (row - 2 - (hasAmBlock ? 1 + 2 * amPowers : 0)) / 2; }

    void cell(int64_t v)
    {
        const Kind k = kind();
        if (column == 0) {
            switch (k) {
            case Kind::frequency:
                hasAmBlock = v != 0;
                break;
            case Kind::depth:
                // Limited in 64 bits before the cast, so a huge number cannot wrap into a valid
                // count; one above the maximum is enough to be recognised as too many. Zero or a
                // negative number counts as one AM power.
                amPowers = v > 0 ? static_cast<int>(std::min<int64_t>(v, CALIBRATION_AM_POWERS + 1)) : 1;
                if (amPowers > CALIBRATION_AM_POWERS)
                    fail(-4);
                break;
            case Kind::vva:
                // Powers are stored in tenths: 125 becomes 12.5.
                cal->amPower[amIndex()] = static_cast<float>(v) / 10.0f;
                break;
            case Kind::step:
                if (powerIndex() >= CALIBRATION_POWERS)
                    fail(-4);
                else
                    cal->power[powerIndex()] = static_cast<float>(v) / 10.0f;
                break;
            default:
                break;
            }
            return;
        }
        const int i = column - 1;
        // Counted for each point cell, including one that is then refused, because line() compares
        // this number with the length of the frequency row.
        ++pointCells;
        if (i >= CALIBRATION_POINTS) {
            printd("Csvtables_LomvikCsv2Cal(): ERR_FINDEX 1\n");
            fail(-3);
            return;
        }
        // The frequency row is exempt because points is still -1 while it is being read.
        if (k != Kind::frequency && i >= points) {
            fail(-3);
            return;
        }
        switch (k) {
        case Kind::frequency:
            cal->frequency[i] = kx_freq{v, 0};
            break;
        case Kind::extAttA:
            cal->extAttNominal[0] = EXT_ATT_A_NOMINAL;
            cal->extAttDelta[i][0] = static_cast<int16_t>(v * 100 - EXT_ATT_A_NOMINAL);
            break;
        case Kind::depth:
            cal->amDepth[i] = static_cast<uint16_t>(v);
            break;
        case Kind::vva:
            cal->am[amIndex()][i].vva = static_cast<uint16_t>(v);
            break;
        case Kind::alc:
            cal->am[amIndex()][i].alc = static_cast<uint16_t>(v);
            break;
        case Kind::step:
            cal->level[powerIndex()][i].stepAttA = static_cast<int16_t>(v);
            break;
        case Kind::setpoint:
            cal->level[powerIndex()][i].alcSetpoint = static_cast<int16_t>(v);
            break;
        }
    }

    void line(char* text)
    {
        printd("Csvtables_LomvikCsv2Cal(): region %d\n", static_cast<int>(kind()));
        pointCells = 0;
        csvtables_readCells(*this, text);
        // Row 0 fixes the number of points. Later rows that are longer have failed in cell()
        // already, so this check catches the shorter ones.
        if (status >= 0) {
            if (row == 0) {
                points = pointCells;
                printd("REGION_V_FREQS: %d frequencies\n", points);
            } else if (pointCells != points) {
                fail(-3);
            }
        }
        // Advanced after the cells, since kind() and the index functions need the number of the
        // row being read.
        ++row;
    }
};

}  // namespace

// Returns 0, -100 if the file cannot be opened, -3 for a wrong number of points or -4 for a wrong
// number of powers. The calibration is reset first, so a file that does not open leaves the reset
// state behind.
int Csvtables_LomvikCsv2Cal(Calibration* cal, const char* path)
{
    Calibration_reset(cal);
    printd("Csvtables_LomvikCsv2Cal()\n");
    KxFile file(path, "rb");
    if (!file)
        return -100;
    auto buffer = std::make_unique<char[]>(CSVTABLES_LINE_MAX + 1);
    char* line = buffer.get();
    LomvikReader reader{cal};
    int& status = reader.status;
    csvtables_readRows(file.f, line, reader);

    const int amRows = reader.hasAmBlock ? 1 + 2 * reader.amPowers : 0;
    // Rows left after the two leading rows and the AM block: 13 rows with two AM powers leave 13 -
    // 2 - 5 = 6, that is three powers. A file that ends early gives a negative number, which
    // counts as no powers.
    const int pairRows = reader.row - 2 - amRows;
    if (status == 0 && pairRows > 0 && pairRows % 2 != 0)
        status = -4;  // an unfinished power pair
    if (reader.points >= 0)
        cal->pointCount = reader.points;
    cal->powerCount = pairRows > 0 ? pairRows / 2 : 0;
    if (reader.hasAmBlock) {
        cal->amPowerCount = static_cast<uint32_t>(reader.amPowers);
    } else {
        for (int i = 0; i < CALIBRATION_POINTS; ++i) {
            cal->amDepth[i] = 0;
            cal->am[0][i] = CalibrationAmPoint{0, 0};
        }
        cal->amPowerCount = 0;
    }
    // After a failure the tables may be partly filled; zero counts keep their contents from being
    // taken as points or powers.
    if (status != 0) {
        printd("status=%d in row=%d, col=%d\n", status, reader.row, reader.column);
        cal->pointCount = 0;
        cal->powerCount = 0;
    }
    return status;
}

// Writes the rows in the order that LomvikReader::kind() expects. The frequencies are checked
// before the file is opened, because opening it for writing would already have emptied an existing
// one.
int Csvtables_LomvikCal2Csv(const Calibration* cal, const char* path, uint16_t* checksum)
{
    const int points = std::max(0, std::min(cal->pointCount, CALIBRATION_POINTS));
    // The format holds frequencies as unsigned 32-bit numbers.
    for (int i = 0; i < points; ++i)
        if (cal->frequency[i].integer < 0 || cal->frequency[i].integer > 0xFFFFFFFFll)
            return SCPI_ERR_DATA_OUT_OF_RANGE;
    KxFile file(path, "wb");
    if (!file)
        return -100;
    uint32_t sum = 0;
    // Writes one row and adds its numbers, the first cell included, to the checksum. The sum is
    // taken modulo 2^32, so a negative number enters as its two's complement.
    auto row = [&](long long first, auto cell) {
        std::fprintf(file.f, "%lld", first);
        sum += static_cast<uint32_t>(first);
        for (int i = 0; i < points; ++i) {
            const long long v = cell(i);
            std::fprintf(file.f, ";%lld", v);
            sum += static_cast<uint32_t>(v);
        }
        std::fputc('\n', file.f);
    };
    // Without AM power points there is no AM block: the reader would take one.
    const uint32_t amPowers = std::min<uint32_t>(cal->amPowerCount, CALIBRATION_AM_POWERS);
    row(amPowers > 0 ? AM_FLAG_WRITTEN : 0, [&](int i) { return cal->frequency[i].integer; });
    // The inverse of the reader: nominal 30000 and delta 500 give 305. The reader skips the first
    // cell of this row, so the power count in it does not affect reading.
    row(cal->powerCount, [&](int i) { return (cal->extAttNominal[0] + cal->extAttDelta[i][0]) / 100; });
    if (amPowers > 0) {
        row(amPowers, [&](int i) { return cal->amDepth[i]; });
        for (uint32_t j = 0; j < amPowers; ++j) {
            row(std::lround(cal->amPower[j] * 10.0f), [&](int i) { return cal->am[j][i].vva; });
            row(0, [&](int i) { return cal->am[j][i].alc; });
        }
    }
    for (int p = 0; p < cal->powerCount && p < CALIBRATION_POWERS; ++p) {
        row(std::lround(cal->power[p] * 10.0f), [&](int i) { return cal->level[p][i].stepAttA; });
        row(0, [&](int i) { return cal->level[p][i].alcSetpoint; });
    }
    if (checksum != nullptr)
        *checksum = static_cast<uint16_t>(sum + (sum >> 16));
    return 0;
}
