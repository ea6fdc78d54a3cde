/*
 * Keeps pending SCPI error codes in a fixed ring inside the caller's queue struct and turns them
 * into answer text. A push reports the code to the status register and stores only the number;
 * text is looked up when an entry is formatted. Readers take entries from the oldest end, one at a
 * time or joined into one answer. The queue must be initialised before use, because an equal read
 * and write index means either one entry or none, and only a zero in that slot marks it empty.
 */
#include "scpi/scpi_errorqueue.h"

#include <cstdio>

#include "scpi/status_registers.h"
#include "scpi/stringConv_utils.h"

namespace {

struct ErrorText {
    int32_t code;
    const char* text;
};

// Searched in order; the texts are what SYSTem:ERRor? answers.
constexpr ErrorText scpierr_strings[] = {
    {0, "No error"},
    {-100, "Command error"},
    {-108, "Parameter not allowed"},
    {-109, "Missing parameter"},
    {-113, "Undefined header"},
    {-131, "Invalid suffix"},
    {-190, "Command not yet implemented"},
    {-191, "Command not available in this measurement mode"},
    {-200, "Execution error"},
    {-221, "Settings conflict"},
    {-222, "Data out of range"},
    {-223, "Too much data"},
    {-224, "Illegal parameter value"},
    {-232, "Invalid format"},
    {-240, "Hardware error"},
    {-241, "Hardware missing"},
    {-321, "Out of memory"},
    {-226, "Lists not same length"},
    {-350, "Queue overflow"},
    {-365, "Time out error"},
    {-400, "Query error"},
    {0, nullptr},
};

// Detail texts of the measurement errors (execution errors with k in bits 16+).
constexpr ErrorText ateerr_strings[] = {
    {-65736, "No measurement running"},
    {-131272, "No signal detected"},
    {-196808, "No valid beat detected"},
    {-262344, "Lock failed"},
    {-327880, "Measurement failed"},
    {-393416, "Timeout"},
    {0, nullptr},
};

constexpr uint32_t kDetailBits = 0x0FFF0000u;  // bits 16 to 27 of the magnitude

const char* lookup(const ErrorText* table, int32_t code)
{
    // The null text ends the table, not code 0, because 0 is itself a real entry ("No error").
    for (; table->text != nullptr; ++table) {
        if (table->code == code) return table->text;
    }
    return nullptr;
}

// Wraps the ring index: after slot 9 comes slot 0.
int32_t next(int32_t index) { return index + 1 >= SCPI_ERRORQUEUE_SIZE ? 0 : index + 1; }

// Formats the oldest entry without taking it out.
int32_t formatOldest(const scpi_errorQueue* queue, char* buffer, int32_t size, int32_t* len)
{
    return scpi_errorCode2Str(buffer, queue->code[queue->rd], size, len);
}

// Takes the oldest entry out (an empty queue stays empty) and returns it.
int32_t takeOldest(scpi_errorQueue* queue)
{
    const int32_t c = queue->code[queue->rd];
    // The last entry is zeroed in place. Moving rd past wr would give a distance of -1, which
    // wraps to 9 and reads as a full queue.
    if (queue->rd == queue->wr) {
        queue->code[queue->rd] = 0;
    } else {
        queue->rd = next(queue->rd);
    }
    return c;
}

}  // namespace

void scpi_initErrorQueue(scpi_errorQueue* queue)
{
    // Clearing one slot is enough: the other slots are written by a push before rd can reach them.
    queue->code[0] = 0;
    queue->rd = 0;
    queue->wr = 0;
}

int32_t scpi_pushErrorQueue(int32_t code, scpi_errorQueue* queue)
{
    if (code == 0) return code;
    // Every pushed error marks its class in *ESR?, also when the queue is full.
    statusregister_reportError(code);
    // Distance from oldest to newest, one less than the entries held. With rd 7 and wr 2 it is -5,
    // corrected to 5, so six entries; 9 means all ten slots are taken.
    int32_t n = queue->wr - queue->rd;
    if (n < 0) n += SCPI_ERRORQUEUE_SIZE;
    if (n > SCPI_ERRORQUEUE_SIZE - 2) {
        // Full: the newest entry says so, later errors are lost.
        queue->code[queue->wr] = SCPI_ERR_QUEUE_OVERFLOW;
        return code;
    }
    // An empty queue already has wr on a zero slot, which is filled in place; advancing first
    // would leave that zero as the oldest entry.
    if (queue->code[queue->wr] != 0) queue->wr = next(queue->wr);
    queue->code[queue->wr] = code;
    return code;
}

int32_t scpi_popErrorQueue(scpi_errorQueue* queue, int32_t* code, char* buffer, int32_t size,
                           int32_t* len)
{
    // The entry leaves the queue before formatting, so code receives it even when the buffer is
    // null or too small.
    const int32_t c = takeOldest(queue);
    const int32_t result = scpi_errorCode2Str(buffer, c, size, len);
    if (code != nullptr) *code = c;
    return result;
}

int32_t scpi_errorCode2Str(char* buffer, int32_t code, int32_t size, int32_t* len)
{
    if (buffer == nullptr) return 0;
    if (size <= 0) {
        if (len != nullptr) *len = 0;
        return SCPI_ERR_QUERY;
    }
    // Unsigned arithmetic: the magnitude of any 32-bit code without overflow.
    const uint32_t magnitude = 0u - static_cast<uint32_t>(code);
    // Strips the detail number to find the general text. For -65736 the magnitude is 65536 + 200,
    // so base is -200 and the answer reads -65736,"Execution error;No measurement running".
    const int32_t base = static_cast<int32_t>(0u - (magnitude & ~kDetailBits));
    const char* text = lookup(scpierr_strings, base);

    ScpiCLocaleScope cLocale;
    int n;
    if ((magnitude & kDetailBits) == 0) {
        n = std::snprintf(buffer, static_cast<size_t>(size), "%d,\"%s\"", base,
                          text != nullptr ? text : "");
    } else {
        const char* detail = lookup(ateerr_strings, code);
        if (text != nullptr && detail != nullptr) {
            n = std::snprintf(buffer, static_cast<size_t>(size), "%d,\"%s;%s\"", code, text, detail);
        } else {
            n = std::snprintf(buffer, static_cast<size_t>(size), "%d,\"\"", code);
        }
    }
    // snprintf returns the length it needed, so n equal to size already means the text was cut to
    // make room for the terminator.
    if (n >= 0 && n < size) {
        if (len != nullptr) *len = n;
        return 0;
    }
    if (len != nullptr) *len = 0;
    return SCPI_ERR_QUERY;
}

int32_t scpi_clearWholeErrorQueue(scpi_errorQueue* queue)
{
    char scratch[1024];
    while (!scpi_isErrorQueueEmpty(queue)) {
        scpi_popErrorQueue(queue, nullptr, scratch, sizeof scratch, nullptr);
    }
    return 0;
}

int32_t scpi_getAndClearWholeErrorQueue(scpi_errorQueue* queue, char* buffer, int32_t size,
                                        int32_t* count)
{
    // An entry is taken out only once its text is in the answer, so an answer
    // that runs out of room loses nothing.
    int32_t total = 0;
    int32_t len = 0;
    auto fail = [&] {
        if (count != nullptr) *count = 0;
        return SCPI_ERR_QUERY;
    };
    // The null test comes first because formatting into a null buffer reports success. Handling
    // one entry before the loop makes an empty queue answer "No error".
    if (buffer == nullptr || formatOldest(queue, buffer, size, &len) != 0) return fail();
    takeOldest(queue);
    total += len;
    while (!scpi_isErrorQueueEmpty(queue)) {
        // total stays below size here. With one byte left the comma is skipped, and the formatting
        // below then fails.
        if (size - total > 1) {
            buffer[total++] = ',';
            buffer[total] = '\0';
        }
        if (formatOldest(queue, buffer + total, size - total, &len) != 0) return fail();
        takeOldest(queue);
        total += len;
    }
    if (count != nullptr) *count = total;
    return 0;
}

bool scpi_isErrorQueueEmpty(const scpi_errorQueue* queue)
{
    return queue->rd == queue->wr && queue->code[queue->rd] == 0;
}

void strreverse(char* first, char* last)
{
    while (first < last) {
        const char c = *first;
        *first++ = *last;
        *last-- = c;
    }
}

// The buffer must hold the sign and terminator too, up to 34 bytes for a 32-bit value in base 2. A
// base outside 2 to 36 gives an empty string.
char* itoa(int value, char* buffer, int base)
{
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    char* p = buffer;
    if (base < 2 || base > 36) {
        *p = '\0';
        return buffer;
    }
    // Unsigned magnitude, so the most negative value works too.
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    // Digits come out lowest first and the sign last, so -255 in base 16 is built as "ff-" and
    // reversed to "-ff". Testing at the end lets 0 produce one digit.
    do {
        *p++ = digits[magnitude % static_cast<unsigned>(base)];
        magnitude /= static_cast<unsigned>(base);
    } while (magnitude != 0);
    if (value < 0) *p++ = '-';
    *p = '\0';
    strreverse(buffer, p - 1);
    return buffer;
}
