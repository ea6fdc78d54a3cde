// Block data of a link: IEEE 488.2 definite-length blocks ("#", a digit n, n
// length digits, the bytes) and our own binary framing (u32 header length H, H
// header bytes, u32 data length L, L bytes; all little-endian). A command only
// starts a transfer; the executor moves the bytes between the link's buffers and
// the sink or source, and the transfer ends with its completion callback.
//
// Everything here runs on the executor thread under the device access lock; the
// link's dataLock is not held while the callbacks run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/kxstuff.h"

struct scpi_link;

// Data sink or source. Receiving: buffer holds count received bytes at data
// position offset; returns how many it took (0..count). Sending: fills up to count
// bytes of buffer with the data from offset; returns how many it wrote, or a
// negative value when the source failed.
using BlockDataCallback = int (*)(void* argument, int count, std::uint32_t offset, char* buffer);
// Completion: (argument, path of a file transfer or "" ) -> 0 or a negative SCPI error.
using BlockDataDoneCallback = int (*)(void* argument, const char* path);
// Check of a received file before it replaces its target: (argument, path of the
// target, path of the received file) -> 0 takes it, else the error to report.
using BlockDataCheckCallback = KxUploadCheck;

// Flag bits of BlockDataConfig::flags.
constexpr int BD_FLAG_ACTIVE = 1;          // transfer running
constexpr int BD_FLAG_ROOT_WRITE = 2;      // root file system made writeable for it
constexpr int BD_FLAG_KX_WRITE = 4;        // product file area made writeable
constexpr int BD_FLAG_STORAGE_WRITE = 8;   // storage area made writeable
constexpr int BD_FLAG_FAILED = 16;         // source (send) or sink (receive) failed

constexpr int BD_ASCII_HDR_SIZE = 16;      // '#', n, up to 9 digits, terminator
constexpr int BD_ASCII_HDR_MAX = 12;       // characters kept of a received header
constexpr int BD_PATH_SIZE = 132;          // path of up to 131 characters and a terminator
constexpr int BD_FRAGMENTS = 8;
constexpr int BD_BINHDR_WORDS = 9;

struct BlockDataFragment {
    const void* pointer;   // NULL: free slot
    std::uint32_t length;
};

struct BlockDataConfig {
    int flags;
    std::uint32_t done;       // bytes transferred so far, framing included
    std::uint32_t binHdrLen;  // binary header content in bytes (0: none)
    std::uint32_t dataLen;    // data bytes
    char asciiHdr[BD_ASCII_HDR_SIZE];  // empty selects the binary framing
    FILE* file;
    BlockDataDoneCallback doneCallback;
    void* doneArgument;
    BlockDataCallback dataCallback;
    void* dataArgument;
    char path[BD_PATH_SIZE];  // system path of a file transfer, "" otherwise
    BlockDataFragment fragments[BD_FRAGMENTS];
    std::uint32_t binHdr[BD_BINHDR_WORDS];
    // Beyond the transfer itself: a file reception writes into the temporary file
    // tmpPath in the target's directory and renames it over the target only when
    // the block completed and the check (if any) took it.
    char tmpPath[KXSTUFF_UPLOAD_TEMP_SIZE];
    BlockDataCheckCallback checkCallback;
    // What the transfer reported into the error queue when it ended (0: nothing).
    int status;
};

// Header test on count available bytes: -1 more bytes needed, 0 not a block
// header (also "#0", the indefinite form), else the header length n + 2.
int kxscpi_isArbitraryBlock(const char* text, int count);

void scpi_exec_initBlockDataConfig(BlockDataConfig* config);

// Receiving. asciiHeader is the "#nLLL" text of the unit, or NULL/"" for the
// binary framing that follows the unit; any other text gives -224 and starts
// nothing. A path longer than 131 characters gives -200: the block is then
// consumed and dropped, nothing is written and no completion callback runs.
int scpi_exec_startBdReceive_file(scpi_link* link, const char* path, BlockDataDoneCallback done,
                                  void* doneArgument, const char* asciiHeader);
// The same with a check of the received file (called with doneArgument) that
// decides whether it replaces the target; a refusal is reported, the target
// kept, and the completion callback runs as after a failed write.
int scpi_exec_startBdReceive_checkedFile(scpi_link* link, const char* path, BlockDataCheckCallback check,
                                         BlockDataDoneCallback done, void* doneArgument,
                                         const char* asciiHeader);
int scpi_exec_startBdReceive_handler(scpi_link* link, BlockDataCallback data, void* dataArgument,
                                     BlockDataDoneCallback done, void* doneArgument,
                                     const char* asciiHeader);
bool scpi_exec_receivingBlockData(const scpi_link* link);
// The block behind the "#nLLL" header that ended a program message, when no
// reception of it runs (the command was refused, or took no block): received
// without sink or callback, so that its bytes are dropped and never taken for
// commands. A reception in the binary framing gives way to it: the bytes behind
// the header are the header's block.
void scpi_exec_dropBlockData(scpi_link* link, const char* asciiHeader);
// Consumes received bytes (at most one data chunk per call); 0: waits for more.
int scpi_exec_handleBlockDataReceive(scpi_link* link, char* bytes, int count);
void scpi_exec_stopBlockDataReceive(scpi_link* link);
int scpi_exec_cancelBlockDataReceive(scpi_link* link);

// Sending.
int scpi_exec_startBdSend_handler(scpi_link* link, std::uint32_t dataLen, BlockDataCallback data,
                                  void* dataArgument, BlockDataDoneCallback done,
                                  void* doneArgument);
int scpi_exec_startBdSend_memory(scpi_link* link, std::uint32_t length, const void* pointer,
                                 BlockDataDoneCallback done, void* doneArgument);
int scpi_exec_bdSend_memoryHandler(void* pointer, int count, std::uint32_t offset, char* buffer);
void scpi_exec_bd_clearFragments(scpi_link* link);
int scpi_exec_bd_appendFragment(scpi_link* link, std::uint32_t length, const void* pointer);
int scpi_exec_startBdSend_fragmentedMemory(scpi_link* link, BlockDataDoneCallback done,
                                           void* doneArgument);
int scpi_exec_bdSend_fragmentedMemoryHandler(void* fragments, int count, std::uint32_t offset,
                                             char* buffer);
// A path longer than 131 characters gives -200 and an empty block, as for a
// file that cannot be opened.
int scpi_exec_startBdSend_file(scpi_link* link, const char* path, BlockDataDoneCallback done,
                               void* doneArgument);
// Selects the "#nLLL" framing after a start; -200 for a fragmented send.
int scpi_exec_bdSend_asciiHeader(scpi_link* link);
bool scpi_exec_sendingBlockData(const scpi_link* link);
// Fills up to room bytes of buffer; returns the bytes produced.
int scpi_exec_handleBlockDataSend(scpi_link* link, char* buffer, int room);
void scpi_exec_stopBlockDataSend(scpi_link* link);
int scpi_exec_cancelBlockDataSend(scpi_link* link);
// A device clear or the end of a session: ends the reception and the send that
// run (a dropped block may be received while a send waits behind it).
void scpi_exec_cancelBlockTransfers(scpi_link* link);

// Synchronous file reader with a 128 KiB window: hands the file to data (offsets
// are positions in the window), then returns done's result (0 without one), or
// -200 when the file cannot be opened, read or closed.
constexpr int BD_READ_WINDOW = 131072;
int scpi_exec_startBdReadFile_handler(BlockDataCallback data, void* dataArgument,
                                      BlockDataDoneCallback done, void* doneArgument,
                                      const char* path);
