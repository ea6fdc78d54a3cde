// Cell-by-cell reader of small separated-value tables (one row per line, no
// quoting), from a line buffer of its own; it allocates nothing.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int KXCSV_LINE_SIZE = 500;

struct kxcsv {
    std::FILE* file;
    std::int32_t rowCount;        // rows counted, set at the end of reading
    std::int32_t columnsPerRow;   // cells of the first row with two or more, else 0
    std::int32_t row;             // current row, from 0 (lines with data)
    std::int32_t column;          // current cell in its row, from 0
    char line[KXCSV_LINE_SIZE];
    std::int32_t position;        // where the search for the next cell starts
    char separator;
    std::int32_t failed;          // opening failed
    std::int32_t needLine;        // the next cell comes from a new line
};

// path is a system path; it is resolved through kx_path here. 0, or -1 when the
// file cannot be opened (the reader then gives no cells; kxcsv_close still applies).
int kxcsv_open(kxcsv* reader, const char* path, char separator);
// 1 and *cell set to the next cell (valid until the next call), or 0 at the end
// with *cell set to an empty text.
int kxcsv_getCell(kxcsv* reader, char** cell);
// As kxcsv_getCell, and the cell's row and column (each pointer may be NULL).
int kxcsv_getCellAndItsIndex(kxcsv* reader, char** cell, std::int32_t* row, std::int32_t* column);
void kxcsv_close(kxcsv* reader);
