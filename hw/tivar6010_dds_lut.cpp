/*
 * Fills the synthesizer's table from the built-in data or from a CSV file and finds the entry that
 * belongs to a VCO frequency. Either loader sets the table's version, which decides how the factor
 * field is read and printed, and its count, which bounds the valid entries; slots behind the count
 * may hold old data. A failed CSV load ends with the built-in table in place, so a caller of the
 * fallback path still gets a usable one. The lookup scans upwards and relies on ascending VCO
 * edges.
 */
#include "hw/tivar6010_dds_lut.h"

#include <cstdlib>
#include <cstring>

#include "core/kxcsv.h"
#include "core/kxdebug.h"
#include "core/kxmath_ld.h"

namespace {

constexpr uint32_t LOOP_FILTER_DEFAULT = 150;

// Builds one built-in record with factor 0 and the common loop-filter code, so the table below
// states only the VCO edge and the feedback word.
constexpr TIVAR6010_DDS_LUT_ENTRY entry(int64_t vco, uint64_t fb)
{
    return {vco, 0, fb, LOOP_FILTER_DEFAULT};
}

}  // namespace

// Only the first two header words are read: version 2 and 0.
const std::array<uint32_t, 8> DDS_LUT_DEFAULT_HEADER = {2, 0, 1000000000, 0, 0, 1, 0, 0};

// Factors are recomputed at load, so they are not stored here.
const std::array<TIVAR6010_DDS_LUT_ENTRY, DDS_LUT_DEFAULT_LEN_FTW> DDS_LUT_DEFAULT = {{
    entry(3'000'000'000, 1789569707), entry(3'265'000'000, 1717986918),
    entry(3'401'000'000, 1651910498), entry(3'537'000'000, 1590728628),
    entry(3'673'000'000, 1533916891), entry(3'809'000'000, 1481023206),
    entry(3'945'000'000, 1431655765), entry(4'081'000'000, 1385473321),
    entry(4'217'000'000, 1342177280), entry(4'353'000'000, 1301505241),
    entry(4'489'000'000, 1263225675), entry(4'625'000'000, 1227133513),
    entry(4'761'000'000, 1193046471), entry(4'800'000'000, 671088640),
    entry(5'092'000'000, 650752621),  entry(5'149'000'000, 671088640),
    entry(5'297'000'000, 631612838),  entry(5'310'000'000, 650752621),
    entry(5'338'000'000, 671088640),  entry(5'406'000'000, 650752621),
    entry(5'438'000'000, 671088640),  entry(5'473'000'000, 631612838),
    entry(5'499'000'000, 671088640),  entry(5'519'000'000, 650752621),
    entry(5'541'000'000, 671088640),  entry(5'633'000'000, 650752621),
    entry(5'644'000'000, 613566757),  entry(5'671'000'000, 650752621),
    entry(5'692'000'000, 631612838),  entry(5'714'000'000, 650752621),
    entry(5'824'000'000, 596523236),  entry(5'838'000'000, 613566757),
    entry(5'843'000'000, 631612838),  entry(5'864'000'000, 613566757),
    entry(5'887'000'000, 631612838),  entry(5'888'000'000, 671088640),
}};

// Copies the bytes instead of casting the pointer, which would break the aliasing rules. The
// result means something only in a version-1 table.
float TIVAR6010_DDS_LUT_ratio(const TIVAR6010_DDS_LUT_ENTRY* e)
{
    float ratio;
    std::memcpy(&ratio, &e->factor, sizeof ratio);
    return ratio;
}

uint32_t TIVAR6010_DDS_LUT_divLoopFilter(const TIVAR6010_DDS_LUT_ENTRY* e)
{
    uint32_t code;
    std::memcpy(&code, reinterpret_cast<const char*>(&e->factor) + sizeof(float), sizeof code);
    return code;
}

// The built-in header starts with 2 and 0, which selects the first branch and its 36 entries. The
// return value is 0 on both branches.
int TIVAR6010_DDS_LUT_loadDefaultLut(TIVAR6010_DDS_LUT* table)
{
    if (DDS_LUT_DEFAULT_HEADER[0] == TIVAR6010_DDS_LUT_VERSION_FTW && DDS_LUT_DEFAULT_HEADER[1] == 0) {
        table->count = DDS_LUT_DEFAULT_LEN_FTW;
        table->version = TIVAR6010_DDS_LUT_VERSION_FTW;
        for (uint32_t i = 0; i < DDS_LUT_DEFAULT_LEN_FTW; ++i)
            table->entries[i] = DDS_LUT_DEFAULT[i];
        return 0;
    }
    // A divider-ratio table: the VCO and the two 32-bit words behind it. The
    // built-in data hold fewer records than such a table, so only those are taken.
    table->version = TIVAR6010_DDS_LUT_VERSION_DIV;
    table->count = 0;
    // Both bounds matter: a divider-ratio table would have 73 records, but the built-in array ends
    // after 36.
    for (uint32_t i = 0; i < DDS_LUT_DEFAULT_LEN_DIV && i < DDS_LUT_DEFAULT.size(); ++i) {
        table->entries[i].vco = DDS_LUT_DEFAULT[i].vco;
        table->entries[i].factor = DDS_LUT_DEFAULT[i].factor;
        table->count = i + 1;
    }
    return 0;
}

int TIVAR6010_DDS_LUT_loadBuiltin(TIVAR6010_DDS_LUT* table)
{
    printd("TIVAR6010_DDS_LUT_load(): loading built-in LUT\n");
    return TIVAR6010_DDS_LUT_loadDefaultLut(table);
}

namespace {

// strtoll stops at the first character that is not a digit, so "5.3E9" would become 5. Cells with
// an exponent go through strtod and give 5300000000; a cell without a number gives 0.
int64_t parseVco(const char* cell)
{
    if (std::strchr(cell, 'E') || std::strchr(cell, 'e'))
        return static_cast<int64_t>(std::strtod(cell, nullptr));
    return std::strtoll(cell, nullptr, 10);
}

// The version must be known before the first data cell arrives, since it decides what columns 1 to
// 3 mean. Column 0 is the VCO in either version, and columns beyond those handled are ignored.
void storeCell(TIVAR6010_DDS_LUT* table, TIVAR6010_DDS_LUT_ENTRY* e, int32_t column, const char* cell)
{
    if (column == 0) {
        e->vco = parseVco(cell);
        return;
    }
    if (table->version == TIVAR6010_DDS_LUT_VERSION_FTW) {
        if (column == 1)
            e->factor = std::strtoull(cell, nullptr, 10);
        else if (column == 2)
            e->fbWord = std::strtoull(cell, nullptr, 10);
        else if (column == 3)
            e->loopFilter = static_cast<uint32_t>(std::strtoul(cell, nullptr, 10));
    } else if (table->version == TIVAR6010_DDS_LUT_VERSION_DIV) {
        // The ratio and the loop-filter code share the 64-bit factor field, four bytes each, and
        // are read back by the two version-1 accessors.
        if (column == 1) {
            float ratio = static_cast<float>(std::strtod(cell, nullptr));
            std::memcpy(&e->factor, &ratio, sizeof ratio);
        } else if (column == 2) {
            uint32_t code = static_cast<uint32_t>(std::strtoul(cell, nullptr, 10));
            std::memcpy(reinterpret_cast<char*>(&e->factor) + sizeof(float), &code, sizeof code);
        }
    }
}

}  // namespace

// Reads cell by cell, row 0 being the header. The count follows the row number, so it stays right
// however many cells a row has.
int TIVAR6010_DDS_LUT_loadCsvLut(TIVAR6010_DDS_LUT* table, const char* path)
{
    table->count = 0;
    kxcsv reader;
    int opened = kxcsv_open(&reader, path, ';');
    char* cell = nullptr;
    int32_t row = 0;
    int32_t column = 0;
    int result = 0;
    while (kxcsv_getCellAndItsIndex(&reader, &cell, &row, &column)) {
        // Only the first header cell is used; the others are skipped.
        if (row == 0) {
            if (column == 0)
                table->version = static_cast<uint32_t>(std::strtoul(cell, nullptr, 10));
            continue;
        }
        // Refused before anything lands behind the last entry.
        if (static_cast<uint32_t>(row) > TIVAR6010_DDS_LUT_MAX) {
            printd("TIVAR6010_DDS_LUT_load(): LUT is too long! Max. %d entries.\n",
                   static_cast<int>(TIVAR6010_DDS_LUT_MAX));
            table->count = 0;
            result = -200;
            break;
        }
        // Data rows start at 1, so row 1000 fills the last slot, entry 999.
        storeCell(table, &table->entries[row - 1], column, cell);
        table->count = static_cast<uint32_t>(row);
    }
    kxcsv_close(&reader);
    // Checked after the reader is closed, so a file that failed to open leaves an empty table.
    if (opened != 0) {
        table->count = 0;
        return -200;
    }
    return result;
}

// A result of -200 does not mean an empty table: it tells the caller that the built-in one was
// loaded instead of the file.
int TIVAR6010_DDS_LUT_tryLoadCsv(TIVAR6010_DDS_LUT* table, const char* path)
{
    printd("TIVAR6010_DDS_LUT_tryLoadCsv(): loading CSV LUT\n");
    if (TIVAR6010_DDS_LUT_loadCsvLut(table, path) == 0)
        return 0;
    printd("TIVAR6010_DDS_LUT_tryLoadCsv(): failed loading CSV LUT, falling back to default LUT\n");
    TIVAR6010_DDS_LUT_loadBuiltin(table);
    return -200;
}

void TIVAR6010_DDS_LUT_print(const TIVAR6010_DDS_LUT* table)
{
    for (uint32_t i = 0; i < table->count && i < TIVAR6010_DDS_LUT_MAX; ++i) {
        const TIVAR6010_DDS_LUT_ENTRY& e = table->entries[i];
        if (table->version == TIVAR6010_DDS_LUT_VERSION_FTW)
            printd("%lld, %llu, %llu, %u\n", static_cast<long long>(e.vco),
                   static_cast<unsigned long long>(e.factor), static_cast<unsigned long long>(e.fbWord),
                   e.loopFilter);
        else
            printd("%lld, %f, %u\n", static_cast<long long>(e.vco),
                   static_cast<double>(TIVAR6010_DDS_LUT_ratio(&e)), TIVAR6010_DDS_LUT_divLoopFilter(&e));
    }
}

// Computes the factor that turns a VCO in Hz into a reference word. The numerator can reach 2^128,
// hence the extended precision. The quotient fits 64 bits while fbWord is below 4 x clockHz, and
// clockHz must not be zero. With word 1789569707 and 900 MHz it is about 9.17e18; a 3 GHz VCO then
// gives a reference word near 9.77e13, which is 312.5 MHz.
uint64_t TIVAR6010_DDS_LUT_highresFactor(uint64_t fbWord, uint64_t clockHz)
{
    // (2^48 x FB x 2^48) / (2^32 x 4 x K)
    KXMATH_LONG_DOUBLE pow48, fb, pow32, fourK, numerator, denominator, quotient;
    ld_fromUint64(&pow48, uint64_t{1} << 48);
    ld_fromUint64(&fb, fbWord);
    ld_fromUint64(&pow32, uint64_t{1} << 32);
    ld_fromUint64(&fourK, 4 * clockHz);
    ld_multiply(&numerator, pow48, fb);
    ld_multiply(&numerator, numerator, pow48);
    ld_multiply(&denominator, pow32, fourK);
    ld_divide(&quotient, numerator, denominator);
    return ld_toUint64(quotient);
}

// Only the integer Hz count, so 3,264,999,999.9 still belongs to entry 0 and 3,265,000,000 to
// entry 1. The scan stops at the first edge above the VCO, which is why the edges must ascend. A
// VCO beyond the last edge uses the last entry.
uint32_t TIVAR6010_DDS_LUT_findPoint(const TIVAR6010_DDS_LUT* table, const kx_freq* vco)
{
    uint32_t count = table->count < TIVAR6010_DDS_LUT_MAX ? table->count : TIVAR6010_DDS_LUT_MAX;
    if (count == 0 || vco->integer < table->entries[0].vco)
        return 0;
    uint32_t index = 0;
    for (uint32_t i = 1; i < count && table->entries[i].vco <= vco->integer; ++i)
        index = i;
    return index;
}
