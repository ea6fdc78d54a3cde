// Resumable list commands and queries. A list can hold far more points than one
// command or answer buffer, so its handler stays pending on the link
// (listContinuation) and takes the items piece by piece: the executor cuts a full
// command buffer at commas and hands every further piece to the pending handler,
// and a query writes as many items as fit and continues in the next answer piece.
//
// Every handler has the form of paramListParser_continuation (scpi/scpi_link.h):
// (link, unit text, answer, answer room, partial) -> answer length.
#pragma once

#include <cstdint>

#include "scpi/scpi_link.h"

// Operation codes of the device's list-editing operations:
// result := operation(device, op, value pointer).
enum ListEditOp : int {
    LIST_EDIT_BEGIN = 0,  // no value; empties the list
    LIST_EDIT_ADD = 1,    // appends one value
    LIST_EDIT_END = 2,    // its result is the command's status
    LIST_EDIT_ABORT = 3,  // after an error; its result is not used
};

// Kinds of the generic list (listKind).
constexpr int PARAMLIST_KIND_DOUBLE = 0;  // int (Device*, int op, const double*) / const double* (Device*, uint32_t)
constexpr int PARAMLIST_KIND_TEXT = 1;    // const char* (Device*, uint32_t), query only

// Longest item text of a list answer (the terminator makes 132).
constexpr int PARAMLIST_ITEM_MAX = 131;

// One entry of a test-set definition; kind 8 ends the definition.
struct ParamListTestSetEntry {
    int32_t kind;  // 0 offset (value follows the letter o), 1 f, 2 p, 3 j, 4 i, 5 d, 6 r, 7 m, 8 end
    double value;  // -1.0 for every kind but the offset
};
constexpr int PARAMLIST_TESTSET_ITEMS = 63;  // the end entry comes on top

// The generic function and kind used by the next paramListParser_command/_query
// and the report flags of paramListParser_systSettQuery.
void paramListParser_configure(scpi_link* link, paramListParser_function function, int kind);

// Set handlers: result 0, errors go into the error queue when the list ends.
int paramListParser_ListFreqCmd(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_ListPowCmd(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_ListPhasCmd(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_ListDwelCmd(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_ListDelCmd(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_command(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_AteTestSetCmd(scpi_link* link, char* text, char* answer, int room, int partial);

// Query handlers: result the answer length. The answer area must have
// PARAMLIST_ITEM_MAX + 1 spare bytes behind room (the executor holds the part
// beyond the room back and sends it with the next piece).
int paramListParser_ListFreqQuery(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_ListPowQuery(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_ListPhasQuery(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_ListDwelQuery(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_ListDelQuery(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_ListFreqBandQuery(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_query(scpi_link* link, char* text, char* answer, int room, int partial);
int paramListParser_systSettQuery(scpi_link* link, char* text, char* answer, int room, int partial);

// Ends a pending list handler without completing it (device clear): a list edit
// is aborted, nothing is reported.
void paramListParser_abort(scpi_link* link);
