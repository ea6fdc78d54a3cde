// The second command dialect: the short words of Tessaro signal generators
// (RF1, OF1, ZL ...), separated by blanks, where a number is followed by a
// data-terminator word naming its unit ("100 MH", "-10 DM").
//
// The parser offers every program-message unit to TESSARO_parse before the SCPI
// tree; a unit is taken only when all its words are recognised and succeed. The
// dialect also steps the device's frequency list on group execute triggers
// (TESSARO_handleEvent, called first by kx_event_handle), loads that list with a
// list handler left pending on the link, and shows the progress of frequency and
// RF changes in the GPIB status byte.
//
// Everything that changes the record runs on the executor thread under the
// device access lock.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "scpi/kx_event_types.h"

struct Device;
struct scpi_link;

struct TESSARO {
    Device* device;
    uint8_t getListening;  // 1 after GTF: triggers step through the frequency list
    int listIndex;         // list point the next trigger plays
    uint8_t sqFlag;
    uint8_t fbFlag;
    uint8_t lsFlag;        // status byte 69 instead of 68 while a change is under way
    int getCount;          // triggers that played a point, over all links
};

// The process's record, set up by the parser's initialisation.
extern TESSARO tessaro;

// Units of this length or longer are never offered to the words.
inline constexpr int TESSARO_UNIT_MAX = 1024;

// Status bytes shown through the GPIB serial poll.
inline constexpr uint8_t TESSARO_STB_IDLE = 64;
inline constexpr uint8_t TESSARO_STB_CHANGING = 68;
inline constexpr uint8_t TESSARO_STB_CHANGING_LS = 69;

// Consecutive list-loader calls without a point that keep a load pending; the
// next one ends it.
inline constexpr int TESSARO_LIST_IDLE_UNITS = 11;

// The data-terminator words, in the order they are tested.
inline constexpr std::array<std::string_view, 23> dataTerminators = {
    "ADR", "DB", "DG", "DM", "DV", "GH", "GV", "HZ", "KH", "KV", "MH", "MS",
    "MV", "NS", "PCT", "PCV", "RD", "RV", "SEC", "SPS", "TMS", "US", "VT",
};

// ---- Word tests (no state) ---------------------------------------------------
// A separator is a byte from 1 to 32 other than the newline; every other byte but
// NUL is a word character.
bool TESSARO_isSeparator(unsigned char c);

// *start and *end := the first word of text and the byte behind it (a separator
// or the NUL); on a text of separators only both end on the NUL. 0.
int TESSARO_isolateWord(const char* text, const char** start, const char** end);

// The text begins with word (any letter case) and a separator or the NUL follows.
bool TESSARO_isWord(const char* text, const char* word);

// The text begins with one of the data-terminator words.
bool TESSARO_isDataTerminator(const char* text);

// The text begins with a value word followed by a terminator word ("100 MH"):
// *valueStart := the value, *terminatorEnd := the byte behind the terminator.
// Otherwise false with *valueStart := text and *terminatorEnd := NULL.
bool TESSARO_getNextParameter(const char* text, const char** valueStart,
                              const char** terminatorEnd);

// ---- The dialect -------------------------------------------------------------
int TESSARO_init(TESSARO* record, Device* device);

// Runs one unit. 0: taken, *answerLength is the unit's answer. Any other value:
// not taken (the SCPI tree parses the unit); earlier words of the unit keep
// their effect.
int TESSARO_parse(TESSARO* record, scpi_link* link, const char* unit, char* answer, int room,
                  uint8_t partial, int* answerLength);

// False only when no word can match at the start of unit (behind its
// separators and an absolute ':'), on the link's stored path: TESSARO_parse
// declines such a unit before any other work.
bool TESSARO_mayTakeUnit(const scpi_link* link, const char* unit);

// Runs the word at *cursor and moves the cursor behind it (NULL when the word
// took the rest of the unit). 0 or the word's error; -190 for no word.
int TESSARO_parseNode(TESSARO* record, scpi_link* link, char** cursor, char* answer, int room,
                      uint8_t partial, int* answerLength);

// 0 when the dialect took the event, -190 when the normal handling goes on.
// link may be NULL.
int TESSARO_handleEvent(TESSARO* record, scpi_link* link, KX_EVENT event);

// The frequency-list loader, as a list handler pending on the link. Always 0.
int TESSARO_paramListFreq(scpi_link* link, char* text, char* answer, int room, int partial);

int TESSARO_setListIndex(TESSARO* record, scpi_link* link, int index);
int TESSARO_setRfStatus(TESSARO* record, int changing);
int TESSARO_configureDevice(TESSARO* record);

// Offers the parser's units, the link events and the executor's buffer-full
// policy to the dialect (start-up, before the parser's initialisation, which then
// sets up the record). Uninstalled, every unit and event goes on unoffered.
void TESSARO_install(void);
void TESSARO_uninstall(void);

// Where the status byte goes: by default TESSARO_gpibStb, which hands it through
// updateStb to the GPIB interface for the next serial poll; tests may put a recorder here.
using TESSARO_stbSink = void (*)(uint8_t stb);
extern TESSARO_stbSink TESSARO_sendStb;
void TESSARO_gpibStb(uint8_t stb);
