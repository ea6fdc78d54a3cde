// Calibration CSV files: semicolon-separated integers, regions opened by a marker
// in column 0, one cell per frequency point from column 2 on. The reader checks
// every table bound, so no file can write past the record; the writer produces
// the same form with CR LF line ends. Also the small cell readers other table
// readers are built on, and the converters of two other calibration formats.
#pragma once

#include <cstdint>
#include <cstdio>

struct Calibration;
struct Device;

inline constexpr int32_t CALIBRATION_REGION_POWER = 32512;
inline constexpr int32_t CALIBRATION_REGION_PE = 32513;
inline constexpr int32_t CALIBRATION_REGION_ALC_ATT = 32514;
inline constexpr int32_t CALIBRATION_REGION_ALC_MARGIN = 32515;
inline constexpr int32_t CALIBRATION_REGION_AM = 32516;
inline constexpr int32_t CALIBRATION_REGION_GAIN_BITS = 32550;
inline constexpr int32_t CALIBRATION_REGION_ALC_ATT_ZONES = 32551;
inline constexpr int32_t CALIBRATION_REGION_MIN_ATTOUT = 32552;
inline constexpr int32_t CALIBRATION_REGION_ZONE_ROWS = 32554;
inline constexpr int32_t CALIBRATION_REGION_INT64_ROW = 32555;
inline constexpr int32_t CALIBRATION_REGION_CONTINUE = 32600;
inline constexpr int32_t CALIBRATION_REGION_FLAG = 32999;

// A line is read in one piece of at most this many characters, its line end included.
inline constexpr int CSVTABLES_LINE_MAX = 32767;

// Reads a calibration file into the record (cleared first). 0, or the reader's
// status: 1 cut line, -1 bad cell, -2 unknown marker, -3 point count, -4 power
// table, -5 stage table, -6 ALC margin rows, -7 AM powers, -9 rows of a region
// of at most 8, -10/-11/-12 gain bits, -20 both ALC attenuator regions, -100 file.
int Csvtables_Csv2Cal(Calibration* cal, const char* path, int format);
// 0, or -100 when the file cannot be created.
int Csvtables_Cal2Csv(const Calibration* cal, const char* path, int format);

// Takes the cell at *cursor (terminated in place). 1 when a cell was taken, 0 when
// none was (no cursor, or *status not 0 on entry). Afterwards *cursor is the next
// cell, or NULL at the line end; *status -1 for a cell that is no decimal integer,
// 1 when the line ended without a line end.
int Csvtables_CsvCellToInt(char** cursor, int64_t* value, int* status);
// 1 when the line is absent or empty (status 1) or begins with CR or LF (status 2).
int Csvtables_CsvIsemptyrow(const char* line, int* status);
// *next := behind the next ";" (NULL if none), then csvtables_stripCell.
void csvtables_getCell(char** cursor, char** next);
// Skips white space and ";" and ends the token at the next white space or ";".
void csvtables_stripCell(char** cursor);

// Reads one line of at most CSVTABLES_LINE_MAX characters into buffer (room for
// CSVTABLES_LINE_MAX + 1), ended by LF, CR LF or CR, which stay in it. The
// number of characters read; 0 at the end of the file.
int csvtables_readLine(std::FILE* file, char* buffer);
// True when no further character can be read.
bool csvtables_atEnd(std::FILE* file);

// The readers' common walks. A reader has `status`, `column` and cell(int64_t),
// line(char*). Cells: each integer cell of one line to reader.cell(), column
// counting from 0, until the line ends or status turns negative.
template <class Reader>
void csvtables_readCells(Reader& reader, char* text)
{
    reader.column = 0;
    char* cursor = text;
    int64_t v = 0;
    while (Csvtables_CsvCellToInt(&cursor, &v, &reader.status)) {
        if (reader.status < 0)
            break;
        reader.cell(v);
        if (reader.status < 0)
            break;
        ++reader.column;
    }
}

// Rows: each line to reader.line() while status is 0, up to the end or the first
// empty row; behind that only empty rows may follow (else status -100). A last
// line without a line end (status 1) at the file's end is no fault.
template <class Reader>
void csvtables_readRows(std::FILE* file, char* line, Reader& reader)
{
    int& status = reader.status;
    while (status == 0) {
        const int n = csvtables_readLine(file, line);
        if (n == 0 && csvtables_atEnd(file))
            break;
        if (Csvtables_CsvIsemptyrow(line, &status))
            break;
        reader.line(line);
    }
    while (status == 2) {
        if (csvtables_readLine(file, line) == 0) {
            status = 1;
            break;
        }
        int empty = 0;
        if (!Csvtables_CsvIsemptyrow(line, &empty) || empty != 2)
            status = -100;
    }
    if (status == 1 && csvtables_atEnd(file))
        status = 0;
}

// ---------------------------------------------------------------- other formats

// Lomvik customer format. The reader: 0 or -3, -4, -100, 1 as above.
int Csvtables_LomvikCsv2Cal(Calibration* cal, const char* path);
// 0; -100 when the file cannot be created; -222 (nothing written) for a record
// with a frequency the format cannot hold (2^32 Hz or more, or negative).
int Csvtables_LomvikCal2Csv(const Calibration* cal, const char* path, uint16_t* checksum);
