#include "core/kxcsv.h"

#include <cstring>

#include "platform/kx_path.h"

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads the next line into the buffer. A line longer than the buffer keeps what
// fits and its rest is skipped, so it never turns into a row of its own.
bool readLine(kxcsv* r)
{
    if (std::fgets(r->line, sizeof r->line, r->file) == nullptr)
        return false;
    std::size_t len = std::strlen(r->line);
    if (len == sizeof r->line - 1 && r->line[len - 1] != '\n') {
        int c;
        while ((c = std::fgetc(r->file)) != EOF && c != '\n') {
        }
    }
    return true;
}

int endOfData(kxcsv* r, char** cell)
{
    r->rowCount = r->row;
    r->line[0] = '\0';
    r->position = 0;
    *cell = r->line;
    return 0;
}

}  // namespace

int kxcsv_open(kxcsv* reader, const char* path, char separator)
{
    *reader = kxcsv{};
    reader->separator = separator;
    reader->needLine = 1;
    reader->file = std::fopen(kx_path(path != nullptr ? path : "").c_str(), "r");
    if (reader->file == nullptr) {
        reader->failed = 1;
        return -1;
    }
    return 0;
}

int kxcsv_getCell(kxcsv* reader, char** cell)
{
    kxcsv* r = reader;
    // A separator that is itself white space (a tab) still ends cells.
    auto isBlank = [sep = r->separator](char c) { return c != sep && isSpace(c); };
    if (r->failed != 0 || r->file == nullptr)
        return endOfData(r, cell);

    int p;
    if (r->needLine == 0) {
        r->column++;
        p = r->position;
    } else {
        // A line with data has ended (position moves past the first character of
        // any data line): the next line with data is the next row, from column 0.
        if (r->position > 0) {
            if (r->columnsPerRow == 0 && r->column > 0)
                r->columnsPerRow = r->column + 1;
            r->row++;
            r->column = 0;
        }
        for (;;) {
            if (!readLine(r))
                return endOfData(r, cell);
            r->position = 0;
            p = 0;
            while (isBlank(r->line[p]))
                p++;
            if (r->line[p] != '\0')
                break;
            // Blank line: skipped, not counted.
        }
    }

    while (isBlank(r->line[p]))
        p++;
    if (r->line[p] == '\0') {
        // The line ended with a separator: one more, empty cell.
        r->needLine = 1;
        *cell = &r->line[p];
        return 1;
    }

    int start = p;
    while (r->line[p] != '\0' && r->line[p] != r->separator)
        p++;
    bool atSeparator = r->line[p] != '\0';
    int end = p;
    while (end > start && isBlank(r->line[end - 1]))
        end--;
    r->line[end] = '\0';
    if (atSeparator) {
        r->needLine = 0;
        r->position = p + 1;
    } else {
        r->needLine = 1;
        r->position = p;
    }
    *cell = &r->line[start];
    return 1;
}

int kxcsv_getCellAndItsIndex(kxcsv* reader, char** cell, std::int32_t* row, std::int32_t* column)
{
    int result = kxcsv_getCell(reader, cell);
    if (row != nullptr)
        *row = reader->row;
    if (column != nullptr)
        *column = reader->column;
    return result;
}

void kxcsv_close(kxcsv* reader)
{
    if (reader->file != nullptr) {
        std::fclose(reader->file);
        reader->file = nullptr;
    }
}
