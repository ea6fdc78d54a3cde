/*
 * Matches SCPI command text keyword by keyword. Each node test compares one keyword at a cursor,
 * moves the cursor past the matched word and reports in state what followed it: ':', '?' or the
 * end of the header. Keywords followed by ':' are collected in the link's stored path, which
 * relative keywords consume before the unit's own text. The parameter functions cut the remaining
 * text in place, so their results point into the caller's buffer. While scpiListMode is set, the
 * node tests record keywords in a tree instead, and repeated parser passes over that tree list the
 * commands.
 */
#include "scpi/scpi_analyse.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_link.h"
#include "scpi/scpi_stringconv.h"

// While set, a parameter that is not there is reported as SCPI_ERR_QUEUE_OVERFLOW instead of
// SCPI_ERR_MISSING_PARAM.
uint8_t scpi_analyse_cbufFull = 0;

uint8_t scpiListMode = 0;
uint8_t listMode_reachedEnd = 0;
scpi_listNode* root = nullptr;
scpi_listNode* currentNode = nullptr;
// Nodes now alive, root included; createNode() and removeNode() keep the count.
int32_t nNodes = 0;
FILE* scpiFile = nullptr;
FILE* scpiNotSupportedFile = nullptr;

namespace {

// Changes ASCII letters only, so matching does not depend on the locale as tolower() would.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// Bytes below 0x21 other than the newline are blanks; the terminator is not.
bool isBlank(char c)
{
    // Taken as unsigned, since a byte of 0x80 or more can be negative as a char and would pass for
    // a blank.
    const auto u = static_cast<unsigned char>(c);
    return u != 0 && u < 0x21 && c != '\n';
}

// Blank or end of text: where a header ends.
bool isHeaderEnd(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x21 && c != '\n';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// State of the character behind a matched word, 0 when the word goes on.
int32_t stateAfter(char c)
{
    if (c == ':') return SCPI_MATCH_MORE;
    if (c == '?') return SCPI_MATCH_QUERY;
    if (isHeaderEnd(c)) return SCPI_MATCH_END;
    return SCPI_MATCH_NONE;
}

bool isCommonKeyword(const char* keyword) { return keyword[0] == '*'; }

bool storedPathHasText(const scpi_link* link)
{
    // The cursor stands on the part of the path still to be replayed. Once it is on the
    // terminator, the next keyword is read from the unit's own text.
    return link != nullptr && link->storedPathCursor != nullptr && *link->storedPathCursor != '\0';
}

// A relative keyword replays the stored path while it has text.
bool usesStoredPath(const char* keyword, const scpi_link* link)
{
    return !isCommonKeyword(keyword) && storedPathHasText(link);
}

constexpr int kMaxParameters = 32;

// Cuts the item that starts at p (its leading blanks skipped): it ends at the
// next ',' or the end of the text and is terminated behind its last non-blank
// character. Returns where the text goes on (behind the ',', or its end).
char* cutItem(char* p, bool* comma)
{
    char* end = p;
    while (*end != ',' && *end != '\0') ++end;
    // Without trailing blanks, last and end are the same byte, so the comma is noted before the
    // terminator overwrites it. "1 ,2" yields the item "1" and goes on at "2".
    char* last = end;
    while (last > p && isBlank(last[-1])) --last;
    *comma = *end == ',';
    *last = '\0';
    return *comma ? end + 1 : end;
}

}  // namespace

// ---- Keyword tests -------------------------------------------------------

int scpi_compareNodes(const char* keyword, char** cursor, int32_t* state)
{
    if (keyword == nullptr || cursor == nullptr || *cursor == nullptr) return 0;
    // Works on a copy, so a mismatch leaves *cursor and *state untouched. The result is the short
    // form's length even when the long form matched: FREQuency gives 4 for both "freq?" and
    // "frequency?", and callers keep just those 4 letters.
    char* text = *cursor;
    while (*text == ' ') ++text;

    // The short form (the leading run without lower-case letters), compared
    // while it is measured: one pass over the keyword.
    int s = 0;
    for (; keyword[s] != '\0' && !isLowerLetter(keyword[s]); ++s) {
        if (lower(text[s]) != lower(keyword[s])) return 0;  // also stops at the text's end
    }
    int end = s;
    int32_t st = stateAfter(text[s]);
    if (st == SCPI_MATCH_NONE) {
        // Only the whole long form may follow: FREQU does not match FREQuency.
        if (keyword[s] == '\0') return 0;
        // The comparison resumes at s because the short form is already equal. FREQU fails at
        // index 5, where the text's terminator meets the keyword's 'e', so nothing behind the text
        // is read.
        int longLen = s;
        for (; keyword[longLen] != '\0'; ++longLen) {
            if (lower(text[longLen]) != lower(keyword[longLen])) return 0;
        }
        end = longLen;
        st = stateAfter(text[end]);
        if (st == SCPI_MATCH_NONE) return 0;
    }

    char* next = text + end;
    // Behind a word exactly one ':' or '?' is consumed. At a header's end all blanks are skipped
    // instead, which puts the cursor on the first parameter, if there is one.
    if (st == SCPI_MATCH_QUERY || st == SCPI_MATCH_MORE) {
        ++next;
    } else {
        while (isBlank(*next)) ++next;
    }
    *cursor = next;
    if (state != nullptr) *state = st;
    return s;
}

int scpi_checkNode(const char* keyword, char** cursor, int32_t* state, scpi_link* link)
{
    // In list mode the answer comes from the tree alone; cursor and state are neither read nor
    // changed.
    if (scpiListMode) return processNode(keyword);
    if (keyword == nullptr || cursor == nullptr || *cursor == nullptr) return 0;

    if (usesStoredPath(keyword, link)) {
        // Replaying moves the link's cursor, not the caller's. The keyword is already part of the
        // path, so it is neither appended to it nor collected for the state reporter again.
        return scpi_compareNodes(keyword, &link->storedPathCursor, state) != 0 ? 1 : 0;
    }
    // state must not be null here: scpi_compareNodes() would accept that, but the value is read
    // after a match.
    const int s = scpi_compareNodes(keyword, cursor, state);
    if (s == 0) return 0;
    // Common commands never change the current path (IEEE 488.2).
    if (*state == SCPI_MATCH_MORE && !isCommonKeyword(keyword)) scpi_expandStoredPath(keyword, s, link);
    state_reporter_collectorAppend(keyword, s);
    return 1;
}

scpi_nodeFilter scpi_nodeFilterAt(const char* cursor, const scpi_link* link)
{
    // unit is the next word of the unit's own text, path the word a relative keyword is compared
    // with; they are the same when nothing is left to replay. all is set when no text can narrow
    // the choice: in list mode or without a cursor.
    scpi_nodeFilter f{scpiListMode != 0 || cursor == nullptr, cursor, cursor};
    if (f.all) return f;
    while (*f.unit == ' ') ++f.unit;
    f.path = f.unit;
    if (storedPathHasText(link)) {
        f.path = link->storedPathCursor;
        while (*f.path == ' ') ++f.path;
    }
    return f;
}

int scpi_checkNodeWithIndex(const char* keyword, char** cursor, int32_t* state, int32_t* index,
                            scpi_link* link)
{
    if (scpiListMode) return processNode(keyword);
    if (keyword == nullptr || cursor == nullptr || *cursor == nullptr) return 0;
    if (index == nullptr) return scpi_checkNode(keyword, cursor, state, link);

    // A keyword replayed from the stored path has no suffix of its own, and the
    // unit's next word belongs to the next keyword.
    if (usesStoredPath(keyword, link)) {
        *index = SCPI_NO_SUFFIX;
        return scpi_checkNode(keyword, cursor, state, link);
    }

    char* word = *cursor;
    while (*word == ' ') ++word;
    char* end = word;
    while (*end != ':' && *end != '?' && !isHeaderEnd(*end)) ++end;
    if (end == word || !isDigit(end[-1])) {
        *index = SCPI_NO_SUFFIX;
        return scpi_checkNode(keyword, cursor, state, link);
    }

    // Steps back over the trailing digits only: in "OUTP12:STAT" the word is "OUTP12" and digits
    // points at "12".
    char* digits = end;
    while (digits > word && isDigit(digits[-1])) --digits;
    // The converter saturates at 2147483647, the value of "no suffix": a suffix
    // that reaches it would pass for an absent one, so it does not match.
    char number[16];
    const auto count = static_cast<std::size_t>(end - digits);
    int32_t value = 0;
    // number holds 15 digits and the terminator; a longer run is refused before the copy could
    // overrun it.
    if (count >= sizeof number) {
        *index = SCPI_NO_SUFFIX;
        return 0;
    }
    std::memcpy(number, digits, count);
    number[count] = '\0';
    if (scpi_str2int(number, &value) != 0 || value == SCPI_NO_SUFFIX) {
        *index = SCPI_NO_SUFFIX;
        return 0;
    }

    // Test the word without its digits: the ending character stands in for them.
    const char saved = *digits;
    *digits = *end;
    // With "OUTP12:STAT" the ':' now lies over the '1', so the test sees "OUTP:" and takes the
    // word as ended. The digit is put back whatever the result. probe stops inside the old suffix,
    // so on a match the caller's cursor is set from end instead. st and probe are copies, which
    // leaves the caller's values alone on a mismatch.
    int32_t st = SCPI_MATCH_NONE;
    char* probe = *cursor;
    const int matched = scpi_checkNode(keyword, &probe, &st, link);
    *digits = saved;
    if (!matched) {
        *index = SCPI_NO_SUFFIX;
        return 0;
    }
    *index = value;
    *state = st;
    *cursor = *end != '\0' ? end + 1 : end;
    return 1;
}

int scpi_checkOptionalNode(const char* keyword, char** cursor, int32_t* state, scpi_link* link)
{
    if (scpiListMode) return processNode(keyword);
    // Another keyword can only follow a ':'. When this one does not match, *state stays as it was
    // and the result is still 1: the keyword counts as left out, and the cursor stays for the next
    // test.
    if (*state == SCPI_MATCH_MORE || *state == SCPI_MATCH_OPTIONAL_MORE) {
        // Only a keyword taken from the unit's own text was collected.
        const bool fromOwnText = !usesStoredPath(keyword, link);
        int32_t st = *state;
        if (scpi_checkNode(keyword, cursor, &st, link)) {
            *state = st == SCPI_MATCH_MORE ? SCPI_MATCH_OPTIONAL_MORE : st;
            if (fromOwnText) state_reporter_collectorRemove();
        }
    }
    return *state != SCPI_MATCH_NONE ? 1 : 0;
}

int scpi_checkOptionalBranchNode(const char* keyword, char** cursor, int32_t* state,
                                 scpi_link* link, int32_t* branch, int32_t* index)
{
    if (scpiListMode) return processNode(keyword);
    if (index != nullptr) *index = SCPI_NO_SUFFIX;
    // For a branch that is not mandatory, the value starts at 3. Bit 1 is cleared when the keyword
    // was left out, and scpi_setOptionalBranchNoSubUsed() clears bit 2 when nothing below matched.
    // Left out and without a match, 3 becomes 2 and then 0, so the branch counts as unused and a
    // further call returns 0 here. A keyword that was present keeps bit 1, so the value stays
    // nonzero.
    if (*branch == 0) return 0;
    if ((*branch & SCPI_BRANCH_MANDATORY) != 0) {
        int32_t st = *state;
        return scpi_checkNodeWithIndex(keyword, cursor, &st, index, link);
    }
    *branch = 3;
    if (*state == SCPI_MATCH_MORE) {
        int32_t st = *state;
        if (scpi_checkNodeWithIndex(keyword, cursor, &st, index, link)) {
            *state = st;
            return 1;
        }
    }
    *branch &= ~1;
    return 1;
}

int scpi_isOldStyleCommand(const char* keyword, const char* text, char** cursor)
{
    if (scpiListMode) return processNode(keyword);
    if (keyword == nullptr || text == nullptr) return 0;
    const int len = static_cast<int>(std::strlen(keyword));
    for (int i = 0; i < len; ++i) {
        if (lower(text[i]) != lower(keyword[i])) return 0;
    }
    // A ':' means the word is one level of a longer header. Other text behind the keyword is not
    // tested; the cursor is left on it for the caller.
    if (text[len] == ':') return 0;
    if (cursor != nullptr) *cursor = const_cast<char*>(text + len);
    return len;
}

// ---- State and text tests -------------------------------------------------

bool scpi_checkMessageUnitComplete(const int32_t* state)
{
    // No unit counts as complete in list mode, as there is no command text behind it.
    if (scpiListMode) return false;
    return *state != SCPI_MATCH_NONE && *state != SCPI_MATCH_MORE;
}

bool scpi_checkIfOptionalBranchWasUsed(const int32_t* branch)
{
    if (scpiListMode) return false;
    return *branch != 0;
}

void scpi_setOptionalBranchNoSubUsed(int32_t* branch) { *branch &= ~2; }

int scpi_checkForAbsolutePath(char** cursor)
{
    // Consumes the ':' only; the stored path is not touched here. Blanks before it must have been
    // skipped already.
    if (cursor == nullptr || *cursor == nullptr || **cursor != ':') return 0;
    ++*cursor;
    return 1;
}

bool scpi_isEmptyCommand(const char* text)
{
    if (scpiListMode) return false;
    if (text == nullptr) return true;
    for (; *text != '\0'; ++text) {
        if (!isBlank(*text)) return false;
    }
    return true;
}

bool scpi_isQuery(const char* text) { return text != nullptr && std::strchr(text, '?') != nullptr; }

void scpi_expandStoredPath(const char* keyword, int length, scpi_link* link)
{
    if (link == nullptr || keyword == nullptr || length <= 0) return;
    char* path = link->storedPath;
    // Once marked invalid, the path takes no more keywords until it is set up anew.
    if (path[0] == SCPI_STOREDPATH_INVALID) return;
    if (link->storedPathCursor == nullptr) link->storedPathCursor = path;
    const auto used = static_cast<int>(link->storedPathCursor - path);
    // The 2 is for the ':' and the terminator: a keyword of 4 letters needs 6 bytes.
    if (used + length + 2 > SCPI_LINK_STORED_PATH) {
        printd("scpi_expandStoredPath(): Path too long!\n");
        // Keep the rest of this unit on its own text; the next relative units fail.
        path[0] = SCPI_STOREDPATH_INVALID;
        path[1] = '\0';
        link->storedPathCursor = path + 1;
        return;
    }
    char* at = link->storedPathCursor;
    std::memcpy(at, keyword, static_cast<std::size_t>(length));
    at[length] = ':';
    at[length + 1] = '\0';
    // The cursor ends on the terminator, so the unit's next keyword is read from its own text and
    // appended here in turn. Matching SOURce and VOLTage in "SOUR:VOLT:LEV 1" leaves "SOUR:VOLT:".
    link->storedPathCursor = at + length + 1;
}

void scpi_analyse_setCbufFull(uint8_t flag) { scpi_analyse_cbufFull = flag; }

// ---- Parameters ------------------------------------------------------------

int scpi_getParameterArray(char* text, int n, char** out)
{
    if (scpi_analyse_cbufFull) {
        printd("_scpi_getParameters(): buffer full, trying to read as many parameters as expected\n");
    }
    if (text == nullptr) return n == 0 ? 0 : SCPI_ERR_MISSING_PARAM;
    char* p = text;
    // Runs n + 1 times: the last pass takes no item but checks that nothing is left. For n = 2,
    // "1" fails in the second pass as missing, while "1,2,3" fails in the third.
    for (int k = 0; k <= n; ++k) {
        while (isBlank(*p)) ++p;
        if (k == n) {
            // Anything left, a further ',' included, is one parameter too many.
            return *p != '\0' ? SCPI_ERR_PARAM_NOT_ALLOWED : 0;
        }
        if (*p == '\0') return scpi_analyse_cbufFull ? SCPI_ERR_QUEUE_OVERFLOW : SCPI_ERR_MISSING_PARAM;
        bool comma = false;
        char* next = cutItem(p, &comma);
        if (out != nullptr) out[k] = p;
        p = next;
    }
    return 0;
}

int _scpi_getParameters(char* text, int n, ...)
{
    // Keeps n within found[]; on this early return no target is written.
    if (n < 0 || n > kMaxParameters) return SCPI_ERR_MISSING_PARAM;
    char* found[kMaxParameters];
    // Null marks a parameter that was not found; its target keeps the value the caller gave it.
    std::fill_n(found, n, nullptr);  // only the n that are handed over
    const int rc = scpi_getParameterArray(text, n, found);
    va_list args;
    va_start(args, n);
    // Parameters found before an error are handed over as well.
    for (int k = 0; k < n; ++k) {
        // The caller must pass n arguments of type char**; a null one skips that parameter.
        char** target = va_arg(args, char**);
        if (target != nullptr && found[k] != nullptr) *target = found[k];
    }
    va_end(args);
    return rc;
}

int scpi_getNextParameter(char* text, char** item, char** rest)
{
    *item = nullptr;
    // The result is 0 when nothing is left, 1 for the last item and 2 when a ',' followed it. "a,
    // b" gives 2 with item "a" and rest " b"; a call on that rest gives 1 with item "b".
    if (rest != nullptr) *rest = nullptr;
    if (text == nullptr) return 0;
    char* p = text;
    while (isBlank(*p)) ++p;
    if (*p == '\0') return 0;
    bool comma = false;
    char* next = cutItem(p, &comma);
    *item = p;
    if (!comma) return 1;
    if (rest != nullptr) *rest = next;
    return 2;
}

// ---- Command listing ---------------------------------------------------------

scpi_listNode* createNode(const char* keyword, scpi_listNode* parent)
{
    // The keyword pointer is kept, not copied, so its text must outlive the node.
    auto* node = new scpi_listNode{keyword, 0, parent, 0, {}, 1};
    ++nNodes;
    return node;
}

int equalsKey(const char* keyword, const scpi_listNode* node)
{
    return node != nullptr && keyword != nullptr && node->keyword != nullptr &&
                   std::strcmp(keyword, node->keyword) == 0
               ? 1
               : 0;
}

char* getSCPICommand(const scpi_listNode* node)
{
    // The root's own name is left out of paths: root, SOURce, VOLTage gives "SOURce:VOLTage". The
    // caller frees the result with free().
    if (node->parent == nullptr || node->parent->parent == nullptr) return strdup(node->keyword);
    char* head = getSCPICommand(node->parent);
    const std::size_t size = std::strlen(head) + 1 + std::strlen(node->keyword) + 1;
    auto* path = static_cast<char*>(std::malloc(size));
    if (path != nullptr) std::snprintf(path, size, "%s:%s", head, node->keyword);
    std::free(head);
    return path;
}

scpi_listNode* insertChild(scpi_listNode* node, const char* keyword)
{
    scpi_listNode* child = createNode(keyword, node);
    // Going over the limit is only reported; the child is still added.
    if (node->childCount >= SCPI_LIST_CHILDREN && debugEnabled) {
        char* path = getSCPICommand(node);
        printd("more children than list size: %s\n in %s", keyword, path != nullptr ? path : "");
        std::free(path);
    }
    node->children.push_back(child);
    node->childCount = static_cast<int32_t>(node->children.size());
    return child;
}

int processNode(const char* keyword)
{
    if (root == nullptr) {
        root = createNode("root", nullptr);
        currentNode = root;
    }
    if (currentNode == nullptr) currentNode = root;
    // A 1 tells the parser that the keyword matched, so it goes on below it; the 0 for a finished
    // node sends it to the next alternative. An unknown keyword is added and matches at once, so
    // each pass goes down a way not yet finished.
    for (scpi_listNode* child : currentNode->children) {
        if (equalsKey(keyword, child)) {
            if (child->finished) return 0;
            currentNode = child;
            return 1;
        }
    }
    currentNode = insertChild(currentNode, keyword);
    return 1;
}

void removeNode(scpi_listNode* node)
{
    if (node == nullptr) return;
    if (node->parent != nullptr) {
        // The node leaves its parent's list before it is deleted. Each child does the same, which
        // is what empties the children list in the loop below.
        auto& siblings = node->parent->children;
        for (auto it = siblings.begin(); it != siblings.end(); ++it) {
            if (*it == node) {
                siblings.erase(it);
                break;
            }
        }
        node->parent->childCount = static_cast<int32_t>(siblings.size());
    }
    while (!node->children.empty()) removeNode(node->children.back());
    // Keeps currentNode off freed memory: when it lies deeper in the subtree, it climbs one level
    // with each removal until it reaches this node's parent.
    if (currentNode == node) currentNode = node->parent;
    if (root == node) root = nullptr;
    delete node;
    --nNodes;
}

void cleanUpTree()
{
    if (root == nullptr) return;
    // Root and its direct children stay, with their finished marks; only the levels below are
    // freed.
    for (scpi_listNode* child : root->children) {
        while (!child->children.empty()) {
            printd("Free Address%p\n", static_cast<void*>(child->children.back()));
            removeNode(child->children.back());
        }
    }
}

void printTree(const scpi_listNode* node, int level)
{
    if (node == nullptr) return;
    std::printf("%*s%s%s\n", level, "", node->parent != nullptr ? "|  " : "", node->keyword);
    for (const scpi_listNode* child : node->children) printTree(child, level + 1);
}

void scpi_analize_listAllCommands(scpi_link* link, char* unit, char* answer, int room,
                                  uint8_t partial, uint8_t ignoreErrors)
{
    (void)unit;
    // Paired with kxstuffProtectKx() on both ways out; the files are opened and written between
    // the two calls.
    kxstuffWriteKx();
    scpiFile = std::fopen("SCPI_Commands.txt", "w");
    scpiNotSupportedFile = std::fopen("SCPI_Not_Supp_Commands.txt", "w");
    if (scpiFile == nullptr || scpiNotSupportedFile == nullptr) {
        if (scpiFile != nullptr) std::fclose(scpiFile);
        if (scpiNotSupportedFile != nullptr) std::fclose(scpiNotSupportedFile);
        scpiFile = scpiNotSupportedFile = nullptr;
        kxstuffProtectKx();
        std::printf("Couldn't open file\n");
        scpiListMode = 0;
        return;
    }

    int count = 0;
    listMode_reachedEnd = 0;
    // Each pass ends on one node, which is marked finished before the walk restarts at root. If A
    // has the children B and C, the first pass lists A:B and the second A:C. The third finds both
    // finished and stops on A, which has children and so is marked but not printed.
    while (!listMode_reachedEnd) {
        char empty[1] = {'\0'};
        // A fresh empty text for each pass, since in list mode the keywords come from the tests
        // themselves.
        scpi_parser(link, empty, answer, room, partial, ignoreErrors);
        // A pass that recorded nothing cannot make progress.
        if (currentNode == nullptr || currentNode == root) break;
        if (currentNode->children.empty()) {
            char* path = getSCPICommand(currentNode);
            if (path != nullptr) {
                std::fprintf(currentNode->supported ? scpiFile : scpiNotSupportedFile, "%s\n", path);
                std::printf("%s\n", path);
                printd("%04d (list size: %d)> %s\n", ++count, nNodes, path);
                std::free(path);
            }
        }
        currentNode->finished = 1;
        currentNode = root;
    }

    std::fclose(scpiFile);
    std::fclose(scpiNotSupportedFile);
    scpiFile = scpiNotSupportedFile = nullptr;
    kxstuffProtectKx();
    std::printf("done\n");

    // The instrument goes back to normal work, and a later listing starts afresh.
    scpiListMode = 0;
    // Frees the whole tree, finished marks included; otherwise a later listing would find
    // everything already done.
    removeNode(root);
    root = currentNode = nullptr;
}
