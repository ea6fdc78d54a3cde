// Keyword matching for the command tree, the message-unit tests, parameter
// splitting and the command listing.
//
// A keyword is written as the tree spells it ("FREQuency", "*IDN"): its short
// form is the leading run without lower-case letters, its long form the whole
// word; only these two forms match, in any letter case.
//
// Match states written by the keyword tests:
//   0 no match, 1 '?' followed (query), 2 blank or end followed (header ends),
//   3 ':' followed, 4 an optional keyword matched and ':' followed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "scpi/scpi_isparam.h"

struct scpi_link;

constexpr int32_t SCPI_MATCH_NONE = 0;
constexpr int32_t SCPI_MATCH_QUERY = 1;
constexpr int32_t SCPI_MATCH_END = 2;
constexpr int32_t SCPI_MATCH_MORE = 3;
constexpr int32_t SCPI_MATCH_OPTIONAL_MORE = 4;

// Suffix value of a keyword written without digits.
constexpr int32_t SCPI_NO_SUFFIX = 2147483647;

// A stored path that overflowed starts with this byte: no keyword matches it,
// so the following relative units fail instead of running another command.
constexpr char SCPI_STOREDPATH_INVALID = '\x7f';

// Optional-branch word: 0 off, bit 2 mandatory, else after the test 3 present,
// 2 absent; bit 1 is cleared when none of the branch's children matched.
constexpr int32_t SCPI_BRANCH_MANDATORY = 4;

// ---- Keyword tests -------------------------------------------------------
// In listing mode every test but scpi_compareNodes only records the keyword in
// the listing tree (processNode) and returns its result.

// Basic match at *cursor; returns the short-form length, or 0 (cursor and state
// untouched).
int scpi_compareNodes(const char* keyword, char** cursor, int32_t* state);

// Matches against the link's stored path while it still holds text, else
// against the unit (extending the stored path on ':'). Keywords of common
// commands ('*') always match the unit's own text and never touch the stored path.
int scpi_checkNode(const char* keyword, char** cursor, int32_t* state, scpi_link* link);

// A keyword with an optional numeric suffix (SOURce2); index := the suffix, or
// SCPI_NO_SUFFIX. A match taken from the stored path carries no suffix. A suffix
// of 2147483647 or more (which would read as "no suffix") does not match.
int scpi_checkNodeWithIndex(const char* keyword, char** cursor, int32_t* state, int32_t* index,
                            scpi_link* link);

// Quick rejection of keywords at one cursor, for walks over many of them: the
// first two characters the keyword tests would compare (of the stored path while
// it holds text, else of the unit). scpi_nodeFilterPasses is false only when
// scpi_checkNode and scpi_checkNodeWithIndex surely do not match; in listing
// mode it is always true.
struct scpi_nodeFilter {
    bool all;          // listing mode: nothing is rejected
    const char* unit;  // the unit's text behind its blanks
    const char* path;  // the stored path behind its blanks, or unit
};
scpi_nodeFilter scpi_nodeFilterAt(const char* cursor, const scpi_link* link);

inline bool scpi_nodeFilterPasses(const scpi_nodeFilter& f, const char* keyword)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const char k0 = keyword[0];
    // Only an upper-case letter or '*' is sure to be compared as it stands.
    if (f.all || !(k0 == '*' || (k0 >= 'A' && k0 <= 'Z'))) return true;
    const char* t = k0 == '*' ? f.unit : f.path;
    if (lower(t[0]) != lower(k0)) return false;
    // The second one too when it belongs to the short form. A suffix test puts
    // the word's end character (never a letter or digit) where digits stood.
    const char k1 = keyword[1];
    if ((k1 >= 'A' && k1 <= 'Z') || (k1 >= '0' && k1 <= '9')) return lower(t[1]) == lower(k1);
    return true;
}

// The same test with each side prepared once, for a walk that tries many
// keywords at one cursor: the keyword's folded characters when the tree is
// built, the text's when the cursor is reached. scpi_nodeFilterPassesKey gives
// the same answer as scpi_nodeFilterPasses.
struct scpi_nodeFilterKey {
    char c0 = 0;  // folded first character; 0: the keyword is never rejected
    char c1 = 0;  // folded second character; 0: not compared
};
struct scpi_nodeFilterText {
    bool all;
    char u0, u1;  // the unit's first two characters, folded (u1 = 0 at its end)
    char p0, p1;  // the same of the stored path (or the unit)
};

constexpr scpi_nodeFilterKey scpi_nodeFilterKeyOf(const char* keyword)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const char k0 = keyword[0];
    if (!(k0 == '*' || (k0 >= 'A' && k0 <= 'Z'))) return {};
    const char k1 = keyword[1];
    const bool second = (k1 >= 'A' && k1 <= 'Z') || (k1 >= '0' && k1 <= '9');
    return {lower(k0), second ? lower(k1) : '\0'};
}

inline scpi_nodeFilterText scpi_nodeFilterTextOf(const scpi_nodeFilter& f)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (f.all) return {true, 0, 0, 0, 0};
    // The second character only inside the text: behind its end nothing is read.
    const char u0 = lower(f.unit[0]);
    const char p0 = lower(f.path[0]);
    return {false, u0, u0 != 0 ? lower(f.unit[1]) : '\0', p0, p0 != 0 ? lower(f.path[1]) : '\0'};
}

inline bool scpi_nodeFilterPassesKey(const scpi_nodeFilterText& t, scpi_nodeFilterKey k)
{
    if (t.all || k.c0 == 0) return true;
    const bool common = k.c0 == '*';
    if ((common ? t.u0 : t.p0) != k.c0) return false;
    return k.c1 == 0 || (common ? t.u1 : t.p1) == k.c1;
}

// [KEYWord]: tested only in states 3 and 4; returns 1 unless the state is 0.
int scpi_checkOptionalNode(const char* keyword, char** cursor, int32_t* state, scpi_link* link);

// [KEYWord<n>] under its branch word.
int scpi_checkOptionalBranchNode(const char* keyword, char** cursor, int32_t* state,
                                 scpi_link* link, int32_t* branch, int32_t* index);

// Old-style prefix word on the raw text; the matched length, or 0 (also when
// ':' follows). cursor may be NULL.
int scpi_isOldStyleCommand(const char* keyword, const char* text, char** cursor);

// ---- State and text tests -------------------------------------------------
bool scpi_checkMessageUnitComplete(const int32_t* state);
bool scpi_checkIfOptionalBranchWasUsed(const int32_t* branch);
void scpi_setOptionalBranchNoSubUsed(int32_t* branch);
int scpi_checkForAbsolutePath(char** cursor);
bool scpi_isEmptyCommand(const char* text);
bool scpi_isQuery(const char* text);
void scpi_expandStoredPath(const char* keyword, int length, scpi_link* link);
void scpi_analyse_setCbufFull(uint8_t flag);

extern uint8_t scpi_analyse_cbufFull;

// ---- Parameters ------------------------------------------------------------
// Splits text in place into exactly n parameters (n further char** arguments).
// 0, -109 missing, -108 too many, -350 missing in a unit cut from a full buffer.
// One trailing comma behind the last parameter is accepted.
int _scpi_getParameters(char* text, int n, ...);
// The same with an array of n result pointers (NULL: only count).
int scpi_getParameterArray(char* text, int n, char** out);

// Next comma-separated item: 0 none, 1 the last item, 2 a ',' followed (rest
// then points behind it). rest may be NULL.
int scpi_getNextParameter(char* text, char** item, char** rest);

// ---- Command listing ---------------------------------------------------------
constexpr int SCPI_LIST_CHILDREN = 90;  // children expected per node

struct scpi_listNode {
    const char* keyword;  // the tree's keyword string, not copied
    uint8_t finished;
    scpi_listNode* parent;
    int32_t childCount;
    // Grows beyond SCPI_LIST_CHILDREN (with a debug note) rather than dropping a
    // child: a dropped child would be found missing and re-created on every pass.
    std::vector<scpi_listNode*> children;
    uint8_t supported;
};

extern uint8_t scpiListMode;
extern uint8_t listMode_reachedEnd;
extern scpi_listNode* root;
extern scpi_listNode* currentNode;
extern int32_t nNodes;
extern FILE* scpiFile;
extern FILE* scpiNotSupportedFile;

// Walks the whole tree (one parser pass per command) and writes the supported
// and unsupported commands to SCPI_Commands.txt and SCPI_Not_Supp_Commands.txt
// in the working directory. Listing mode ends with the listing.
void scpi_analize_listAllCommands(scpi_link* link, char* unit, char* answer, int room,
                                  uint8_t partial, uint8_t ignoreErrors);

int processNode(const char* keyword);
scpi_listNode* insertChild(scpi_listNode* node, const char* keyword);
scpi_listNode* createNode(const char* keyword, scpi_listNode* parent);
int equalsKey(const char* keyword, const scpi_listNode* node);
char* getSCPICommand(const scpi_listNode* node);  // malloc'ed; the caller frees
void removeNode(scpi_listNode* node);
void cleanUpTree();
void printTree(const scpi_listNode* node, int level);

// The parser entry the listing runs (one pass per call).
int scpi_parser(scpi_link* link, char* unit, char* answer, int room, uint8_t partial,
                uint8_t ignoreErrors);

// The settings-change collector the keyword tests feed.
int state_reporter_collectorAppend(const char* keyword, int length);
int state_reporter_collectorRemove();
