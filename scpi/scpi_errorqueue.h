// The SCPI error/event queue shared by all links (SYSTem:ERRor? and friends).
// Ten entries; when full, the newest entry turns into -350 "Queue overflow".
// No lock: pushes and pops happen on the executor thread under the device lock.
#pragma once

#include <cstdint>

#include "scpi/scpi_codes.h"

constexpr int32_t SCPI_ERRORQUEUE_SIZE = 10;

// Empty means rd == wr and code[rd] == 0; rd is the oldest entry, wr the newest.
struct scpi_errorQueue {
    int32_t code[SCPI_ERRORQUEUE_SIZE];
    int32_t rd;
    int32_t wr;
};

void scpi_initErrorQueue(scpi_errorQueue* queue);

// Adds an entry; 0 adds nothing. Returns the code it was given, so callers can
// push an operation's status directly.
int32_t scpi_pushErrorQueue(int32_t code, scpi_errorQueue* queue);

// Takes the oldest entry (0 from an empty queue) and formats it into buffer.
// code and len may be NULL. 0, or -400 (len 0) when the text does not fit.
int32_t scpi_popErrorQueue(scpi_errorQueue* queue, int32_t* code, char* buffer, int32_t size,
                           int32_t* len);

// Formats one code as the SYSTem:ERRor? answer, e.g. -113,"Undefined header".
// NULL buffer: 0, nothing written. -400 with len 0 when the text does not fit.
int32_t scpi_errorCode2Str(char* buffer, int32_t code, int32_t size, int32_t* len);

// Empties the queue (the texts are formatted and thrown away). Returns 0.
int32_t scpi_clearWholeErrorQueue(scpi_errorQueue* queue);

// All entries, oldest first, joined by ','; an empty queue answers 0,"No error".
// On -400 (count 0) the entries that did not fit stay in the queue.
int32_t scpi_getAndClearWholeErrorQueue(scpi_errorQueue* queue, char* buffer, int32_t size,
                                        int32_t* count);

bool scpi_isErrorQueueEmpty(const scpi_errorQueue* queue);

// Small text helpers kept with the queue.
void strreverse(char* first, char* last);
char* itoa(int value, char* buffer, int base);
