// LAN file transfer: whole files between a host and the instrument over the LAN
// socket connection that asked for them, inside the command that asked
// ("flutrd/", "flutwr/", "tcg/", "tcs/"), while the socket thread waits for that
// command to end.
//
// Send: the file's bytes, except one final newline, then the line "/\n".
// Receive: chunks of at most 128 bytes, each acknowledged with "/\n", until a
// chunk holds "/"; the file gets what came before the slash and one newline.
// Bytes that came with the command line are the file's first bytes.
#pragma once

#include "core/kxstuff.h"

struct Kxsocket;
struct scpi_link;

inline constexpr int KXSOCKET_FILE_CHUNK = 128;
inline constexpr char KXSOCKET_FILE_TERMINATOR[] = "/\n";
// The longest wait for the host's next chunk; a host that goes quiet ends the
// transfer as failed.
inline constexpr int KXSOCKET_FILE_WAIT_MS = 10000;
extern int kxsocket_fileWaitMs;  // KXSOCKET_FILE_WAIT_MS; tests shorten it
inline constexpr unsigned KXSOCKET_FILE_MODE = 0644;

// Sends the file to the connection of the command. 0; -200 when the file cannot
// be read or the connection is gone (the host still gets "/\n" where it can);
// -113 when the command did not come from the LAN socket link.
int Kxsocket_zmtSendFile(Kxsocket* s, scpi_link* link, const char* path);
int Kxsocket_zmtSendFile_single(Kxsocket* s, scpi_link* link, const char* path);
int Kxsocket_zmtSendFile_multi(Kxsocket* s, scpi_link* link, const char* path);

// Receives a file from the connection of the command into path. The file is
// written next to it under a temporary name and replaces it only once the
// terminating "/" has arrived and the check (if any, called with argument) took
// it. The result of the write protection on success; the check's result, or
// -200 when the transfer did not complete or could not be written (the old file
// stays); -113 when the command did not come from the LAN socket link.
int Kxsocket_zmtReceiveFile(Kxsocket* s, scpi_link* link, const char* path, KxUploadCheck check = nullptr,
                            void* argument = nullptr);
int Kxsocket_zmtReceiveFile_single(Kxsocket* s, scpi_link* link, const char* path,
                                   KxUploadCheck check = nullptr, void* argument = nullptr);
int Kxsocket_zmtReceiveFile_multi(Kxsocket* s, scpi_link* link, const char* path,
                                  KxUploadCheck check = nullptr, void* argument = nullptr);
