// The command tree's single entry: one call per message unit. It offers the unit
// to the second dialect first, then walks the SCPI roots in two parts (the join
// between them looks at the root [SOURce<n>] branch word), and ends every unit
// in one tail: the empty answer of an unanswered query, the late device error,
// the error push, the count of calls to uninstalled operations, link activity
// and the settings-change record.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "scpi/kx_event_types.h"
#include "scpi/scpi_link.h"
#include "tree/scpi_parser_context.h"

struct Device;
class scpi_tree;

// The second command dialect. Until it is installed every hook is NULL, which
// declines every unit and event and knows no data terminator.
struct scpi_dialectHooks {
    // 0: the dialect took the unit and *answerLength holds its answer length.
    int (*parse)(scpi_link* link, char* unit, char* answer, int room, int partial, int32_t* answerLength);
    // 0: the dialect took the event.
    int (*handleEvent)(scpi_link* link, KX_EVENT event);
    // A data-terminator word of length len (not terminated).
    bool (*isDataTerminator)(const char* word, int len);
    // Parser start-up, with the device.
    void (*init)(Device* device);
};
extern scpi_dialectHooks scpi_secondDialect;

// The roots the frame walks: first "*CLS" ... "SENSe" and last [SOURce<n>];
// after the join "STATus" ... "THIS" and the old-style words. The command tree
// installs its tables here; NULL parts match nothing.
void scpi_parser_setTree(const scpi_tree* firstPart, const scpi_tree* secondPart);

// Root keywords of the two parts, in the order the frame requires.
extern const char* const scpi_parser_firstRoots[24];
extern const char* const scpi_parser_secondRoots[28];
// Checks the installed tables against that order: one line per root that is
// unknown, in the wrong part or out of order. Empty when all is well.
std::vector<std::string> scpi_parser_checkRootOrder();

int scpi_parser(scpi_link* link, char* unit, char* answer, int room, uint8_t partial, uint8_t ignoreErrors);
void scpi_parser_init(scpi_parser_context* context);
// Device_prepare / Device_execute when installed; their result goes into the queue.
void scpi_parser_prepare();
void scpi_parser_execute();
// Pushes code into the error queue (0 pushes nothing); returns code.
int scpi_parser_error(int code);

// The ignoreErrors flag of the unit being parsed (0 outside a call).
uint8_t scpi_parser_ignoringErrors();

// Re-enters the tree with the rest of a unit behind an alias keyword, on an empty
// stored path that is put back afterwards.
int scpi_alias(scpi_link* link, char* unit, char* answer, int room, uint8_t partial, uint8_t ignoreErrors);

// FPGA trace forwarders: 0 without a hook or when the hook returned >= 0, else -1.
using scpi_fpgaLogHook = int (*)(const char* format, va_list args);
extern scpi_fpgaLogHook zervoFpgaLog_callback;
extern scpi_fpgaLogHook fsFpgaLog_callback;
int zervoFpgaLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
int fsFpgaLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Completion callbacks of the tree's file transfers (argument: the parser record).
// Each pushes its own result and returns 0.
int DiagCalRead_Callback(void* context, const char* path);
int DiagCalIlsvRead_Callback(void* context, const char* path);
int DiagCalWrit_Callback(void* context, const char* path);
int DiagCalIlsvWrit_Callback(void* context, const char* path);
int DiagLomTcs_Callback(void* context, const char* path);
int DiagLutWrit_Callback(void* context, const char* path);
int MemFileListRead_Callback(void* context, const char* path);
int MemFileListWrite_Callback(void* context, const char* path);
int eraseXMLCallback(void* context, const char* path);

// Checks of a received file before it replaces its target (Kxsocket and block
// data): 0 when the completion's load or verification would take it.
int DiagCalWrit_Check(void* context, const char* path, const char* received);
int MemFileListWrite_Check(void* context, const char* path, const char* received);
