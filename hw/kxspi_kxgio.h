// Generic I/O: the hardware-independent steps of a command stream (I/O
// updates, pauses, waits for sweep points and triggers, output valid marks).
// Each call asks on the spot whether the unit has the FS FPGA: there the step
// goes into the FPGA's command stream; otherwise it is a pseudo entry of the
// I/O block, executed in order with the chip writes around it (inside a
// capture it waits with them, outside one it goes at once). Stream steps
// without the FPGA cannot fail here and answer 0.
#pragma once

// Hands the stream pause to the runtime's kxstuff_delay_us_spi. Start-up.
void kxgio_init(void);

int kxgio_ioupdate(void);
// The bus driver's name for the same I/O update.
int kxspiIoupdate(void);
// FS: a plain FPGA I/O update, the flag unused.
int kxgio_ioupdateTrigger(int flag);
int kxgio_ioupdateAll(void);
int kxgio_setIoupdate(void);
// Queues a pause of us microseconds between the transfers before and after
// it; the calling thread does not wait.
int kxgio_sleepUs(int us);
int kxgio_delayUs(int us);
int kxgio_awaitPointProg(void);
int kxgio_awaitTrigger(void);
// FS only; -241 (hardware missing) elsewhere.
int kxgio_markOutputValid(double delay);
int kxgio_markOutputInvalid(void);

// Arm and await the start of the kernel module's buffered stream: 0, or -200
// when refused or on FS units (where the buffered stream is the FPGA's).
int kxgio_imm_listenBufStreamStart(void);
int kxgio_imm_waitBufStreamStart(void);

// The one-shot step the next setting must wait for before its writes: stored
// (replacing a pending one), then run once and cleared by kxgio_transient,
// which answers its result, or 0 with none pending.
typedef int (*kxgio_action)(void);
int kxgio_setTransientAction(kxgio_action action);
int kxgio_transient(void);

// Debug text through the kernel module (request 0xE002 with {text, length});
// the text only in verbose mode, length 0 otherwise. Answers the formatting
// result (vsnprintf's), 0 when silent.
// Only literal formats get through the macro, so no outside text can become a
// format.
int (printdRt)(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define printdRt(format, ...) (printdRt)("" format __VA_OPT__(, ) __VA_ARGS__)
