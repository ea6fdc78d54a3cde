/*
 * Reads the calibration CSV into a table owned by the caller and answers lookups from it. Reader
 * turns each line into cells, lets the tag choose the section or sub-table and uses the row's
 * position under that tag to place its values. A find call then selects a sub-table and stores the
 * coordinates and level in the section, and the value getters interpolate from that stored state.
 * The level-limit queries change the selection too, so a find must be repeated after them before
 * values are read.
 */
#include "avio/ils_vor_cal.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "cal/csvtables.h"
#include "platform/kx_path.h"
#include "scpi/scpi_codes.h"

namespace {

constexpr int LINE_BUFFER = 1024;

// The order matters: row() treats the first three as sections and turns the rest into an index by
// subtracting TAG_SUB1, so 32520 gives 0 and 32523 gives 3.
enum : int64_t {
    TAG_VOR = 32517,
    TAG_LOCALIZER = 32518,
    TAG_GLIDE_SLOPE = 32519,
    TAG_SUB1 = 32520,
    TAG_SUB4 = 32523,
};

// Column 0 holds the tag and column 1 the power, so column 2 belongs to frequency index 0.
constexpr int FIRST_VALUE_COLUMN = 2;

// The walk over the rows of one file, with the section the sub-table rows go to.
struct Reader {
    IlsVorCalTable* table;
    // Anything but 0 ends the reading loop and becomes the result of the load.
    int status = 0;
    int64_t previousTag = -1;  // none yet
    // Row number within the present run of one tag, starting at 0. It decides which power group
    // and quantity a sub-table row fills.
    int32_t k = 0;
    bool vorContext = false;
    // Null until a localizer or glide slope row arrives, and again after a VOR row. Sub-table rows
    // without a section are ignored.
    IlsVorCalIlsSection* ils = nullptr;

    void sectionRow(int64_t tag, const int64_t* cells, int n)
    {
        int64_t* frequencies = nullptr;
        int32_t* count = nullptr;
        if (tag == TAG_VOR) {
            vorContext = true;
            ils = nullptr;
            frequencies = table->vor.frequencies;
            count = &table->vor.frequencyCount;
        } else {
            vorContext = false;
            ils = tag == TAG_LOCALIZER ? &table->localizer : &table->glideSlope;
            frequencies = ils->frequencies;
            count = &ils->frequencyCount;
        }
        // Only the first row of a run carries frequencies; later rows still set the section but
        // store nothing.
        if (k != 0)
            return;
        for (int c = FIRST_VALUE_COLUMN; c < n; c++) {
            if (cells[c] == 0)
                continue;
            if (c - FIRST_VALUE_COLUMN >= ILSVOR_CAL_FREQUENCIES) {
                status = -2;  // more frequencies than the table holds
                return;
            }
            // Column c fills index c - 2 and makes the count c - 1, so a value in column 6 fills
            // index 4 and gives a count of 5. Zero cells do not raise the count.
            frequencies[c - FIRST_VALUE_COLUMN] = cells[c];
            *count = c - 1;
        }
    }

    template <int Q>
    void subRow(IlsVorCalSubTable<Q>* sub, const int64_t* cells, int n)
    {
        // Q consecutive rows form one power group, one row per quantity. For the VOR, with Q = 5,
        // row 7 is group 1, quantity 2, the AM1 correction.
        const int32_t g = k / Q;
        const int32_t j = k % Q;
        if (g >= ILSVOR_CAL_POWERS) {
            status = -2;  // more power groups than the table holds
            return;
        }
        // The whole row is checked before any of it is stored. Surplus zero cells are accepted as
        // padding.
        for (int c = FIRST_VALUE_COLUMN; c < n; c++)
            if (cells[c] != 0 && c - FIRST_VALUE_COLUMN >= ILSVOR_CAL_FREQUENCIES) {
                status = -2;
                return;
            }
        if (j == 0) {
            // The file gives powers in tenths of a dBm, so -135 becomes -13.5. Only the first row
            // of a group is read for it.
            if (n > 1)
                sub->powers[g] = static_cast<float>(cells[1]) / 10;
            if (k != 0)
                sub->powerCount = g + 1;
        }
        // Values are in millionths, so 985000 becomes 0.985. A zero is stored here as a real
        // value, unlike in the frequency row.
        for (int c = FIRST_VALUE_COLUMN; c < n && c - FIRST_VALUE_COLUMN < ILSVOR_CAL_FREQUENCIES; c++)
            sub->values[g][c - FIRST_VALUE_COLUMN][j] = static_cast<double>(cells[c]) / 1000000;
    }

    void row(int64_t tag, const int64_t* cells, int n)
    {
        if (tag >= TAG_VOR && tag <= TAG_GLIDE_SLOPE) {
            sectionRow(tag, cells, n);
            return;
        }
        const int index = static_cast<int>(tag - TAG_SUB1);
        if (vorContext) {
            // The VOR has three sub-tables, so a fourth index would run past the array. This tag
            // ends the VOR context instead, and since ils is null then, rows are ignored until the
            // next section.
            if (tag == TAG_SUB4) {
                vorContext = false;
                return;
            }
            subRow(&table->vor.sub[index], cells, n);
        } else if (ils != nullptr) {
            subRow(&ils->sub[index], cells, n);
        }
    }

    void line(char* text)
    {
        int64_t cells[64] = {};
        int n = 0;
        char* cursor = text;
        int64_t v = 0;
        while (Csvtables_CsvCellToInt(&cursor, &v, &status)) {
            if (status < 0)
                return;
            // Cells beyond the 64th are dropped when zero and an error otherwise. The count still
            // runs on, so it is cut back before the cells are used.
            if (n < 64)
                cells[n] = v;
            else if (v != 0) {
                status = -2;
                return;
            }
            n++;
        }
        if (status < 0)
            return;
        status = 0;  // a last line without its line end
        n = n < 64 ? n : 64;
        int64_t tag = n > 0 ? cells[0] : 0;
        // A row with tag 0 continues the tag above it. Rows tagged 32520, 0, 0 thus get k = 0, 1,
        // 2.
        if (tag == 0) {
            if (previousTag < 0) {
                status = -2;
                return;
            }
            tag = previousTag;
        } else if (tag < TAG_VOR || tag > TAG_SUB4) {
            status = -2;
            return;
        }
        k = tag == previousTag ? k + 1 : 0;
        previousTag = tag;
        row(tag, cells, n);
    }
};

bool emptyLine(const char* s) { return s[0] == '\0' || s[0] == '\n' || s[0] == '\r'; }

// Stores where the selected sub-table is to be read. The frequency index is the last one at or
// below the request, or 0 below the first: with 108, 110 and 112 MHz, 111 MHz gives index 1.
template <class Section>
int findCoord(Section* s, const kx_freq* frequency, kx_pow power)
{
    const int32_t nf = s->frequencyCount;
    const int32_t np = s->selected->powerCount;
    if (np < 1 || nf < 1)
        return SCPI_ERR_EXECUTION;
    int32_t i = 0;
    for (int32_t c = 0; c < nf && c < ILSVOR_CAL_FREQUENCIES; c++)
        if (s->frequencies[c] <= frequency->integer)
            i = c;
    const float* p = s->selected->powers;
    int32_t j = 0;
    for (int32_t c = 0; c < np && c < ILSVOR_CAL_POWERS; c++)
        if (p[c] <= power)
            j = c;
    // With powers -10, 0 and 10, a level of 4 gives the pair 0 and 10, and exactly 10 gives 0 and
    // 10 as well. Levels of -15 and 12 lie outside, so both indices name the nearest end.
    int32_t lower = j, upper = j;
    if (j < np - 1 && !(power < p[0]))
        upper = j + 1;
    else if (j > 0 && !(p[np - 1] < power))
        lower = j - 1;
    if (p[lower] == p[upper])
        lower = upper;
    s->coord = IlsVorCalCoord{i, i, lower, upper};
    s->power = power;
    return 0;
}

template <class Section>
double value(const Section* s, int q, bool phase = false)
{
    const auto* sub = s->selected;
    const IlsVorCalCoord& c = s->coord;
    const double va = sub->values[c.lowerPower][c.frequencyIndex][q];
    double vb = sub->values[c.upperPower][c.frequencyIndex][q];
    // Brings the second phase within half a turn of the first, so that interpolation takes the
    // short way round. With 3.0 and -3.0 the second becomes about 3.283.
    if (phase) {
        while (vb > va + std::numbers::pi)
            vb -= 2 * std::numbers::pi;
        while (vb < va - std::numbers::pi)
            vb += 2 * std::numbers::pi;
    }
    return ilsVorMod_calInterpolate(va, vb, sub->powers[c.lowerPower], sub->powers[c.upperPower], s->power);
}

IlsVorCalIlsSection* ilsSection(IlsVorCalTable* table, int32_t section)
{
    if (section == 1)
        return &table->localizer;
    if (section == 2)
        return &table->glideSlope;
    return nullptr;
}

// Returns an address inside the table, so a later load changes what it reads. The caller must have
// selected a sub-table first.
template <class Section>
const kx_pow* limit(const Section* s, bool max)
{
    if (s->frequencyCount == 0)
        return nullptr;
    const int32_t np = s->selected->powerCount;
    return &s->selected->powers[max && np > 0 ? np - 1 : 0];
}

}  // namespace

int ilsVorMod_Csv2Cal(IlsVorCalTable* table, const char* path)
{
    std::FILE* file = std::fopen(kx_path(path).c_str(), "r");
    if (file == nullptr)
        return SCPI_ERR_COMMAND;
    Reader reader{table};
    char buffer[LINE_BUFFER];
    bool ended = false;
    while (reader.status == 0 && std::fgets(buffer, sizeof buffer, file) != nullptr) {
        const std::size_t n = std::strlen(buffer);
        // A full buffer without a line end is accepted only if the file ends right there;
        // otherwise the rest would be parsed as a new row.
        if (n + 1 == sizeof buffer && buffer[n - 1] != '\n') {
            const int c = std::fgetc(file);
            if (c != EOF) {
                reader.status = 1;  // the line does not fit the buffer
                break;
            }
        }
        // The first empty line closes the table, and after it only further empty lines are
        // accepted.
        if (ended) {
            if (!emptyLine(buffer))
                reader.status = SCPI_ERR_COMMAND;
            continue;
        }
        if (emptyLine(buffer)) {
            ended = true;
            continue;
        }
        reader.line(buffer);
    }
    std::fclose(file);
    return reader.status;
}

// Clearing the counts is enough, because finds and limit queries test them first; the stored
// values remain.
void ilsVorMod_calClear(IlsVorCalTable* table)
{
    table->vor.frequencyCount = 0;
    table->localizer.frequencyCount = 0;
    table->glideSlope.frequencyCount = 0;
}

int ilsVorMod_calSelectVorTest(IlsVorCalTable* table, int32_t testCode)
{
    // Codes 2 and 3 use sub-tables 1 and 2; any other code falls back to sub-table 0.
    table->vor.selected = &table->vor.sub[testCode == 2 || testCode == 3 ? testCode - 1 : 0];
    return 0;
}

int ilsVorMod_calSelectIlsModeAndTest(IlsVorCalTable* table, int32_t section, int32_t kind)
{
    IlsVorCalIlsSection* s = ilsSection(table, section);
    if (s == nullptr)
        return SCPI_ERR_EXECUTION;
    table->selectedIls = s;
    s->selected = &s->sub[kind >= 2 && kind <= 4 ? kind - 1 : 0];
    return 0;
}

int ilsVorMod_calFindVor(IlsVorCalTable* table, const kx_freq* frequency, kx_pow power, int32_t testCode)
{
    ilsVorMod_calSelectVorTest(table, testCode);
    return findCoord(&table->vor, frequency, power);
}

int ilsVorMod_calFindIls(IlsVorCalTable* table, const kx_freq* frequency, kx_pow power, int32_t section, int32_t kind)
{
    const int rc = ilsVorMod_calSelectIlsModeAndTest(table, section, kind);
    if (rc != 0)
        return rc;
    return findCoord(table->selectedIls, frequency, power);
}

double ilsVorMod_calInterpolate(double va, double vb, float pa, float pb, float p)
{
    // Outside the table both indices are equal, so this returns the end value and avoids a
    // division by zero.
    if (pa == pb || va == vb)
        return va;
    return (vb * (p - pa) + va * (pb - p)) / (pb - pa);
}

double ilsVorMod_calGetVorPrew(const IlsVorCalTable* t) { return value(&t->vor, ILSVOR_Q_PREWARP); }
double ilsVorMod_calGetVorAm0d(const IlsVorCalTable* t) { return value(&t->vor, ILSVOR_Q_AM0); }
double ilsVorMod_calGetVorAm1d(const IlsVorCalTable* t) { return value(&t->vor, ILSVOR_Q_AM1); }
double ilsVorMod_calGetVorEweight(const IlsVorCalTable* t) { return value(&t->vor, ILSVOR_Q_WEIGHT); }
double ilsVorMod_calGetVorEphase(const IlsVorCalTable* t) { return value(&t->vor, ILSVOR_Q_PHASE, true); }
double ilsVorMod_calGetIlsPrew(const IlsVorCalTable* t) { return value(t->selectedIls, ILSVOR_Q_PREWARP); }
double ilsVorMod_calGetIlsAm0d(const IlsVorCalTable* t) { return value(t->selectedIls, ILSVOR_Q_AM0); }
double ilsVorMod_calGetIlsAm1d(const IlsVorCalTable* t) { return value(t->selectedIls, ILSVOR_Q_AM1); }

const kx_pow* ilsVorMod_calGetVorPmin(IlsVorCalTable* table, int32_t testCode)
{
    ilsVorMod_calSelectVorTest(table, testCode);
    return limit(&table->vor, false);
}

const kx_pow* ilsVorMod_calGetVorPmax(IlsVorCalTable* table, int32_t testCode)
{
    ilsVorMod_calSelectVorTest(table, testCode);
    return limit(&table->vor, true);
}

const kx_pow* ilsVorMod_calGetIlsPmin(IlsVorCalTable* table, int32_t section, int32_t kind)
{
    if (ilsVorMod_calSelectIlsModeAndTest(table, section, kind) != 0)
        return nullptr;
    return limit(table->selectedIls, false);
}

const kx_pow* ilsVorMod_calGetIlsPmax(IlsVorCalTable* table, int32_t section, int32_t kind)
{
    if (ilsVorMod_calSelectIlsModeAndTest(table, section, kind) != 0)
        return nullptr;
    return limit(table->selectedIls, true);
}
