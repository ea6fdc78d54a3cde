// The second command dialect: units, words, the frequency-list loader and the
// trigger stepping.
#include "tree/tessaro.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/kxhcupdate.h"
#include "core/kxdebug.h"
#include "core/kxtypes.h"
#include "device/device_fptrs.h"
#include "device/startup.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_errorqueue.h"
#include "scpi/scpi_link.h"
#include "scpi/scpi_parameterListParser.h"
#include "scpi/scpi_stringconv.h"
#include "scpi/state_reporter.h"
#include "tree/scpi_parser.h"
#include "tree/scpi_parser_context.h"
#include "tree/scpi_tree.h"

TESSARO tessaro;

namespace {

void sendStb(uint8_t stb)
{
    if (TESSARO_sendStb != nullptr)
        TESSARO_sendStb(stb);
}

// Panel senders are skipped for what the panel itself sent.
bool fromPanel(const scpi_link* link)
{
    return link != nullptr && link == link_hc;
}

// Empty answer: length 0 and, where there is room, an empty text.
void noAnswer(char* answer, int room, int* answerLength)
{
    if (answer != nullptr && room > 0)
        answer[0] = '\0';
    *answerLength = 0;
}

// A fixed-format answer bounded by the room: 0, or -400 with length 0.
__attribute__((format(printf, 4, 5)))
int answerf(char* answer, int room, int* answerLength, const char* format, ...)
{
    noAnswer(answer, room, answerLength);
    if (answer == nullptr || room <= 0)
        return SCPI_ERR_QUERY;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(answer, static_cast<std::size_t>(room), format, args);
    va_end(args);
    if (n < 0 || n >= room) {
        answer[0] = '\0';
        return SCPI_ERR_QUERY;
    }
    *answerLength = n;
    return 0;
}

bool hasWord(const char* text)
{
    const char* start = nullptr;
    const char* end = nullptr;
    TESSARO_isolateWord(text, &start, &end);
    return start != end;
}

// The value and its terminator, copied out so that a conversion sees nothing
// behind the terminator.
struct ValueText {
    char text[TESSARO_UNIT_MAX];
};

void copyValue(ValueText* out, const char* from, const char* to)
{
    std::size_t n = static_cast<std::size_t>(to - from);
    if (n >= sizeof out->text)
        n = sizeof out->text - 1;
    std::memcpy(out->text, from, n);
    out->text[n] = '\0';
}

// ---- The words ---------------------------------------------------------------

struct WordCall {
    TESSARO* record;
    scpi_link* link;
    char** cursor;
    char* answer;
    int room;
    uint8_t partial;
    int* answerLength;
    int32_t index;
};

Device* deviceOf(const WordCall& call)
{
    return call.record->device;
}

int wordClearStb(WordCall&)
{
    sendStb(0);
    return 0;
}

int wordTrigger(WordCall& call)
{
    return TESSARO_handleEvent(call.record, call.link, KXEV_GET);
}

template <uint8_t TESSARO::*Flag, uint8_t Value>
int wordFlag(WordCall& call)
{
    call.record->*Flag = Value;
    return 0;
}

int wordLevel(WordCall& call)
{
    const char* value = nullptr;
    const char* end = nullptr;
    if (!TESSARO_getNextParameter(*call.cursor, &value, &end))
        return SCPI_ERR_UNDEFINED_HEADER;
    *call.cursor = const_cast<char*>(end);
    // The fixed level is the setting that POW?, *SAV and the level applications
    // read back; the plain level setter only where the fixed one is missing.
    int (*setLevel)(Device*, const kx_pow*) = nullptr;
    if (kx_isInstalled(Device_setPowerFixed))
        setLevel = Device_setPowerFixed;
    else if (kx_isInstalled(Device_setPower))
        setLevel = Device_setPower;
    if (setLevel == nullptr)
        return 0;
    ValueText text;
    copyValue(&text, value, end);
    kx_pow level = 0.0f;
    const int32_t status = scpi_str2kx_pow(text.text, &level, SCPI_FMT_POW_DBM);
    if (status != 0)
        return status;
    const int result = setLevel(deviceOf(call), &level);
    if (result != 0)
        return result;
    if (!fromPanel(call.link))
        hcupdate_powerFixed(deviceOf(call));
    return 0;
}

int wordMb1(WordCall&)
{
    return 0;
}

// The fixed frequency in MHz with nine decimals, at most 14 characters:
// 6.2 GHz gives 6200.000000000, 9 kHz 0.009000000.
int wordFrequency(WordCall& call)
{
    if (!kx_isInstalled(Device_getFrequencyFixed))
        return SCPI_ERR_UNDEFINED_HEADER;
    const kx_freq* frequency = Device_getFrequencyFixed(deviceOf(call));
    char text[64] = "000000";
    int32_t length = 0;
    const int32_t status =
        scpi_kx_freq2str(frequency, text + 6, static_cast<int32_t>(sizeof text - 6), &length);
    if (status != 0) {
        noAnswer(call.answer, call.room, call.answerLength);
        return status;
    }
    char* point = std::strchr(text, '.');
    if (point == nullptr || point - text < 6) {
        noAnswer(call.answer, call.room, call.answerLength);
        return SCPI_ERR_QUERY;
    }
    // Hz to MHz: the point moves six places to the left.
    std::memmove(point - 5, point - 6, 6);
    point -= 6;
    *point = '.';
    point[10] = '\0';
    const char* start = text;
    while (*start == '0' && start[1] != '.')
        ++start;
    // At most 14 characters are shown.
    return answerf(call.answer, call.room, call.answerLength, "%.14s", start);
}

int wordIdentification(WordCall& call)
{
    const kx_freq* maximum = nullptr;
    if (kx_isInstalled(Device_getFrequencyMax))
        maximum = Device_getFrequencyMax(deviceOf(call));
    if (maximum == nullptr)
        return answerf(call.answer, call.room, call.answerLength, "%s",
                       "5274 0.0020.00-110.014.02.070000002A");
    const double ghz = kxfreq2double(maximum, nullptr) / 1e9;
    return answerf(call.answer, call.room, call.answerLength,
                   "5274 0.00%5.2f-110.014.02.070000002A", ghz);
}

int wordListCapacity(WordCall& call)
{
    uint32_t points = 0;
    if (kx_isInstalled(Device_getListPointsMax))
        points = Device_getListPointsMax(deviceOf(call));
    return answerf(call.answer, call.room, call.answerLength, "%u", points);
}

int wordRfOff(WordCall& call)
{
    Device_disableRf(deviceOf(call));
    if (!fromPanel(call.link))
        hcupdate_rfOutputState(deviceOf(call));
    return 0;
}

int wordRfOn(WordCall& call)
{
    TESSARO_setRfStatus(call.record, 1);
    TESSARO_configureDevice(call.record);
    Device_enableRf(deviceOf(call));
    if (!fromPanel(call.link))
        hcupdate_rfOutputState(deviceOf(call));
    TESSARO_setRfStatus(call.record, 0);
    return 0;
}

int wordSqOn(WordCall& call)
{
    call.record->sqFlag = 1;
    TESSARO_configureDevice(call.record);
    return 0;
}

int wordSetStb(WordCall& call)
{
    char* parameter = nullptr;
    int32_t status = _scpi_getParameters(*call.cursor, 1, &parameter);
    if (status != 0)
        return status;
    uint32_t value = 0;
    status = scpi_str2uint(parameter, &value);
    if (status != 0)
        return status;
    sendStb(static_cast<uint8_t>(value & 0xffu));
    *call.cursor = nullptr;
    return 0;
}

int wordLoadList(WordCall& call)
{
    if (call.link == nullptr)
        return SCPI_ERR_UNDEFINED_HEADER;
    TESSARO_configureDevice(call.record);
    TESSARO_paramListFreq(call.link, *call.cursor, call.answer, call.room, call.partial);
    *call.cursor = nullptr;
    return 0;
}

int wordJump(WordCall& call)
{
    return TESSARO_setListIndex(call.record, call.link, call.index);
}

enum class WordMatch : uint8_t {
    keyword,    // whole word through the keyword matcher
    withIndex,  // the same with a decimal index behind the word
    literal,    // the three upper-case characters at the cursor, nothing more
};

struct WordRow {
    const char* word;
    WordMatch match;
    int (*run)(WordCall&);
};

// Tried in this order; the first that matches runs.
constexpr WordRow kWords[] = {
    {"*CLS", WordMatch::keyword, wordClearStb},
    {"*TRG", WordMatch::keyword, wordTrigger},
    {"CSB", WordMatch::keyword, wordClearStb},
    {"FB0", WordMatch::keyword, wordFlag<&TESSARO::fbFlag, 0>},
    {"FB1", WordMatch::keyword, wordFlag<&TESSARO::fbFlag, 1>},
    {"GTF", WordMatch::keyword, wordFlag<&TESSARO::getListening, 1>},
    {"GTO", WordMatch::keyword, wordFlag<&TESSARO::getListening, 0>},
    {"L1", WordMatch::keyword, wordLevel},
    {"LS0", WordMatch::keyword, wordFlag<&TESSARO::lsFlag, 0>},
    {"LS1", WordMatch::keyword, wordFlag<&TESSARO::lsFlag, 1>},
    {"MB1", WordMatch::literal, wordMb1},
    {"OF1", WordMatch::keyword, wordFrequency},
    {"OI", WordMatch::keyword, wordIdentification},
    {"OZN", WordMatch::keyword, wordListCapacity},
    {"OZS", WordMatch::keyword, wordListCapacity},
    {"RF0", WordMatch::keyword, wordRfOff},
    {"RF1", WordMatch::keyword, wordRfOn},
    {"SQ0", WordMatch::keyword, wordFlag<&TESSARO::sqFlag, 0>},
    {"SQ1", WordMatch::keyword, wordSqOn},
    {"STB", WordMatch::keyword, wordSetStb},
    {"ZL", WordMatch::withIndex, wordLoadList},
    {"ZS", WordMatch::withIndex, wordJump},
};

// Cheap test before the keyword tests: nearly every unit is not one of these words.
bool mayMatchWord(const WordRow& row, const scpi_nodeFilter& filter, const char* cursor)
{
    if (row.match == WordMatch::literal)
        return filter.all || cursor[0] == row.word[0];
    return scpi_nodeFilterPasses(filter, row.word);
}

constexpr char foldCase(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Bit of a folded second character in WordStarts::second: letters 0-25, digits 26-35.
constexpr int secondBit(char c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' : c >= '0' && c <= '9' ? 26 + (c - '0') : -1;
}

// The first two characters scpi_nodeFilterPasses compares, for all words at
// once: per folded first character the folded second characters that may
// follow (anySecond when a word's second character is not compared).
struct WordStarts {
    std::array<uint64_t, 128> second{};
    std::array<bool, 128> anySecond{};
    std::array<bool, 256> literalFirst{};  // raw first character of a literal word
    bool loose = false;                    // a word the filter never rejects
};

constexpr WordStarts makeWordStarts()
{
    WordStarts t;
    for (const WordRow& row : kWords) {
        const char k0 = row.word[0];
        if (row.match == WordMatch::literal) {
            t.literalFirst[static_cast<unsigned char>(k0)] = true;
            continue;
        }
        if (!(k0 == '*' || (k0 >= 'A' && k0 <= 'Z'))) {
            t.loose = true;
            continue;
        }
        const auto first = static_cast<std::size_t>(foldCase(k0));
        const char k1 = row.word[1];
        if ((k1 >= 'A' && k1 <= 'Z') || (k1 >= '0' && k1 <= '9'))
            t.second[first] |= uint64_t{1} << secondBit(foldCase(k1));
        else
            t.anySecond[first] = true;
    }
    return t;
}

constexpr WordStarts kWordStarts = makeWordStarts();

// Whether one of the words ('*' words when common, else the others) may start text.
bool startsMayMatch(const char* text, bool common)
{
    const char c0 = foldCase(text[0]);
    // '*' words are tested on the unit's own text, the others on the stored path.
    if ((c0 == '*') != common || static_cast<unsigned char>(c0) >= 128)
        return false;
    const auto first = static_cast<std::size_t>(c0);
    if (kWordStarts.anySecond[first])
        return true;
    if (kWordStarts.second[first] == 0)
        return false;  // also the end of the text: nothing behind it is read
    const int bit = secondBit(foldCase(text[1]));
    return bit >= 0 && ((kWordStarts.second[first] >> bit) & 1u) != 0;
}

// True unless no word can match at cursor: the same answer as trying
// mayMatchWord on every row, from one table look-up per text.
bool mayMatchAnyWord(const scpi_link* link, const char* cursor)
{
    const scpi_nodeFilter filter = scpi_nodeFilterAt(cursor, link);
    if (filter.all || kWordStarts.loose || kWordStarts.literalFirst[static_cast<unsigned char>(cursor[0])])
        return true;
    return startsMayMatch(filter.unit, true) || startsMayMatch(filter.path, false);
}

bool matchWord(const WordRow& row, scpi_link* link, char** cursor, int32_t* index)
{
    int32_t state = SCPI_MATCH_MORE;
    *index = SCPI_NO_SUFFIX;
    switch (row.match) {
    case WordMatch::literal:
        if (std::strncmp(*cursor, row.word, std::strlen(row.word)) != 0)
            return false;
        *cursor += std::strlen(row.word);
        return true;
    case WordMatch::withIndex:
        return scpi_checkNodeWithIndex(row.word, cursor, &state, index, link) != 0;
    case WordMatch::keyword:
        break;
    }
    return scpi_checkNode(row.word, cursor, &state, link) != 0;
}

// The words see an absolute unit behind its ':' (the parser has already
// emptied the stored path for it).
const char* wordStart(const char* unit)
{
    while (TESSARO_isSeparator(static_cast<unsigned char>(*unit)))
        ++unit;
    if (*unit == ':')
        ++unit;
    return unit;
}

}  // namespace

bool TESSARO_mayTakeUnit(const scpi_link* link, const char* unit)
{
    return mayMatchAnyWord(link, wordStart(unit));
}

void TESSARO_gpibStb(uint8_t stb)
{
    updateStb(stb);
}

TESSARO_stbSink TESSARO_sendStb = TESSARO_gpibStb;

int TESSARO_init(TESSARO* record, Device* device)
{
    *record = TESSARO{};
    record->device = device;
    return 0;
}

int TESSARO_setRfStatus(TESSARO* record, int changing)
{
    if (changing != 0)
        sendStb(record->lsFlag != 0 ? TESSARO_STB_CHANGING_LS : TESSARO_STB_CHANGING);
    else
        sendStb(TESSARO_STB_IDLE);
    return 0;
}

int TESSARO_configureDevice(TESSARO* record)
{
    printd("TESSARO_configureDevice(): configuring device for Tessaro compliance\n");
    if (kx_isInstalled(Device_disableOutputBlanking))
        Device_disableOutputBlanking(record->device);
    if (kx_isInstalled(Device_setAlcBandwidthHigh))
        Device_setAlcBandwidthHigh(record->device);
    return 0;
}

int TESSARO_parseNode(TESSARO* record, scpi_link* link, char** cursor, char* answer, int room,
                      uint8_t partial, int* answerLength)
{
    const scpi_nodeFilter filter = scpi_nodeFilterAt(*cursor, link);
    for (const WordRow& row : kWords) {
        int32_t index = SCPI_NO_SUFFIX;
        if (!mayMatchWord(row, filter, *cursor) || !matchWord(row, link, cursor, &index))
            continue;
        noAnswer(answer, room, answerLength);
        WordCall call{record, link, cursor, answer, room, partial, answerLength, index};
        return row.run(call);
    }
    return SCPI_ERR_NOT_IMPLEMENTED;
}

int TESSARO_parse(TESSARO* record, scpi_link* link, const char* unit, char* answer, int room,
                  uint8_t partial, int* answerLength)
{
    const std::size_t length = std::strlen(unit);
    if (length >= static_cast<std::size_t>(TESSARO_UNIT_MAX))
        return SCPI_ERR_OUT_OF_MEMORY;
    const char* start = wordStart(unit);
    // Before the copy: a declined unit costs no pass over its text.
    if (!mayMatchAnyWord(link, start)) {
        noAnswer(answer, room, answerLength);
        return SCPI_ERR_NOT_IMPLEMENTED;  // nothing touched yet: most units end here
    }
    char buffer[TESSARO_UNIT_MAX];
    std::memcpy(buffer, unit, length + 1);
    char* cursor = buffer + (start - unit);
    // A declined unit goes on to the SCPI tree, which must find the stored path
    // and the settings-change collector as the unit found them.
    char savedPath[SCPI_LINK_STORED_PATH] = {};
    char* savedPathCursor = nullptr;
    if (link != nullptr) {
        std::memcpy(savedPath, link->storedPath, sizeof savedPath);
        savedPathCursor = link->storedPathCursor;
    }
    state_reporter_collectorState savedCollector;
    state_reporter_collectorSave(&savedCollector);
    // A unit that is only *CLS clears the status byte and then still goes on to
    // the SCPI *CLS, which clears the error queue and the event registers.
    const char* behindWord = nullptr;
    const char* clsWord = nullptr;
    TESSARO_isolateWord(cursor, &clsWord, &behindWord);
    const bool onlyCls = TESSARO_isWord(clsWord, "*CLS") && !hasWord(behindWord);
    int result = 0;
    for (;;) {
        result = TESSARO_parseNode(record, link, &cursor, answer, room, partial, answerLength);
        if (cursor == nullptr || result != 0)
            break;
        while (TESSARO_isSeparator(static_cast<unsigned char>(*cursor)))
            ++cursor;
        if (*cursor == '\0')
            break;
    }
    if (result == 0 && onlyCls)
        result = SCPI_ERR_NOT_IMPLEMENTED;
    if (result != 0) {
        // Not taken: no answer of an earlier word may leak into the SCPI answer.
        noAnswer(answer, room, answerLength);
        state_reporter_collectorRestore(&savedCollector);
        if (link != nullptr) {
            std::memcpy(link->storedPath, savedPath, sizeof savedPath);
            link->storedPathCursor = savedPathCursor;
        }
    }
    return result;
}

int TESSARO_paramListFreq(scpi_link* link, char* text, char*, int, int)
{
    printd("%d TESSARO_paramListFreq(): command <%s>\n", __LINE__, text);
    Device* device = tessaro.device;
    const bool editable = kx_isInstalled(Device_setListFrequency);
    if (link->listContinuation == nullptr) {
        link->listStatus = editable ? 0 : SCPI_ERR_UNDEFINED_HEADER;
        link->listIndex = 0;
        link->listContinuation = TESSARO_paramListFreq;
        if (editable)
            Device_setListFrequency(device, LIST_EDIT_BEGIN, nullptr);
    } else if (!hasWord(text)) {
        // The executor's empty passes while it waits for more input are no
        // units of the load.
        return 0;
    }
    bool added = false;
    const char* scan = text;
    const char* value = nullptr;
    const char* end = nullptr;
    while (link->listStatus == 0 && TESSARO_getNextParameter(scan, &value, &end)) {
        ValueText item;
        copyValue(&item, value, end);
        kx_freq frequency{};
        link->listStatus = scpi_str2kx_freq(item.text, &frequency);
        if (link->listStatus == 0) {
            if (editable) {
                link->listStatus = Device_setListFrequency(device, LIST_EDIT_ADD, &frequency);
                added = true;
                printd("%d TESSARO_paramListFreq(): add %llu\n", __LINE__,
                       static_cast<unsigned long long>(frequency.integer));
            } else {
                link->listStatus = SCPI_ERR_UNDEFINED_HEADER;
            }
        }
        scan = end;
    }
    bool endMark = false;
    for (const char* word = scan; *word != '\0';) {
        const char* start = nullptr;
        const char* stop = nullptr;
        TESSARO_isolateWord(word, &start, &stop);
        if (start == stop)
            break;
        if (TESSARO_isWord(start, "ZEL")) {
            endMark = true;
            break;
        }
        word = stop;
    }
    if (added)
        link->listIndex = 0;
    if (!endMark) {
        if (added)
            return 0;
        if (link->listIndex < TESSARO_LIST_IDLE_UNITS) {
            ++link->listIndex;
            return 0;
        }
    }
    printd("%d TESSARO_paramListFreq(): no more data\n", __LINE__);
    if (editable) {
        if (link->listStatus != 0)
            Device_setListFrequency(device, LIST_EDIT_ABORT, nullptr);
        else
            link->listStatus = Device_setListFrequency(device, LIST_EDIT_END, nullptr);
    }
    scpi_pushErrorQueue(link->listStatus, &parser->errorQueue);
    link->listContinuation = nullptr;
    return 0;
}

namespace {

// A list point is played as a frequency command's value is set: held to the
// device's limits, since the list keeps whatever was loaded into it.
kx_freq withinLimits(Device* device, kx_freq f)
{
    // Each limit is used before the next is asked for: limit getters may hand
    // out one shared result buffer.
    const kx_freq* lowest = kx_isInstalled(Device_getFrequencyMin) ? Device_getFrequencyMin(device) : nullptr;
    if (lowest != nullptr && kxfreqCompare(&f, lowest) < 0)
        f = *lowest;
    const kx_freq* highest = kx_isInstalled(Device_getFrequencyMax) ? Device_getFrequencyMax(device) : nullptr;
    if (highest != nullptr && kxfreqCompare(&f, highest) > 0)
        f = *highest;
    return f;
}

}  // namespace

int TESSARO_setListIndex(TESSARO* record, scpi_link*, int index)
{
    record->listIndex = index;
    const kx_freq* point = Device_getListFrequency(record->device, static_cast<uint32_t>(index));
    if (point == nullptr) {
        printd("%d TESSARO_setListIndex() warning: selected list index does not exist\n",
               __LINE__);
        return 0;
    }
    const kx_freq frequency = withinLimits(record->device, *point);
    TESSARO_setRfStatus(record, 1);
    Device_setFrequencyFixed(record->device, &frequency);
    printd("%d TESSARO_setListIndex(): jump to point %u (%llu Hz)\n", __LINE__,
           static_cast<unsigned>(index), static_cast<unsigned long long>(frequency.integer));
    TESSARO_setRfStatus(record, 0);
    return 0;
}

namespace {

// A device clear abandons a pending list load of the link: the list edit is
// aborted and nothing is reported.
void abandonLoad(scpi_link* link)
{
    if (link == nullptr || link->listContinuation != TESSARO_paramListFreq)
        return;
    printd("%d TESSARO_handleEvent(): device clear ends the list load\n", __LINE__);
    if (kx_isInstalled(Device_setListFrequency))
        Device_setListFrequency(tessaro.device, LIST_EDIT_ABORT, nullptr);
    link->listContinuation = nullptr;
    link->listStatus = 0;
    link->listIndex = 0;
}

}  // namespace

int TESSARO_handleEvent(TESSARO* record, scpi_link* link, KX_EVENT event)
{
    if (event == KXEV_CLEAR)
        abandonLoad(link);
    if (event != KXEV_GET)
        return SCPI_ERR_NOT_IMPLEMENTED;
    if (record->getListening == 0) {
        printd("%d TESSARO_handleEvent() error: GET, but not configured to listen\n", __LINE__);
        return SCPI_ERR_NOT_IMPLEMENTED;
    }
    Device* device = record->device;
    const kx_freq* point = Device_getListFrequency(device, static_cast<uint32_t>(record->listIndex));
    if (point == nullptr) {
        record->listIndex = 0;
        point = Device_getListFrequency(device, 0);
    }
    record->listIndex += 1;
    if (point == nullptr) {
        printd("%d TESSARO_handleEvent(): GET, but list is empty\n", __LINE__);
        return 0;
    }
    const kx_freq frequency = withinLimits(device, *point);
    TESSARO_setRfStatus(record, 1);
    Device_setFrequencyFixed(device, &frequency);
    TESSARO_setRfStatus(record, 0);
    if (!fromPanel(link) && record->getCount % 32 == 0)
        hcupdate_frequencyFixed(device);
    // A long run of triggers wraps the count (to a multiple of 32) instead of
    // overflowing it.
    record->getCount = static_cast<int>(static_cast<unsigned>(record->getCount) + 1u);
    return 0;
}

namespace {

int hookParse(scpi_link* link, char* unit, char* answer, int room, int partial,
              int32_t* answerLength)
{
    return TESSARO_parse(&tessaro, link, unit, answer, room, static_cast<uint8_t>(partial != 0),
                         answerLength);
}

int hookEvent(scpi_link* link, KX_EVENT event)
{
    return TESSARO_handleEvent(&tessaro, link, event);
}

// The executor hands a word by its length; the terminators are short.
bool hookTerminator(const char* word, int len)
{
    char text[8];
    if (word == nullptr || len <= 0 || len >= static_cast<int>(sizeof text))
        return false;
    std::memcpy(text, word, static_cast<std::size_t>(len));
    text[len] = '\0';
    return TESSARO_isDataTerminator(text);
}

void hookInit(Device* device)
{
    TESSARO_init(&tessaro, device);
}

}  // namespace

void TESSARO_install(void)
{
    scpi_secondDialect = scpi_dialectHooks{hookParse, hookEvent, hookTerminator, hookInit};
}

void TESSARO_uninstall(void)
{
    scpi_secondDialect = scpi_dialectHooks{};
}
