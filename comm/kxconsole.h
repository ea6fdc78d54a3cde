// Console link: standard input into the link "Console", answers to standard output.
#pragma once

#include <atomic>

struct scpi_link;

// Descriptors the console reads and writes (standard input and output); tests
// point them at pipes.
extern int kxconsole_inputFd;
extern int kxconsole_outputFd;
// Set once the input has ended.
extern std::atomic<bool> kxconsole_inputEnded;

// One console step: 0, or -1 once the input has ended (end of file or a read
// error); the reader then stops. Later calls return -1 at once after a pause.
int Kxconsole_handle(scpi_link* link);
// Thread body: console steps until the input has ended.
void Kxconsole_run(scpi_link* link);
