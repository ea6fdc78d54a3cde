// The MORV calibration file: lines whose first cell's digits open a region; the
// table regions read their further lines themselves. Every table count stops at
// the table's size.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cal/calibration_morv.h"
#include "cal/csvtables.h"
#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"
#include "platform/kx_path.h"

namespace {

using Cells = std::vector<std::string>;

// Cells of a line; empty cells are skipped.
Cells cellsOf(const char* line)
{
    Cells cells;
    std::string cur;
    for (const char* p = line; *p != '\0'; ++p) {
        if (*p == ';' || *p == '\r' || *p == '\n') {
            // Cell positions count non-empty cells: "7;;5" yields two cells, with 5 at index 1.
            if (!cur.empty())
                cells.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    // A last line without a line end still delivers its last cell.
    if (!cur.empty())
        cells.push_back(cur);
    return cells;
}

double number(const Cells& c, std::size_t i)
{
    // A missing cell reads as 0, and so does text that does not start with a number, so callers
    // may ask for columns beyond the end of a row.
    return i < c.size() ? std::strtod(c[i].c_str(), nullptr) : 0.0;
}

double single(double v)
{
    // Rounds to float precision although the tables hold the result as double: 0.1 becomes about
    // 0.1000000015.
    return static_cast<float>(v);
}

// Reads the regions that span several lines. It works on the same file position as the main loop,
// so each line a region takes here is one that the loop will not see.
struct MorvReader {
    Device* device;
    MorvCalibration* cal;
    std::FILE* file;
    std::unique_ptr<char[]> buffer = std::make_unique<char[]>(CSVTABLES_LINE_MAX + 1);
    bool bounded = false;  // a table was longer than its size

    // The next line's cells; false at the end of the file.
    bool next(Cells& cells)
    {
        if (csvtables_readLine(file, buffer.get()) == 0)
            return false;
        cells = cellsOf(buffer.get());
        return true;
    }

    std::vector<Cells> following(int64_t n)
    {
        // Returns fewer than n rows if the file ends first, and none for a zero or negative n.
        // Callers must therefore check an index against the size before using a row.
        std::vector<Cells> rows;
        Cells c;
        for (int64_t k = 0; k < n && next(c); ++k)
            rows.push_back(c);
        return rows;
    }

    int32_t bound(int64_t count)
    {
        // Cuts a count to the table size and notes that in bounded, which makes the main loop stop
        // with status 1. Negative counts, as from rows that are too short, become 0.
        if (count > MORV_TABLE_SIZE) {
            bounded = true;
            return MORV_TABLE_SIZE;
        }
        return static_cast<int32_t>(std::max<int64_t>(count, 0));
    }

    // The marker row and rows below it in parallel: point k from column first + k.
    template <int Tables>
    void parallel(const Cells& marker, int extra, MorvTables<Tables>& t, std::initializer_list<int> use,
                  std::size_t first = 1)
    {
        // The shortest row decides the number of points: rows of 6, 5 and 6 cells with first = 1
        // give 4 points. The list in use names the rows to keep; entry n goes to table n, so {0,
        // 3} puts the marker row in table 0 and the third row below it in table 1.
        std::vector<Cells> rows{marker};
        for (Cells& c : following(extra))
            rows.push_back(c);
        std::size_t columns = marker.size();
        for (const Cells& r : rows)
            columns = std::min(columns, r.size());
        t.count = bound(static_cast<int64_t>(columns) - static_cast<int64_t>(first));
        int table = 0;
        for (int r : use) {
            // A row missing at the end of the file leaves its table as it was, while the table
            // number still advances so that the later rows keep their places.
            if (r < static_cast<int>(rows.size()))
                for (int k = 0; k < t.count; ++k)
                    t.table[table][k] = single(number(rows[r], first + k));
            ++table;
        }
    }

    // Reads a region whose rows are sorted by stage and, within a stage, by path. The numbers of
    // stages and paths are not in the file but are derived from the rows found.
    void gain(const Cells& marker, const char* line)
    {
        int64_t rowsInRegion = static_cast<int64_t>(number(marker, 1));
        // A row count of 0 in the marker means the device's default: three rows for each stage
        // plus the marker row, so 6 stages make 19 rows. If the device function is not installed,
        // only the marker row remains.
        if (rowsInRegion == 0) {
            const uint32_t stages = kx_isInstalled(Device_getDefaultGainStages) ? Device_getDefaultGainStages(device) : 0;
            rowsInRegion = 3 * static_cast<int64_t>(stages) + 1;
        }
        const std::vector<Cells> rows = following(rowsInRegion - 1);
        // The distinct numbers in cell 1 are the stages; 18 rows with 6 different numbers mean 3
        // paths.
        std::set<int64_t> stages;
        for (const Cells& r : rows)
            stages.insert(static_cast<int64_t>(number(r, 1)));
        const int64_t s = static_cast<int64_t>(stages.size());
        const int64_t paths = s > 0 ? static_cast<int64_t>(rows.size()) / s : 0;
        // The points start at cell 2 of the marker row, so they number one less than its
        // semicolons: "m;n;a;b;c" has 4 semicolons and 3 points.
        const int64_t semicolons = std::count(line, line + std::strlen(line), ';');
        MorvGainCalibration& g = cal->gain;
        g.gainStages = static_cast<int32_t>(s);
        g.paths = static_cast<int32_t>(paths);
        g.points = bound(semicolons - 1);
        printd("      -> found %d gainstages, %d paths and %d calibration points\n", g.gainStages, g.paths,
               g.points);
        const int used = s > 5 ? 6 : 4;
        for (int64_t p = 1; p <= paths; ++p) {
            // Paths beyond the array all go into its last entry, which keeps the index in range;
            // the last such path overwrites the earlier ones.
            MorvTables<MORV_GAIN_TABLES>& t = g.path[std::min<int64_t>(p, MORV_GAIN_PATHS) - 1];
            t.count = g.points;
            for (int k = 0; k < g.points; ++k) {
                for (int j = 0; j < used; ++j) {
                    // With 3 paths, path 2 finds its stage j = 1 in row 2 - 1 + 1 * 3 = 4.
                    const int64_t r = p - 1 + j * paths;
                    if (r < static_cast<int64_t>(rows.size()))
                        t.table[j][k] = single(number(rows[r], 2 + k));
                }
                // The marker row's own values apply to all paths, so each path receives a copy in
                // its last table.
                t.table[MORV_GAIN_TABLES - 1][k] = single(number(marker, 2 + k));
            }
        }
    }

    void multiGain(const Cells& marker, int which)
    {
        static constexpr const char* FILTERS[] = {"05M", "20M", "50M", "100M"};
        // Each factor is limited to 1000, so their product is at most 10^9 and cannot overflow,
        // whatever the header says. Reading stops at the end of the file even if the header
        // promises more rows.
        const int64_t g = std::clamp<int64_t>(static_cast<int64_t>(number(marker, 1)), 0, 1000);
        const int64_t f = std::clamp<int64_t>(static_cast<int64_t>(number(marker, 2)), 0, 1000);
        const int64_t w = std::clamp<int64_t>(static_cast<int64_t>(number(marker, 3)), 0, 1000);
        printd("      -> from header: nLines:%lld nGain:%lld nFilt:%lld nPow:%lld\n",
               static_cast<long long>(g * f * w + 1), static_cast<long long>(g), static_cast<long long>(f),
               static_cast<long long>(w));
        const std::vector<Cells> rows = following(g * f * w);
        MorvGainCalibration& m = cal->multiGain[which];
        const int64_t paths = f * w;
        m.gainStages = static_cast<int32_t>(g);
        m.paths = static_cast<int32_t>(paths);
        const int used = g > 5 ? 7 : 5;
        for (int64_t q = 0; q < paths; ++q) {
            MorvTables<MORV_GAIN_TABLES>& t = m.path[std::min<int64_t>(q, MORV_GAIN_PATHS - 1)];
            int32_t points = 0;
            for (int j = 0; j < used && j < g; ++j) {
                // Rows run through all paths of one stage before the next stage begins. The first
                // missing row ends the path, since those of the higher stages would lie even
                // further behind.
                const int64_t r = q + j * paths;
                if (r >= static_cast<int64_t>(rows.size()))
                    break;
                // Four leading cells come before the points, so a row of 10 cells has 6. The
                // path's count is that of its last row read, or 0 if it has none.
                points = bound(static_cast<int64_t>(rows[r].size()) - 4);
                for (int k = 0; k < points; ++k)
                    t.table[j][k] = single(number(rows[r], 4 + k));
            }
            t.count = points;
            m.points = points;
            // The path number runs fastest over the third header count: with w = 2, q = 5 is
            // filter index 2 and power index 1. The max() avoids a division by zero.
            printd("        -> read path (%lld/%lld -> %s) (%lld -> %s): %d points\n",
                   static_cast<long long>(q + 1), static_cast<long long>(paths), FILTERS[(q / std::max<int64_t>(w, 1)) % 4],
                   static_cast<long long>(q % std::max<int64_t>(w, 1)), "pow", points);
        }
        cal->multiGainFormat = 1;
    }

    // Takes one line of the supply region, where row 0 is the marker line itself. Twelve rows form
    // two sets of six, so row 8 is row 2 of set 1; further rows are ignored.
    void supply(const Cells& row, int r, bool& setValid0, bool& setValid1)
    {
        if (r >= 12)
            return;
        const int set = r / 6;
        // The first row of a set decides whether the set is used: cell 1 must be 1 for set 0 and 2
        // for set 1. The caller keeps the answer for the next five rows. A refused set keeps the
        // values from the reset.
        if (r % 6 == 0)
            (set == 0 ? setValid0 : setValid1) = static_cast<int>(number(row, 1)) == set + 1;
        if (!(set == 0 ? setValid0 : setValid1))
            return;
        for (int k = 0; k < 5; ++k)
            cal->dutSupply[set][r % 6][k] = static_cast<float>(number(row, 2 + k));
    }
};

}  // namespace

int32_t extractRegion(const char* line, int32_t* region)
{
    // Gathers the digits of the first cell, skipping other characters: "a33b000;" gives 33000.
    // Returns 0 if the cell has no digits, which callers take as a further line of the current
    // region, and -1 if the text ends before a separator or line end. A null line gives 0.
    int64_t value = 0;
    bool digits = false;
    for (const char* p = line; p != nullptr; ++p) {
        if (*p == '\0') {
            if (region != nullptr)
                *region = -1;
            return -1;
        }
        if (*p == ';' || *p == '\r' || *p == '\n')
            break;
        if (*p >= '0' && *p <= '9') {
            digits = true;
            // Stops at the largest 32-bit value; the 64-bit product before the limit cannot
            // overflow.
            value = std::min<int64_t>(value * 10 + (*p - '0'), 0x7FFFFFFF);
        }
    }
    const int32_t marker = digits ? static_cast<int32_t>(value) : 0;
    if (region != nullptr)
        *region = marker;
    return marker;
}

int setSensitivity(Device* device, int board, int range, float value)
{
    // The sensitivity functions take no board argument, so the board has to be selected before
    // they are called. It stays selected afterwards.
    auto select = board == 0 ? Device_selectPhaseNoiseAlgBoardA : Device_selectPhaseNoiseAlgBoardB;
    if (kx_isInstalled(select))
        select(device);
    auto set = range == 0 ? Device_setVco10MSensitivity
               : range == 1 ? Device_setVco100MSensitivity
                            : Device_setVco1000MSensitivity;
    return kx_isInstalled(set) ? set(device, value) : 0;
}

void CalibrationMORV_reset(MorvCalibration* cal)
{
    // Clears everything first, so only values that differ from zero need setting below. Filling
    // the bytes this way requires the structure to stay trivially copyable.
    std::memset(static_cast<void*>(cal), 0, sizeof *cal);
    cal->valid = 1;
    cal->singleCalibration = 1.0;
    // A count must match the entries filled in: two points, both with the value 1.0 in table 1.
    cal->power.count = 2;
    cal->power.table[0][0] = 2000;
    cal->power.table[0][1] = 4000;
    cal->power.table[1][0] = 1.0;
    cal->power.table[1][1] = 1.0;
    cal->spectrumRf.count = 1;
    cal->spectrumRf.table[0][0] = 100'000'000;
    cal->spectrumRf.table[1][0] = 1.0;
    static constexpr float SUPPLY_12V_1A[6][5] = {{0, 0.5f, 1600, 16, 18190},     {0, 0, 0, 0.5f, 16383},
                                                  {1, 0, 0, 0.5f, 16383},         {0, 0, 0, 5, 16383},
                                                  {0, 0, 200.1f, 1, 32664.8f},    {1, 0, 200.1f, 1, 32664.8f}};
    static constexpr float SUPPLY_OTHER[6][5] = {{0, 0.26575f, 1000, 5.0425f, 15000}, {0, 0, 0, 0.5f, 16383},
                                                 {1, 0, 0, 0.5f, 16383},             {0, 0, 0, 5, 16383},
                                                 {0, 0, 200.1f, 1, 32664.8f},        {1, 0, 200.1f, 1, 32664.8f}};
    // Both supply sets start from the same rows; which rows depends on the device configuration.
    const auto& rows = device_config_isMorvDutSupply_12V_1A() ? SUPPLY_12V_1A : SUPPLY_OTHER;
    for (auto& supply : cal->dutSupply)
        std::memcpy(supply, rows, sizeof supply);
}

void CalibrationMORV_init(MorvCalibration* cal)
{
    CalibrationMORV_reset(cal);
}

// Returns 0 if the file was read to its end, 1 if a table was too long or reading stopped early,
// and -100 if the file cannot be opened. With status 1, cal keeps what had been read until then.
int Csvtables_MORV20G_Csv2Cal(Device* device, MorvCalibration* cal, const char* path)
{
    printd("** Read Calibration *****************************************************\n");
    CalibrationMORV_reset(cal);
    KxFile file(path, "rb");
    if (!file)
        return -100;
    MorvReader reader{device, cal, file.f};
    int32_t region = 0;
    int row = 0;
    bool supplySet0 = false;
    bool supplySet1 = false;
    for (;;) {
        // A failed read leaves an empty string, for which extractRegion returns -1, and that ends
        // the loop.
        if (csvtables_readLine(file.f, reader.buffer.get()) == 0)
            reader.buffer[0] = '\0';
        // A copy is needed because the region readers reuse the buffer for their further lines,
        // while gain() counts the semicolons of the marker line after that.
        const std::string line = reader.buffer.get();
        const int32_t marker = extractRegion(line.c_str(), nullptr);
        if (marker == -1)
            break;
        if (marker != 0) {
            region = marker;
            row = 0;
        } else {
            ++row;
        }
        const Cells cells = cellsOf(line.c_str());
        // The supply region is handled line by line, so it has to come before the test that skips
        // all lines but the marker line.
        if (region == 33004) {
            reader.supply(cells, row, supplySet0, supplySet1);
            continue;
        }
        // Lines that the region's reader did not take itself carry nothing more to read.
        if (row != 0)
            continue;
        switch (region) {
        case 33000:
            reader.gain(cells, line.c_str());
            break;
        case 33001:
            cal->singleCalibration = single(number(cells, 8));
            if (cells.size() > 9)
                setSensitivity(device, 0, 0, static_cast<float>(number(cells, 9)));
            // Setting the value for board B leaves B selected, so board A is selected again
            // afterwards.
            if (cells.size() > 10) {
                setSensitivity(device, 1, 0, static_cast<float>(number(cells, 10)));
                if (kx_isInstalled(Device_selectPhaseNoiseAlgBoardA))
                    Device_selectPhaseNoiseAlgBoardA(device);
            }
            break;
        case 33002:
            reader.parallel(cells, 2, cal->power, {0, 1, 2});
            break;
        case 33003:
            // Packs three cells into one decimal number: 12, 3 and 4 give 120304.
            cal->creationDate = cells.size() >= 6 ? static_cast<int32_t>(number(cells, 1)) * 10000 +
                                                        static_cast<int32_t>(number(cells, 2)) * 100 +
                                                        static_cast<int32_t>(number(cells, 3))
                                                  : 0;
            printd("    -> extract creation date: %ld\n", static_cast<long>(cal->creationDate));
            break;
        case 33008:
            // The cells alternate between the boards and go up by range after each pair: k = 3 is
            // board B in the second range.
            for (int k = 0; k < 6 && static_cast<std::size_t>(k + 1) < cells.size(); ++k)
                setSensitivity(device, k % 2, k / 2, static_cast<float>(number(cells, k + 1)));
            break;
        case 33100:
            // The rows are read and dropped so that the main loop does not take them for regions;
            // only the format is noted.
            reader.following(static_cast<int64_t>(number(cells, 1)));
            cal->powerMultiFormat = 1;
            break;
        case 33110:
        case 33120:
        case 33130:
        case 33140: {
            // 33130 gives (33130 - 33110) / 10 = 2, the third table set.
            const int set = (region - 33110) / 10;
            printd("    -> extract power table %d", set + 1);
            reader.parallel(cells, 4, cal->powerMulti[set], {0, 1, 2, 3, 4});
            printd("    -> points: %d\n", cal->powerMulti[set].count);
            break;
        }
        case 33201:
        case 33202:
        case 33203:
            reader.multiGain(cells, region - 33201);
            break;
        case 33301:
            // All five rows below the marker are consumed, though only the marker row and the
            // third one are kept.
            reader.parallel(cells, 5, cal->spectrumRf, {0, 3});
            break;
        default:
            printd("  > INVALID:            ");
            printd("ignoring region: %d, rowWithinRegion: %d\n", static_cast<int>(region), row);
            break;
        }
        if (reader.bounded)
            return 1;
    }
    // The loop also ends at a line without any separator or line end, so the file position tells
    // whether everything was read.
    return csvtables_atEnd(file.f) ? 0 : 1;
}

// Walks through the markers and logs them, which shows whether the file can be read to its end.
// The values in cal stay those of the reset; on failure valid is cleared.
int Csvtables_MORV_Csv2Cal(MorvCalibration* cal, const char* path)
{
    CalibrationMORV_reset(cal);
    KxFile file(path, "rb");
    int status = 0;
    if (!file) {
        status = -100;
    } else {
        auto buffer = std::make_unique<char[]>(CSVTABLES_LINE_MAX + 1);
        for (;;) {
            if (csvtables_readLine(file.f, buffer.get()) == 0)
                buffer[0] = '\0';
            const int32_t marker = extractRegion(buffer.get(), nullptr);
            if (marker == -1)
                break;
            if (marker != 0)
                printd("reading marker %d\n", static_cast<int>(marker));
        }
        status = csvtables_atEnd(file.f) ? 0 : 1;
    }
    if (status != 0) {
        printd("status=%d in row=%d, col=%d\n", status, 0, 0);
        cal->valid = 0;
    }
    return status;
}
