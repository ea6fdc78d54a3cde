// Calibration CSV reader and writer, and the cell readers they share.
#include "cal/csvtables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cal/calibration.h"
#include "core/kxdebug.h"
#include "platform/kx_path.h"

// ---------------------------------------------------------------- lines and cells

int csvtables_readLine(std::FILE* file, char* buffer)
{
    int n = 0;
    // At most CSVTABLES_LINE_MAX characters are stored, so the terminator lands at index
    // CSVTABLES_LINE_MAX at the latest. That is why the buffer needs one more byte.
    while (n < CSVTABLES_LINE_MAX) {
        const int c = std::fgetc(file);
        if (c == EOF)
            break;
        buffer[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
        if (c == '\r') {
            // A CR may stand alone or begin a CR LF pair, which takes a look at the next
            // character. If that one is not stored it is pushed back, so the next line does not
            // lose its first character.
            const int next = std::fgetc(file);
            if (next == '\n' && n < CSVTABLES_LINE_MAX)
                buffer[n++] = '\n';
            else if (next != EOF)
                std::ungetc(next, file);
            break;
        }
    }
    buffer[n] = '\0';
    return n;
}

bool csvtables_atEnd(std::FILE* file)
{
    // Reads ahead by one character and puts it back, because the end-of-file flag of a stream is
    // not set until a read has failed.
    const int c = std::fgetc(file);
    if (c == EOF)
        return true;
    std::ungetc(c, file);
    return false;
}

int Csvtables_CsvCellToInt(char** cursor, int64_t* value, int* status)
{
    if (cursor == nullptr)
        return 0;
    // With a status left over from an earlier cell nothing is taken, and the cleared cursor ends
    // the caller's loop.
    if (*cursor == nullptr || *status != 0) {
        *cursor = nullptr;
        return 0;
    }
    char* cell = *cursor;
    char* end = cell + std::strcspn(cell, ";\r\n");
    // The terminator must be saved before it is overwritten, since it decides below whether
    // another cell follows.
    const char terminator = *end;
    *end = '\0';
    *value = 0;
    // An empty cell counts as 0: "12;;7" gives 12, 0 and 7. A semicolon right before the line end
    // likewise yields one more cell with value 0.
    if (*cell != '\0') {
        char* rest = nullptr;
        const long long v = std::strtoll(cell, &rest, 10);
        // The whole cell must be used up, so "12x" and "5 " are errors, while strtoll itself skips
        // leading blanks.
        if (rest == cell || *rest != '\0')
            *status = -1;
        else
            *value = v;
    }
    if (terminator == ';')
        *cursor = end + 1;
    else {
        *cursor = nullptr;
        // The line stopped without CR or LF. The cell is still valid and returned, so callers must
        // treat status 1 as usable and just negative values as errors. A bad cell keeps its -1.
        if (terminator == '\0' && *status == 0)
            *status = 1;
    }
    return 1;
}

int Csvtables_CsvIsemptyrow(const char* line, int* status)
{
    if (line == nullptr || line[0] == '\0') {
        *status = 1;
        return 1;
    }
    // Status 2 differs from 1 because csvtables_readRows goes on after a blank row to check that
    // nothing but blank rows follows. A row holding just ";" is not empty.
    if (line[0] == '\r' || line[0] == '\n') {
        *status = 2;
        return 1;
    }
    return 0;
}

void csvtables_stripCell(char** cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return;
    char* p = *cursor;
    while (*p == ';' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    *cursor = p;
    // The token's end is overwritten with a terminator, so the text must be writable and the
    // separator is lost afterwards.
    while (*p != '\0' && *p != ';' && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
        ++p;
    *p = '\0';
}

void csvtables_getCell(char** cursor, char** next)
{
    if (cursor == nullptr || *cursor == nullptr) {
        if (next != nullptr)
            *next = nullptr;
        return;
    }
    // The semicolon must be found before csvtables_stripCell runs, which may overwrite it. For "
    // 12 ;7" the cursor ends at "12" and next at "7".
    char* semicolon = std::strchr(*cursor, ';');
    if (next != nullptr)
        *next = semicolon != nullptr ? semicolon + 1 : nullptr;
    csvtables_stripCell(cursor);
}

// ---------------------------------------------------------------- reading

namespace {

// In this format the first cell of the file decides whether column 0 holds markers. The other two
// formats have no marker column, so Csvtables_Csv2Cal opens their region itself.
constexpr int FORMAT_MARKERS = 0;
constexpr int FORMAT_POWER_TABLE = 1;
constexpr int FORMAT_STAGE_ROWS = 2;

// CALIBRATION_REGION_CONTINUE is not listed because it opens no region; marker() deals with it
// beforehand.
bool isKnownRegion(int64_t v)
{
    switch (v) {
    case CALIBRATION_REGION_POWER:
    case CALIBRATION_REGION_PE:
    case CALIBRATION_REGION_ALC_ATT:
    case CALIBRATION_REGION_ALC_MARGIN:
    case CALIBRATION_REGION_AM:
    case CALIBRATION_REGION_GAIN_BITS:
    case CALIBRATION_REGION_ALC_ATT_ZONES:
    case CALIBRATION_REGION_MIN_ATTOUT:
    case CALIBRATION_REGION_ZONE_ROWS:
    case CALIBRATION_REGION_INT64_ROW:
    case CALIBRATION_REGION_FLAG:
        return true;
    }
    return false;
}

// Regions whose every row must have as many point cells as the frequency row.
bool countChecked(int region, int row)
{
    switch (region) {
    case CALIBRATION_REGION_POWER:
        // Row 0 is the frequency row, which sets the count the other rows are measured against.
        return row > 0;
    case CALIBRATION_REGION_PE:
    case CALIBRATION_REGION_ALC_ATT:
    case CALIBRATION_REGION_ALC_MARGIN:
    case CALIBRATION_REGION_AM:
    case CALIBRATION_REGION_ALC_ATT_ZONES:
        return true;
    case CALIBRATION_REGION_MIN_ATTOUT:
        // Later rows of this region are not stored, so their length does not matter.
        return row == 0;
    }
    return false;
}

// Values are kept in the low bits of their fields, as the file's integers wrap.
int16_t low16(int64_t v)
{
    // Keeps the low 16 bits: 65535 becomes -1 and 40000 becomes -25536.
    return static_cast<int16_t>(v);
}

int32_t low32(int64_t v)
{
    return static_cast<int32_t>(v);
}

int64_t times100(int64_t v)
{
    // Multiplies as unsigned because overflow of a signed product is undefined, while the unsigned
    // one wraps.
    return static_cast<int64_t>(static_cast<uint64_t>(v) * 100u);
}

// State of one read. csvtables_readRows hands over rows through line(), csvtables_readCells hands
// over their cells through cell(), and endOfRow() then checks the row and advances the counters.
// What a cell means depends on region, regionRow and its column.
struct CsvReader {
    Calibration* cal;
    int format;
    bool markers = false;
    int cellScale = 1;
    int region = 0;
    // Counts from 0 at the row that opens the region, so the marker's own row is row 0.
    int regionRow = 0;
    int fileRow = 0;
    int column = 0;
    int status = 0;
    // Number of point cells a checked row must have; -1 as long as no count is known.
    int expected = -1;
    bool powerSeen = false;
    int powerDataRows = 0;  // rows of the power region behind its frequency row
    int triples = 0;
    bool peSeen = false;
    int stageRows = 0;
    bool alcAttSeen = false;
    bool alcAttZonesSeen = false;
    bool amSeen = false;
    // Rows seen so far per gain bit. The count gives the zone a row belongs to.
    int bitRows[32] = {};
    int bit = -1;
    int bitZone = 0;
    int pointCells = 0;

    void fail(int s)
    {
        // The first error is kept, since later ones often follow from it. A status of 1 is
        // replaced, as it is no error yet.
        if (status >= 0)
            status = s;
    }

    void enter(int newRegion)
    {
        // Both regions fill alcAtt and set a different alcAttMode, so a file may hold one or the
        // other.
        if ((newRegion == CALIBRATION_REGION_ALC_ATT && alcAttZonesSeen) ||
            (newRegion == CALIBRATION_REGION_ALC_ATT_ZONES && alcAttSeen)) {
            fail(-20);
            return;
        }
        region = newRegion;
        regionRow = 0;
        switch (region) {
        case CALIBRATION_REGION_POWER:
            powerSeen = true;
            // Opening the power region again starts its counts afresh.
            powerDataRows = 0;
            triples = 0;
            break;
        case CALIBRATION_REGION_PE:
            peSeen = true;
            cal->hasPe = 1;
            break;
        case CALIBRATION_REGION_ALC_ATT:
            alcAttSeen = true;
            cal->alcAttMode = 1;
            break;
        case CALIBRATION_REGION_ALC_ATT_ZONES:
            alcAttZonesSeen = true;
            cal->alcAttMode = 2;
            break;
        case CALIBRATION_REGION_AM:
            amSeen = true;
            cal->hasAm = 1;
            break;
        case CALIBRATION_REGION_ZONE_ROWS:
            cal->hasZoneRows = 1;
            break;
        case CALIBRATION_REGION_INT64_ROW:
            cal->hasInt64Row = 1;
            break;
        }
    }

    void marker(int64_t v)
    {
        // Zero, the continue marker and the marker of the open region leave regionRow running, so
        // the row counts as the next one of the same region.
        if (v == region || v == 0 || v == CALIBRATION_REGION_CONTINUE)
            return;
        if (isKnownRegion(v))
            enter(static_cast<int>(v));
        else
            fail(-2);
    }

    // Row bounds of the regions, checked before a cell is stored.
    void checkRow()
    {
        const int r = regionRow;
        switch (region) {
        case CALIBRATION_REGION_POWER:
            // Row 0 holds the frequencies, then three rows follow per power: rows 1 to 3 belong to
            // power 0, rows 4 to 6 to power 1.
            if (r >= 1 && (r - 1) / 3 >= CALIBRATION_POWERS)
                fail(-4);
            break;
        case CALIBRATION_REGION_PE:
            if (r >= CALIBRATION_STAGES)
                fail(-5);
            break;
        case CALIBRATION_REGION_ALC_MARGIN:
            if (r >= 1)
                fail(-6);
            break;
        case CALIBRATION_REGION_ALC_ATT:
        case CALIBRATION_REGION_ALC_ATT_ZONES:
        case CALIBRATION_REGION_ZONE_ROWS:
            if (r >= CALIBRATION_ZONES)
                fail(-9);
            break;
        case CALIBRATION_REGION_AM:
            // One row of depths, then two rows per AM power.
            if (r >= 1 + 2 * CALIBRATION_AM_POWERS)
                fail(-7);
            break;
        }
    }

    void parameter(int64_t v)
    {
        const int r = regionRow;
        switch (region) {
        case CALIBRATION_REGION_POWER:
            // The first row of a triple carries the power in tenths, so 125 is stored as 12.5. The
            // column is ignored in the other two rows.
            if (r >= 1 && (r - 1) % 3 == 0)
                cal->power[(r - 1) / 3] = static_cast<float>(v) / 10.0f;
            break;
        case CALIBRATION_REGION_PE:
            cal->stageNominal[r] = low32(times100(v));
            if (r < CALIBRATION_EXT_ATTS)
                cal->extAttNominal[r] = low32(times100(v));
            break;
        case CALIBRATION_REGION_AM:
            if (r % 2 == 1)
                cal->amPower[(r - 1) / 2] = static_cast<float>(static_cast<double>(v) / 10.0);
            break;
        case CALIBRATION_REGION_GAIN_BITS:
            // Cleared first, so that after a rejected bit number the row's point cells are not
            // stored under the previous bit.
            bit = -1;
            if (v < 0 || v > 31) {
                fail(-11);
                break;
            }
            // The n-th row for a bit belongs to zone n-1: a second row with 5 in this column fills
            // bit 5 of zone 1. Rows for different bits may therefore be mixed, but those of one
            // bit must come in zone order.
            if (++bitRows[v] > CALIBRATION_ZONES) {
                fail(-10);
                break;
            }
            bit = static_cast<int>(v);
            bitZone = bitRows[v] - 1;
            break;
        case CALIBRATION_REGION_ZONE_ROWS:
            if (r == 0)
                cal->zoneRowFrequency = kx_freq{v, 0};
            break;
        case CALIBRATION_REGION_FLAG:
            if (v == 1)
                cal->hasFlagRow = 1;
            break;
        }
    }

    void point(int i, int64_t v)
    {
        const int r = regionRow;
        switch (region) {
        case CALIBRATION_REGION_POWER:
            if (r == 0) {
                cal->frequency[i] = kx_freq{v, 0};
            } else {
                // Row 5, for example, gives power (5-1)/3 = 1 and kind 4%3 = 1, which is stepAttB
                // of the second power.
                CalibrationLevelPoint& lp = cal->level[(r - 1) / 3][i];
                const int kind = (r - 1) % 3;
                (kind == 0 ? lp.stepAttA : kind == 1 ? lp.stepAttB : lp.alcSetpoint) = low16(v);
            }
            break;
        case CALIBRATION_REGION_PE:
            // Cells of the stage-row format are a hundred times coarser than the stored values, so
            // 25 is kept as 2500. Cells in other formats are stored unscaled.
            v = cellScale == 1 ? v : times100(v);
            cal->stageAtt[r][i] = low32(v);
            // The first stages are kept a second time with the indices swapped, point first, and
            // cut to 16 bits. Both copies must stay in step.
            if (r < CALIBRATION_EXT_ATTS)
                cal->extAttDelta[i][r] = low16(v);
            break;
        case CALIBRATION_REGION_ALC_ATT:
        case CALIBRATION_REGION_ALC_ATT_ZONES:
            cal->alcAtt[r][i] = static_cast<uint8_t>(v);
            break;
        case CALIBRATION_REGION_ALC_MARGIN:
            cal->alcMargin[i] = low32(v);
            break;
        case CALIBRATION_REGION_AM:
            // Row 0 holds the depths, then odd rows hold vva and even rows alc: rows 1 and 2 go to
            // power 0, rows 3 and 4 to power 1.
            if (r == 0)
                cal->amDepth[i] = static_cast<uint16_t>(v);
            else if (r % 2 == 1)
                cal->am[(r - 1) / 2][i].vva = static_cast<uint16_t>(v);
            else
                cal->am[(r - 2) / 2][i].alc = static_cast<uint16_t>(v);
            break;
        case CALIBRATION_REGION_GAIN_BITS:
            if (bit < 0)
                break;
            if (v == 1)
                cal->gainBits[bitZone][i] |= 1u << bit;
            else if (v == 0)
                cal->gainBits[bitZone][i] &= ~(1u << bit);
            else
                fail(-12);
            // Marks the bit as present in the file, so that the writer also puts out a row whose
            // cells are all 0.
            cal->gainBitMask |= 1u << bit;
            break;
        case CALIBRATION_REGION_MIN_ATTOUT:
            if (r == 0) {
                cal->minAttout[i] = low32(v);
                cal->hasMinAttout = 1;
            }
            break;
        case CALIBRATION_REGION_ZONE_ROWS:
            // Row 0 fills the base values, and later rows go to zoneRows under their own row
            // number, so index 0 of zoneRows is not filled here.
            if (r == 0)
                cal->zoneRowBase[i] = v;
            else
                cal->zoneRows[r][i] = low32(v);
            break;
        case CALIBRATION_REGION_INT64_ROW:
            cal->int64Row[i] = v;
            break;
        }
    }

    void cell(int64_t v)
    {
        // Decided once, at the very first cell. If it is not the power marker, the file is taken
        // as a plain power table and this cell is already data.
        if (fileRow == 0 && column == 0 && format == FORMAT_MARKERS) {
            markers = v == CALIBRATION_REGION_POWER;
            if (!markers)
                enter(CALIBRATION_REGION_POWER);
        }
        int dataColumn = column;
        if (markers) {
            if (column == 0) {
                marker(v);
                return;
            }
            // With markers the data start one column later: file column 1 becomes the parameter
            // and column 2 point 0.
            dataColumn = column - 1;
        }
        checkRow();
        if (dataColumn == 0) {
            if (status >= 0)
                parameter(v);
            return;
        }
        const int i = dataColumn - 1;
        ++pointCells;
        // The failure also keeps point() from being called with an index behind the tables. The
        // test for status >= 0 lets cells of a cut last line through.
        if (i >= CALIBRATION_POINTS)
            fail(-3);
        if (status >= 0)
            point(i, v);
    }

    void endOfRow()
    {
        // The frequency row has nothing to be compared with; its own count becomes the measure.
        if (region == CALIBRATION_REGION_POWER && regionRow == 0 && status >= 0)
            expected = pointCells;
        else if (countChecked(region, regionRow) && pointCells != expected)
            fail(-3);
        if (status >= 0) {
            switch (region) {
            case CALIBRATION_REGION_POWER:
                if (regionRow > 0) {
                    powerDataRows = regionRow;
                    // A power counts once its third row is complete: row 6 gives (6-1)/3+1 = 2
                    // powers.
                    if ((regionRow - 1) % 3 == 2)
                        triples = (regionRow - 1) / 3 + 1;
                }
                break;
            case CALIBRATION_REGION_PE:
                stageRows = regionRow + 1;
                break;
            case CALIBRATION_REGION_AM:
                // Row 0 gives 1 because -1/2 is cut to 0. Rows 1 and 2 also give 1, and row 3
                // gives 2.
                cal->amPowerCount = static_cast<uint32_t>((regionRow - 1) / 2 + 1);
                break;
            }
        }
        ++fileRow;
        ++regionRow;
    }

    void line(char* text)
    {
        pointCells = 0;
        csvtables_readCells(*this, text);
        endOfRow();
    }
};

}  // namespace

int Csvtables_Csv2Cal(Calibration* cal, const char* path, int format)
{
    // Clearing comes before the file is opened, so the old contents are lost even when the open
    // fails.
    std::memset(static_cast<void*>(cal), 0, sizeof *cal);
    cal->alcAtt[0][0] = 255;
    CsvReader reader{cal, format};
    if (format == FORMAT_POWER_TABLE) {
        // These formats have no marker that could open the region, so it is entered before the
        // first row.
        reader.enter(CALIBRATION_REGION_POWER);
    } else if (format == FORMAT_STAGE_ROWS) {
        reader.enter(CALIBRATION_REGION_PE);
        reader.cellScale = 100;
        reader.expected = cal->pointCount;
    }

    KxFile file(path, "rb");
    if (!file)
        return -100;
    auto buffer = std::make_unique<char[]>(CSVTABLES_LINE_MAX + 1);
    char* line = buffer.get();
    // A reference, so it shows what the row walk leaves in the reader, and the checks below write
    // to the same place.
    int& status = reader.status;
    csvtables_readRows(file.f, line, reader);

    if (reader.expected >= 0)
        cal->pointCount = reader.expected;
    if (reader.powerSeen)
        cal->powerCount = reader.triples;
    if (status == 0) {
        // Can be judged only after the last row. Four data rows, for example, make one full power
        // and one row too many, which gives -4.
        if (format != FORMAT_STAGE_ROWS &&
            (!reader.powerSeen || reader.triples == 0 || reader.powerDataRows % 3 != 0))
            status = -4;
        else if (reader.peSeen && (reader.stageRows < 4 || reader.stageRows > CALIBRATION_STAGES))
            status = -5;
        cal->stageCount = reader.stageRows;
    }
    if (status != 0) {
        // The row is the number of rows handled, so a failing row counts from 1, while the column
        // counts from 0.
        printd("status=%d in row=%d, col=%d\n", status, reader.fileRow, reader.column);
        // With both counts at 0 a failed read offers no points or powers, though tables and flags
        // filled before the error keep their contents.
        cal->pointCount = 0;
        cal->powerCount = 0;
        return status;
    }
    if (!reader.amSeen) {
        for (int i = 0; i < CALIBRATION_POINTS; ++i) {
            cal->amDepth[i] = 0;
            cal->am[0][i] = CalibrationAmPoint{0, 0};
        }
        cal->amPowerCount = 0;
    }
    // Without an attenuator region the first zone gets 255 at each point. alcAttMode stays 0, so
    // the writer does not put these values out.
    if (!reader.alcAttSeen && !reader.alcAttZonesSeen)
        for (int i = 0; i < CALIBRATION_POINTS; ++i)
            cal->alcAtt[0][i] = 255;
    return 0;
}

// ---------------------------------------------------------------- writing

namespace {

struct CsvWriter {
    std::FILE* f;
    int points;
    bool markers;

    // One row: column 0 (left out without the marker column), column 1, the cells.
    template <class Cell>
    void row(long long col0, long long col1, Cell cell)
    {
        if (markers)
            std::fprintf(f, "%lld;", col0);
        std::fprintf(f, "%lld", col1);
        // The cast gives the various field types the one type %lld needs, and makes 8-bit values
        // print as numbers.
        for (int i = 0; i < points; ++i)
            std::fprintf(f, ";%lld", static_cast<long long>(cell(i)));
        std::fputs("\r\n", f);
    }
};

long long tenths(float v)
{
    // Rounds instead of cutting, because a power such as 12.3 has no exact float and its product
    // could fall just below 123.
    return std::lround(v * 10.0f);
}

void writePowerTable(CsvWriter& w, const Calibration* cal)
{
    // Just the integer part of a frequency is written, which matches the reader setting the other
    // part to 0.
    w.row(CALIBRATION_REGION_POWER, 0, [&](int i) { return cal->frequency[i].integer; });
    for (int t = 0; t < cal->powerCount && t < CALIBRATION_POWERS; ++t) {
        w.row(0, tenths(cal->power[t]), [&](int i) { return cal->level[t][i].stepAttA; });
        w.row(0, 0, [&](int i) { return cal->level[t][i].stepAttB; });
        w.row(0, 0, [&](int i) { return cal->level[t][i].alcSetpoint; });
    }
}

void writeStageRows(CsvWriter& w, const Calibration* cal, int first, int divisor)
{
    // The marker goes on the first row written, whichever stage that is. Dividing the nominal
    // value by 100 undoes times100 in the reader; the cells' divisor depends on the format.
    for (int r = first; r < cal->stageCount && r < CALIBRATION_STAGES; ++r)
        w.row(r == first ? CALIBRATION_REGION_PE : 0, cal->stageNominal[r] / 100,
              [&](int i) { return cal->stageAtt[r][i] / divisor; });
}

}  // namespace

int Csvtables_Cal2Csv(const Calibration* cal, const char* path, int format)
{
    // Opening for writing empties an existing file. Binary mode keeps the CR LF written by row()
    // as it is.
    KxFile file(path, "wb");
    if (!file)
        return -100;
    // Limits the count to the size of the tables, and a negative one to 0, so that the cell
    // functions are not asked for a point outside them.
    const int points = cal->pointCount < 0 ? 0 : std::min(cal->pointCount, CALIBRATION_POINTS);
    CsvWriter w{file.f, points, format == FORMAT_MARKERS};
    if (format == FORMAT_POWER_TABLE) {
        if (cal->powerCount > 0)
            writePowerTable(w, cal);
        // Stages 0 to 3 are left out here, and the cells are divided by 100.
        writeStageRows(w, cal, 4, 100);
        return 0;
    }
    if (format == FORMAT_STAGE_ROWS) {
        writeStageRows(w, cal, 0, 100);
        return 0;
    }

    if (cal->powerCount > 0)
        writePowerTable(w, cal);
    writeStageRows(w, cal, 0, 1);
    // Mode 1 has one row for zone 0; mode 2 is written further below with a row per zone. They
    // exclude each other, as the reader accepts just one of the regions.
    if (cal->alcAttMode == 1)
        w.row(CALIBRATION_REGION_ALC_ATT, 0, [&](int i) { return cal->alcAtt[0][i]; });
    w.row(CALIBRATION_REGION_ALC_MARGIN, 0, [&](int i) { return cal->alcMargin[i]; });
    if (cal->amPowerCount > 0) {
        w.row(CALIBRATION_REGION_AM, 0, [&](int i) { return cal->amDepth[i]; });
        for (uint32_t j = 0; j < cal->amPowerCount && j < CALIBRATION_AM_POWERS; ++j) {
            w.row(0, tenths(cal->amPower[j]), [&](int i) { return cal->am[j][i].vva; });
            w.row(0, 0, [&](int i) { return cal->am[j][i].alc; });
        }
    }
    const int zones = std::min(Calibration_getZones(cal), CALIBRATION_ZONES);
    bool firstBitRow = true;
    // Zones must be the outer loop, as the reader takes the n-th row of a bit for zone n-1.
    for (int z = 0; z < zones; ++z) {
        bool firstInZone = true;
        for (int b = 0; b < 32; ++b) {
            if ((cal->gainBitMask & (1u << b)) == 0)
                continue;
            // With bits 1 and 4 in the mask and two zones, column 0 reads 32550, 0, 32600, 0
            // beside the bit numbers 1, 4, 1, 4. The reader treats 32600 like 0.
            const long long col0 = firstBitRow ? CALIBRATION_REGION_GAIN_BITS
                                   : firstInZone ? CALIBRATION_REGION_CONTINUE
                                                 : 0;
            w.row(col0, b, [&](int i) { return (cal->gainBits[z][i] >> b) & 1u; });
            firstBitRow = false;
            firstInZone = false;
        }
    }
    if (cal->alcAttMode == 2)
        for (int z = 0; z < zones; ++z)
            w.row(z == 0 ? CALIBRATION_REGION_ALC_ATT_ZONES : CALIBRATION_REGION_CONTINUE, 0,
                  [&](int i) { return cal->alcAtt[z][i]; });
    if (cal->hasMinAttout)
        w.row(CALIBRATION_REGION_MIN_ATTOUT, 0, [&](int i) { return cal->minAttout[i]; });
    if (cal->hasZoneRows) {
        // Row 0 carries the frequency in its parameter column and the base values in its cells, so
        // the zone rows have to start at 1.
        w.row(CALIBRATION_REGION_ZONE_ROWS, cal->zoneRowFrequency.integer,
              [&](int i) { return cal->zoneRowBase[i]; });
        // Zone rows 1 to 7: the table has no eighth.
        for (int z = 1; z <= zones && z < CALIBRATION_ZONES; ++z)
            w.row(CALIBRATION_REGION_CONTINUE, 0, [&](int i) { return cal->zoneRows[z][i]; });
    }
    if (cal->hasInt64Row)
        w.row(CALIBRATION_REGION_INT64_ROW, 0, [&](int i) { return cal->int64Row[i]; });
    // The reader looks at the 1 in the parameter column; the zero cells just fill the row.
    if (cal->hasFlagRow)
        w.row(CALIBRATION_REGION_FLAG, 1, [](int) { return 0; });
    return 0;
}
