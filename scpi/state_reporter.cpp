// Settings-change reporter.
#include "scpi/state_reporter.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"
#include "scpi/scpi_link.h"
#include "tree/scpi_parser.h"

// Entries fill from index 0 and are replaced in place, never removed one by one, so the first
// empty path marks the end of the used ones. Both the write and the read loop stop there.
state_reporter_t state_reporter;

namespace {

// Replayed stored-path prefix and the header words of the current unit (a copy:
// the suffix matcher rewrites the unit while it tests a keyword); part of the
// collector, saved and restored with it.
char collectorPrefix[STATE_REPORTER_PATH];
char collectorHeader[STATE_REPORTER_HEADER];
// Either null, when no header words are left, or a position inside collectorHeader. Save and
// restore depend on this, since they turn it into an offset.
const char* collectorText = nullptr;

bool isHeaderEnd(char c)
{
    // The terminating NUL is below 0x21 as well, so a scan using this test cannot run past the
    // text.
    return c == ':' || c == '?' || static_cast<unsigned char>(c) < 0x21;
}

// The next header word of the unit's own text, e.g. "SOUR2" in ":SOUR2:FREQ 1".
// Advances collectorText past it.
void nextTextWord(const char** start, int* len)
{
    *start = nullptr;
    *len = 0;
    const char* p = collectorText;
    if (p == nullptr)
        return;
    while (*p == ' ')
        ++p;
    while (*p == ':')
        ++p;
    if (*p == '\0' || *p == '?' || static_cast<unsigned char>(*p) < 0x21) {
        collectorText = nullptr;   // the header has ended
        return;
    }
    const char* w = p;
    while (!isHeaderEnd(*p))
        ++p;
    *start = w;
    *len = static_cast<int>(p - w);
    // Stays on the delimiter; the next call skips the ':'. For ":SOUR2:FREQ" the calls give
    // "SOUR2", then "FREQ", then null.
    collectorText = p;
}

bool equalsIgnoreCase(const char* a, int alen, const char* b, int blen)
{
    if (alen != blen)
        return false;
    for (int i = 0; i < alen; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The numeric suffix the text word carries behind the keyword (short or long
// form), 0 when there is none or it is the default 1.
long suffixOf(const char* word, int wordLen, const char* keyword, int shortLen)
{
    int base = wordLen;
    while (base > 0 && std::isdigit(static_cast<unsigned char>(word[base - 1])))
        --base;
    // No digits, nothing but digits, or too many of them. Nine digits are at most 999999999, which
    // fits a 32-bit long.
    if (base == wordLen || base == 0 || wordLen - base > 9)
        return 0;
    int longLen = static_cast<int>(std::strlen(keyword));
    // "SOUR2" against a keyword whose short form is SOUR has base 4 and matches, giving 2. A
    // keyword that itself ends in digits matches neither form once they are stripped.
    if (!equalsIgnoreCase(word, base, keyword, shortLen) && !equalsIgnoreCase(word, base, keyword, longLen))
        return 0;   // the digits belong to the keyword itself
    long v = 0;
    for (int i = base; i < wordLen; ++i)
        v = v * 10 + (word[i] - '0');
    // Dropping the 1 lets "SOUR1:FREQ" and "SOUR:FREQ" share one entry.
    return v == 1 ? 0 : v;
}

std::uint32_t& consumerStamp(int c)
{
    // c must be 0 to 63; callers have to rule out the -1 of a failed assignment first.
    return state_reporter.consumerStamps[c];
}

}  // namespace

void state_reporter_init()
{
    // This also leaves collecting at 0, so keywords are ignored until
    // state_reporter_collectorClear starts a unit.
    std::memset(&state_reporter, 0, sizeof state_reporter);
    collectorPrefix[0] = '\0';
    collectorHeader[0] = '\0';
    collectorText = nullptr;
}

void state_reporter_collectorClear()
{
    state_reporter.collector[0] = '\0';
    // Needed after an overflow in the previous unit, which switched collecting off.
    state_reporter.collecting = 1;
    collectorPrefix[0] = '\0';
    collectorText = nullptr;
}

void state_reporter_collectorBeginUnit(const char* storedPath, const char* unitText)
{
    collectorPrefix[0] = '\0';
    collectorText = nullptr;
    collectorHeader[0] = '\0';
    if (unitText != nullptr) {
        const char* p = unitText;
        while (*p == ' ')
            ++p;
        std::size_t n = 0;
        // The end of the text is below 0x21 too.
        while (n + 1 < sizeof collectorHeader && static_cast<unsigned char>(p[n]) >= 0x21 && p[n] != '?')
            ++n;
        // At most 95 characters are taken, leaving room for the terminator. The copy ends before
        // the first blank or '?', so parameters never reach the word scanner.
        std::memcpy(collectorHeader, p, n);
        collectorHeader[n] = '\0';
        collectorText = collectorHeader;
        // Common commands are matched on their own text, never through the stored path.
        if (*p == '*')
            return;
    }
    if (storedPath != nullptr && storedPath[0] != '\0') {
        // "SOUR:LIST:" -> ":SOUR:LIST"
        std::size_t n = strnlen(storedPath, STATE_REPORTER_PATH - 2);
        // The collector starts each keyword with ':', so the prefix must not end in one, or
        // joining the two would double it. The cap of 30 characters above leaves room for the
        // leading ':' and the terminator.
        if (storedPath[n - 1] == ':')
            --n;
        collectorPrefix[0] = ':';
        std::memcpy(collectorPrefix + 1, storedPath, n);
        collectorPrefix[n + 1] = '\0';
    }
}

int state_reporter_collectorAppend(const char* keyword, int length)
{
    // After an overflow the remaining keywords of the unit are accepted silently; only the one
    // that overflowed returned -350.
    if (!state_reporter.collecting)
        return 0;
    const char* word;
    int wordLen;
    // One word is consumed for each keyword, with or without a suffix, to keep the text in step
    // with the matched keywords.
    nextTextWord(&word, &wordLen);
    char suffix[16] = "";
    std::size_t suffixLen = 0;   // most keywords carry none: no formatting then
    if (word != nullptr) {
        long v = suffixOf(word, wordLen, keyword, length);
        if (v != 0)
            suffixLen = static_cast<std::size_t>(std::snprintf(suffix, sizeof suffix, "%ld", v));
    }
    std::size_t have = std::strlen(state_reporter.collector);
    std::size_t add = 1 + static_cast<std::size_t>(length) + suffixLen;
    // ":SOUR2" (6) plus ":FREQ" (5) makes 11 of the 31 characters allowed. A negative length is
    // rejected here, before it can reach memcpy as a huge size.
    if (length < 0 || have + add > STATE_REPORTER_PATH - 1) {
        // The empty collector makes state_reporter_write skip this unit, and clearing the flag
        // keeps later keywords from starting a path in the middle.
        state_reporter.collector[0] = '\0';
        state_reporter.collecting = 0;
        return -350;
    }
    char* p = state_reporter.collector + have;
    *p++ = ':';
    std::memcpy(p, keyword, static_cast<std::size_t>(length));
    p += length;
    // The extra byte is the terminator, which is needed even when the suffix is empty.
    std::memcpy(p, suffix, suffixLen + 1);
    return 0;
}

int state_reporter_collectorRemove()
{
    char* c = state_reporter.collector;
    // ":SOUR:FREQ" becomes ":SOUR". An empty collector has no ':' and stays as it is.
    char* last = std::strrchr(c, ':');
    if (last != nullptr && last != c) {
        *last = '\0';
    } else if (last != nullptr && collectorPrefix[0] != '\0') {
        // The unit's only own keyword, but below the keywords replayed from the
        // stored path: it is not the first level of the recorded path either, so
        // that "SOUR:FREQ:CW 1;CW 2" records one path. The collector now holds
        // the whole path.
        std::memcpy(c, collectorPrefix, sizeof state_reporter.collector);
        // Without this, state_reporter_write would put the prefix in front a second time.
        collectorPrefix[0] = '\0';
    }
    return 0;
}

// Entries, counter and consumer stamps are not part of the saved state, so what a nested call
// records stays recorded.
void state_reporter_collectorSave(state_reporter_collectorState* saved)
{
    std::memcpy(saved->collector, state_reporter.collector, sizeof saved->collector);
    saved->collecting = state_reporter.collecting;
    std::memcpy(saved->prefix, collectorPrefix, sizeof saved->prefix);
    std::memcpy(saved->header, collectorHeader, sizeof saved->header);
    // Rebased to point into the saved header, because the live one may be overwritten before the
    // restore. The struct must therefore not be copied: the copy's text would still point into the
    // first struct's header.
    saved->text = collectorText != nullptr ? saved->header + (collectorText - collectorHeader) : nullptr;
}

void state_reporter_collectorRestore(const state_reporter_collectorState* saved)
{
    std::memcpy(state_reporter.collector, saved->collector, sizeof state_reporter.collector);
    state_reporter.collecting = saved->collecting;
    std::memcpy(collectorPrefix, saved->prefix, sizeof collectorPrefix);
    std::memcpy(collectorHeader, saved->header, sizeof collectorHeader);
    collectorText = saved->text != nullptr ? collectorHeader + (saved->text - saved->header) : nullptr;
}

int state_reporter_write()
{
    if (state_reporter.collector[0] == '\0')
        return 0;
    char path[STATE_REPORTER_PATH];
    std::size_t np = std::strlen(collectorPrefix);
    std::size_t nc = std::strlen(state_reporter.collector);
    bool fits = np + nc <= STATE_REPORTER_PATH - 1;
    if (fits) {
        std::memcpy(path, collectorPrefix, np);
        std::memcpy(path + np, state_reporter.collector, nc + 1);
    }
    // Emptied in either case, so a second call without new keywords records nothing.
    state_reporter.collector[0] = '\0';
    if (!fits)
        return 0;   // not recorded, like a collected path that grew too long

    const std::uint32_t now = state_reporter.counter;
    int found = -1;
    int firstEmpty = -1;
    int oldest = 0;
    std::uint32_t oldestAge = 0;
    for (int i = 0; i < STATE_REPORTER_ENTRIES; ++i) {
        state_reporter_entry& e = state_reporter.entries[i];
        if (e.path[0] == '\0') {
            firstEmpty = i;
            break;
        }
        if (std::strcmp(e.path, path) == 0) {
            found = i;
            break;
        }
        // Unsigned subtraction keeps ages right across a counter wrap: with now 5 and stamp
        // 0xFFFFFFFE the age is 7.
        std::uint32_t age = now - e.stamp;
        if (i == 0 || age > oldestAge) {
            oldest = i;
            oldestAge = age;
        }
    }
    // A path already present only gets a new stamp. Otherwise the first empty slot is used, and
    // with all 100 taken the entry with the oldest stamp is overwritten.
    int slot = found >= 0 ? found : firstEmpty >= 0 ? firstEmpty : oldest;
    state_reporter_entry& e = state_reporter.entries[slot];
    if (found < 0)
        std::memcpy(e.path, path, sizeof e.path);
    e.stamp = now;
    // The counter ends one above the newest stamp. A reader that stores the counter 8 has seen
    // stamps up to 7, and the next setting gets 8.
    state_reporter.counter = now + 1;
    return 0;
}

int state_reporter_assignConsumerNumber(scpi_link* link)
{
    int firstFree = -1;
    for (int i = 0; i < STATE_REPORTER_CONSUMERS; ++i) {
        if (state_reporter.consumers[i] == link) {
            printd("state_reporter_assignConsumerNumber(): SCPI_LINK %p is consumer %d\n",
                   static_cast<void*>(link), i);
            return i;
        }
        // The search goes on after a free slot is noted, as the link may already own a later one
        // and must not get two.
        if (state_reporter.consumers[i] == nullptr && firstFree < 0)
            firstFree = i;
    }
    if (firstFree >= 0) {
        state_reporter.consumers[firstFree] = link;
        // Stamp 0 is not ahead of the entries, so the first changed-only read of a new link
        // reports them all, for entry stamps up to 2^31.
        state_reporter.consumerStamps[firstFree] = 0;
        printd("state_reporter_assignConsumerNumber(): SCPI_LINK %p assigned new consumer %d\n",
               static_cast<void*>(link), firstFree);
    }
    return firstFree;
}

namespace {

// The current value of a recorded setting: the query "<path>?" run on the link
// with everything a nested call could disturb saved around it. Length 0 when it
// answered nothing or left a list handler pending.
int queryValue(scpi_link* link, const char* path, char* value, int room)
{
    // Holds a path of 31 characters, the '?' and the terminator.
    char query[STATE_REPORTER_PATH + 2];
    std::snprintf(query, sizeof query, "%s?", path);

    const int flags = link->flags;
    const paramListParser_continuation cont = link->listContinuation;
    const int index = link->listIndex;
    const int status = link->listStatus;
    char storedPath[SCPI_LINK_STORED_PATH];
    std::memcpy(storedPath, link->storedPath, sizeof storedPath);
    // Kept as an offset into the link's stored path and turned back into a pointer once the bytes
    // are restored.
    const std::ptrdiff_t cursor = link->storedPathCursor - link->storedPath;

    link->flags = 0;
    link->listContinuation = nullptr;
    link->listIndex = 0;
    value[0] = '\0';
    int n = scpi_parser(link, query, value, room, 0, 1);
    // Must be read before the outer continuation is put back, which would hide what the query left
    // behind.
    const bool leftPending = link->listContinuation != nullptr;

    link->flags = flags;
    link->listContinuation = cont;
    link->listIndex = index;
    link->listStatus = status;
    std::memcpy(link->storedPath, storedPath, sizeof storedPath);
    link->storedPathCursor = link->storedPath + cursor;

    // n must stay below room, as the terminator is written at value[n].
    if (leftPending || n <= 0 || n >= room || value[0] == '\0')
        return 0;
    value[n] = '\0';
    return n;
}

}  // namespace

int state_reporter_read(scpi_link* link, char* buffer, int room, int* length, int index, int flags)
{
    printd("state_reporter_read(): index %d\n", index);
    const int c = state_reporter_assignConsumerNumber(link);
    // A link that got no slot has no stamp to compare with, so it is given every entry.
    const bool changedOnly = (flags & STATE_REPORTER_CHANGED_ONLY) != 0 && c != -1;

    int count = 0;
    for (int i = 0; i < STATE_REPORTER_ENTRIES; ++i) {
        const state_reporter_entry& e = state_reporter.entries[i];
        if (e.path[0] == '\0')
            break;
        if (changedOnly) {
            std::uint32_t mine = consumerStamp(c);
            // The signed difference survives a counter wrap. An entry whose stamp equals the
            // consumer's was written after that read, so only a positive delta is skipped.
            auto delta = static_cast<std::int32_t>(mine - e.stamp);
            if (delta > 0) {
                printd("state_reporter_read(): consumer timestamp %u, node <%s> has timestamp %u, delta %u\n",
                       mine, e.path, e.stamp, static_cast<unsigned>(delta));
                continue;
            }
        }
        // The index counts just the entries that pass the filter, so a caller walks 0, 1, 2 and so
        // on until the length comes back 0.
        if (count++ != index)
            continue;

        const int n = static_cast<int>(std::strlen(e.path));
        char value[STATE_REPORTER_VALUE_ROOM];
        int vn = 0;
        // Paths of 30 or 31 characters are reported without a value.
        if ((flags & STATE_REPORTER_WITH_VALUE) != 0 && n < 30)
            vn = queryValue(link, e.path, value, static_cast<int>(sizeof value));
        int written;
        // A value that does not fit is dropped and the path is sent alone; -350 follows only if
        // the path does not fit either.
        if (vn > 0 && n + vn + 4 < room)
            written = std::snprintf(buffer, static_cast<std::size_t>(room), "%s %s", e.path, value);
        else if (room > n + (vn > 0 ? 3 : 2))
            written = std::snprintf(buffer, static_cast<std::size_t>(room), "%s", e.path);
        else {
            *length = 0;
            return -350;
        }
        *length = written;
        return 0;
    }
    // Reached only when the index lies past the last reported entry, which ends a walk. Moving the
    // stamp earlier would make the filter drop entries not yet delivered. It moves for unfiltered
    // reads too.
    if (c != -1)
        consumerStamp(c) = state_reporter.counter;
    *length = 0;
    return 0;
}
