// Block data: header test, receptions into files or handlers, sends from
// handlers, memory, fragments and files, cancellation and the file reader.
#include "scpi/scpi_exec_blockdata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "platform/kx_path.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_link.h"

// Pushes a code into the shared error queue (0 adds nothing); parser module.
int scpi_parser_error(int code);

namespace {

// Size of the stack buffer that a cancelled send reads its remaining data through, so a long
// transfer is drained in small steps.
constexpr int CANCEL_PIECE = 256;
constexpr int BINARY_FRAME_FIXED = 8;   // the two u32 length fields

bool isActive(const BlockDataConfig* c)
{
    return (c->flags & BD_FLAG_ACTIVE) != 0;
}

// Receive and send both choose their framing with this test, so the header text has to be in place
// before the first byte is counted.
bool isAscii(const BlockDataConfig* c)
{
    return c->asciiHdr[0] != '\0';
}

// Writes the lowest byte first whatever the byte order of the processor: 0x01020304 becomes 04 03
// 02 01.
void putLe32(unsigned char* p, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<unsigned char>(v >> (8 * k));
}

// Every nonzero code goes to the error queue, but status keeps just the first one. The stop
// functions read status to see whether a failure still needs its general error.
void report(BlockDataConfig* c, int code)
{
    if (code == 0)
        return;
    if (c->status == 0)
        c->status = code;
    scpi_parser_error(code);
}

// The limit leaves room for the terminator: 131 characters fit, 132 do not. The strcpy calls into
// path rely on this test having passed.
bool pathFits(const char* path)
{
    return path != nullptr && std::strlen(path) < static_cast<std::size_t>(BD_PATH_SIZE);
}

// Takes the ASCII header of a reception: "#n" and n length digits.
void setAsciiHeader(BlockDataConfig* c, const char* header)
{
    if (header == nullptr || header[0] == '\0')
        return;
    // The copy is cut at 12 characters, which leaves space for the terminator in the 16-byte
    // field.
    std::size_t n = strnlen(header, BD_ASCII_HDR_MAX);
    std::memcpy(c->asciiHdr, header, n);
    c->asciiHdr[n] = '\0';
    std::uint64_t len = 0;
    // The digit after '#' says how many length digits follow: "#3250" gives digits = 3 and a data
    // length of 250. Without a digit from 1 to 9 the length stays 0.
    int digits = (n >= 2 && header[1] >= '1' && header[1] <= '9') ? header[1] - '0' : 0;
    for (int k = 0; k < digits && header[2 + k] >= '0' && header[2 + k] <= '9'; ++k)
        len = len * 10 + static_cast<unsigned>(header[2 + k] - '0');
    c->dataLen = static_cast<std::uint32_t>(len);   // at most 9 digits: fits
}

// Makes the file system of a target writeable and notes which one.
void openFileSystem(BlockDataConfig* c, const char* path)
{
    // The first matching area wins, and its flag is noted so that protectFileSystems() later
    // undoes exactly what was opened here. A path in none of the three areas changes nothing.
    if (kxstuffIsKxFile(path)) {
        kxstuffWriteKx();
        c->flags |= BD_FLAG_KX_WRITE;
    } else if (kxstuffIsRootFile(path)) {
        kxstuffWriteRoot();
        c->flags |= BD_FLAG_ROOT_WRITE;
    } else if (kxstuffIsStorageFile(path)) {
        kxstuffWriteStorage();
        c->flags |= BD_FLAG_STORAGE_WRITE;
    }
}

// Clears the flags after protecting, so that a second call for the same transfer does nothing
// more.
void protectFileSystems(BlockDataConfig* c)
{
    if (c->flags & BD_FLAG_KX_WRITE)
        kxstuffProtectKx();
    if (c->flags & BD_FLAG_ROOT_WRITE)
        kxstuffProtectRoot();
    if (c->flags & BD_FLAG_STORAGE_WRITE)
        kxstuffProtectStorage();
    c->flags &= ~(BD_FLAG_KX_WRITE | BD_FLAG_ROOT_WRITE | BD_FLAG_STORAGE_WRITE);
}

// The sink of a file reception: a fresh temporary file beside the target, so
// that the target is replaced only by a complete block.
void openReceiveFile(BlockDataConfig* c)
{
    // On success tmpPath holds the name of the new file, which the stop function needs to finish
    // or abandon the upload.
    int fd = kxstuff_createUploadTemp(c->path, c->tmpPath);
    if (fd < 0) {
        printd("scpi_exec_startBdReceive_file(): could not create file %s (%s)\n", c->path,
               std::strerror(errno));
        c->flags |= BD_FLAG_FAILED;
        return;
    }
    struct stat st;
    // The new file takes over the permission bits of the target it will replace, or 0644 if there
    // is no target yet. Setting them with fchmod keeps the umask out of the result.
    mode_t mode = (stat(kx_path(c->path).c_str(), &st) == 0) ? (st.st_mode & 07777) : 0644;
    fchmod(fd, mode);
    c->file = fdopen(fd, "w+b");
    if (c->file == nullptr) {
        // Without a stream the descriptor has no owner, so it is closed here and the upload is
        // ended as incomplete. The stop function does this only when file is set.
        close(fd);
        kxstuff_finishUpload(c->path, c->tmpPath, false, nullptr, nullptr);
        c->flags |= BD_FLAG_FAILED;
    }
}

// Framing length of a binary reception once its header length is known.
std::uint64_t rxFraming(const BlockDataConfig* c)
{
    // Computed in 64 bits because the header length comes from the host: with 0xFFFFFFFF a 32-bit
    // sum would wrap to 7 and look like a short header.
    return isAscii(c) ? 0 : BINARY_FRAME_FIXED + std::uint64_t{c->binHdrLen};
}

bool rxComplete(const BlockDataConfig* c)
{
    // Until the framing is through, dataLen is still being put together from its bytes and must
    // not be compared with anything.
    if (!isAscii(c) && c->done < rxFraming(c))
        return false;
    return c->done >= rxFraming(c) + c->dataLen;
}

// Hands one data chunk to the sink; returns the bytes that count as taken.
int deliverChunk(BlockDataConfig* c, char* bytes, int chunk, std::uint32_t offset, bool last)
{
    // A failed file falls through to the end of the function, because a file reception has no data
    // callback. The rest of the block is then counted and dropped.
    if (c->file != nullptr && !(c->flags & BD_FLAG_FAILED)) {
        std::size_t n = std::fwrite(bytes, 1, static_cast<std::size_t>(chunk), c->file);
        if (n < static_cast<std::size_t>(chunk)) {
            // A full or failing file system: drop the rest instead of stalling the link.
            printd("scpi_exec_handleBlockDataReceive(): write to %s failed (%s)\n", c->path,
                   std::strerror(errno));
            c->flags |= BD_FLAG_FAILED;
        }
        // The whole chunk counts as taken even after a short write, so the reception still reaches
        // its end and the host's next command is found at the right place.
        return chunk;
    }
    if (c->dataCallback != nullptr) {
        // The clamp keeps a handler's odd result from moving the byte counter backwards or past
        // the chunk. A result below chunk leaves the rest with the caller, to be offered again at
        // a later offset.
        int r = std::clamp(c->dataCallback(c->dataArgument, chunk, offset, bytes), 0, chunk);
        // Nothing follows the last chunk that could prompt another attempt, so its remainder is
        // skipped to let the block complete.
        if (last && r < chunk) {
            printd("scpi_exec_handleBlockDataReceive(): last chunk not accepted, skipping %d bytes\n",
                   chunk - r);
            printd("scpi_exec_handleBlockDataReceive(): reporting %d bytes accepted\n", chunk);
            r = chunk;
        }
        return r;
    }
    return chunk;   // no sink (or a failed one): counted and dropped
}

// Framing bytes of a send, from its start.
int txFraming(const BlockDataConfig* c, unsigned char* out)
{
    // An ASCII header is the whole framing. The binary form is header length, header words and
    // data length; without header words it is 8 bytes.
    if (isAscii(c)) {
        int n = static_cast<int>(std::strlen(c->asciiHdr));
        std::memcpy(out, c->asciiHdr, static_cast<std::size_t>(n));
        return n;
    }
    int n = 0;
    putLe32(out + n, c->binHdrLen);
    n += 4;
    // The second condition keeps the loop inside binHdr, whatever length is set.
    for (std::uint32_t k = 0; k < c->binHdrLen / 4 && k < BD_BINHDR_WORDS; ++k, n += 4)
        putLe32(out + n, c->binHdr[k]);
    putLe32(out + n, c->dataLen);
    return n + 4;
}

// Common start of the sends. It only records the transfer; the bytes move later in
// scpi_exec_handleBlockDataSend(). Callers set their own extras such as file, path or header words
// afterwards, since they are reset here.
void startSend(scpi_link* link, std::uint32_t dataLen, BlockDataCallback data, void* dataArgument,
               BlockDataDoneCallback done, void* doneArgument)
{
    BlockDataConfig* c = &link->txBlock;
    if (isActive(c))
        scpi_exec_stopBlockDataSend(link);   // never leave a file open behind a new send
    // The fields are reset one by one and not wiped as for a reception, because the fragment table
    // lives in the same structure and is filled before the start.
    c->flags = BD_FLAG_ACTIVE;
    c->done = 0;
    c->binHdrLen = 0;
    c->dataLen = dataLen;
    c->asciiHdr[0] = '\0';
    c->file = nullptr;
    c->doneCallback = done;
    c->doneArgument = doneArgument;
    c->dataCallback = data;
    c->dataArgument = dataArgument;
    c->path[0] = '\0';
    c->tmpPath[0] = '\0';
    c->checkCallback = nullptr;
    c->status = 0;
}

// Common start of the receptions: a non-null path means a file, otherwise the data callback is the
// sink, and with neither the block is dropped. The header is tested before anything changes, so a
// malformed one leaves a running reception alone.
int startReceive(scpi_link* link, const char* path, BlockDataCheckCallback check, BlockDataCallback data,
                 void* dataArgument, BlockDataDoneCallback done, void* doneArgument, const char* asciiHeader)
{
    // Only a complete "#nLLL" header announces a block: any other text would
    // start a reception of whatever length its characters suggest, and the
    // link would take the host's next commands for data.
    if (asciiHeader != nullptr && asciiHeader[0] != '\0') {
        // One character more than the limit is looked at, so that an overlong text gives a count
        // that differs from the header length and is refused.
        const int n = static_cast<int>(strnlen(asciiHeader, BD_ASCII_HDR_MAX + 1));
        if (kxscpi_isArbitraryBlock(asciiHeader, n) != n)
            return SCPI_ERR_ILLEGAL_PARAM;
    }
    BlockDataConfig* c = &link->rxBlock;
    if (isActive(c))
        scpi_exec_stopBlockDataReceive(link);
    scpi_exec_initBlockDataConfig(c);
    setAsciiHeader(c, asciiHeader);
    c->flags = BD_FLAG_ACTIVE;
    bool refused = path != nullptr && !pathFits(path);
    if (refused) {
        // Never cut a path: a cut one names another file. The block is still
        // consumed, so that its bytes are not taken for commands.
        printd("scpi_exec_startBdReceive_file(): path too long\n");
        // The callbacks stay null on this way. The status set here also keeps the stop function
        // from queueing the error a second time, as the caller already gets it as the return
        // value.
        c->flags |= BD_FLAG_FAILED;
        c->status = SCPI_ERR_EXECUTION;
    } else {
        c->doneCallback = done;
        c->doneArgument = doneArgument;
        c->checkCallback = check;
        c->dataCallback = data;
        c->dataArgument = dataArgument;
        if (path != nullptr && path[0] == '\0') {
            // An empty path still consumes the block. The failure is reported when the reception
            // ends, and the completion callback runs then.
            c->flags |= BD_FLAG_FAILED;   // no file to write
        } else if (path != nullptr) {
            std::strcpy(c->path, path);
            // The area must be writeable before the temporary file is created, since that file
            // lies in the directory of the target.
            openFileSystem(c, path);
            openReceiveFile(c);
        }
    }
    // An ASCII block of length 0 is complete with its header.
    if (isAscii(c) && c->dataLen == 0)
        scpi_exec_stopBlockDataReceive(link);
    return refused ? SCPI_ERR_EXECUTION : 0;
}

}  // namespace

// Decides as early as it can: "#4x" is rejected at the third character, while "#41" gives -1
// because three more digits may follow. "#41234" gives 6.
int kxscpi_isArbitraryBlock(const char* text, int count)
{
    if (count <= 0)
        return -1;
    if (text[0] != '#')
        return 0;
    if (count < 2)
        return -1;
    // Excluding '0' here is what turns the indefinite form "#0" away.
    if (text[1] < '1' || text[1] > '9')
        return 0;
    int n = text[1] - '0';
    // Checks just the digits that have arrived, so text beyond the available count is not read.
    int avail = std::min(count - 2, n);
    for (int k = 0; k < avail; ++k)
        if (text[2 + k] < '0' || text[2 + k] > '9')
            return 0;
    if (count < n + 2)
        return -1;
    return n + 2;
}

void scpi_exec_initBlockDataConfig(BlockDataConfig* config)
{
    // All zero is the idle state: no active flag, no file, no callbacks, and an empty header and
    // paths.
    std::memset(config, 0, sizeof *config);
}

int scpi_exec_startBdReceive_file(scpi_link* link, const char* path, BlockDataDoneCallback done,
                                  void* doneArgument, const char* asciiHeader)
{
    return scpi_exec_startBdReceive_checkedFile(link, path, nullptr, done, doneArgument, asciiHeader);
}

int scpi_exec_startBdReceive_checkedFile(scpi_link* link, const char* path, BlockDataCheckCallback check,
                                         BlockDataDoneCallback done, void* doneArgument,
                                         const char* asciiHeader)
{
    // A null path would mean a reception without a file to startReceive(). As an empty string it
    // is a file reception that fails, so the caller's error reporting still works.
    if (path == nullptr)
        path = "";
    return startReceive(link, path, check, nullptr, nullptr, done, doneArgument, asciiHeader);
}

int scpi_exec_startBdReceive_handler(scpi_link* link, BlockDataCallback data, void* dataArgument,
                                     BlockDataDoneCallback done, void* doneArgument,
                                     const char* asciiHeader)
{
    return startReceive(link, nullptr, nullptr, data, dataArgument, done, doneArgument, asciiHeader);
}

bool scpi_exec_receivingBlockData(const scpi_link* link)
{
    return isActive(&link->rxBlock);
}

void scpi_exec_dropBlockData(scpi_link* link, const char* asciiHeader)
{
    // A running ASCII reception was already started with this header by its command, so the block
    // has its receiver. A binary one is stopped by startReceive() before the drop begins.
    if (asciiHeader == nullptr || asciiHeader[0] == '\0' ||
        (isActive(&link->rxBlock) && isAscii(&link->rxBlock)))
        return;
    printd("scpi_exec_dropBlockData(): dropping block %s\n", asciiHeader);
    startReceive(link, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, asciiHeader);
}

// Works through the framing and then hands over at most one chunk. The caller must keep the bytes
// beyond the returned count and offer them again. State between calls is held in done, binHdrLen
// and dataLen, so the framing may arrive in pieces of any size.
int scpi_exec_handleBlockDataReceive(scpi_link* link, char* bytes, int count)
{
    BlockDataConfig* c = &link->rxBlock;
    if (!isActive(c) || count <= 0)
        return 0;
    int used = 0;
    if (!isAscii(c)) {
        // Binary framing: u32 header length, header bytes (skipped), u32 data length.
        while (used < count && c->done < rxFraming(c)) {
            auto b = static_cast<unsigned char>(bytes[used]);
            if (c->done < 4) {
                // The bytes are merged with OR, which relies on both lengths having been zeroed at
                // the start.
                c->binHdrLen |= std::uint32_t{b} << (8 * c->done);
                ++c->done;
                ++used;
            } else if (c->done < 4 + std::uint64_t{c->binHdrLen}) {
                // Header content is skipped in one step: with 100 header bytes to go and 30
                // available, 30 are counted and the next call goes on.
                std::uint64_t skip = std::min<std::uint64_t>(4 + std::uint64_t{c->binHdrLen} - c->done,
                                                             static_cast<std::uint64_t>(count - used));
                c->done += static_cast<std::uint32_t>(skip);
                used += static_cast<int>(skip);
            } else {
                // The position within the length field gives the shift. With a header length of 4
                // the field lies at counts 8 to 11, giving shifts of 0, 8, 16 and 24.
                c->dataLen |= std::uint32_t{b} << (8 * (c->done - 4 - c->binHdrLen));
                ++c->done;
                ++used;
            }
            // Tested once, right after the fourth byte, before any of the announced header is
            // skipped.
            if (c->done == 4 && rxFraming(c) > 0xFFFFFFFFull) {
                // A header length that the byte counter cannot follow: not our framing.
                printd("scpi_exec_handleBlockDataReceive(): header length %u refused\n", c->binHdrLen);
                c->flags |= BD_FLAG_FAILED;
                scpi_exec_stopBlockDataReceive(link);
                return used;
            }
        }
        if (c->done < rxFraming(c))
            return used;
        // Framing plus data must fit the 32-bit counter, or the end would never be reached.
        // Without header content, 0xFFFFFFF7 data bytes are the most accepted.
        if (rxFraming(c) + c->dataLen > 0xFFFFFFFFull) {
            printd("scpi_exec_handleBlockDataReceive(): data length %u refused\n", c->dataLen);
            c->flags |= BD_FLAG_FAILED;
            scpi_exec_stopBlockDataReceive(link);
            return used;
        }
    }
    std::uint64_t framing = rxFraming(c);
    // Limiting the chunk to what is left keeps a command that follows the block in the same buffer
    // away from the sink.
    std::uint64_t left = framing + c->dataLen - c->done;
    if (left > 0 && used < count) {
        int chunk = static_cast<int>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(count - used)));
        auto offset = static_cast<std::uint32_t>(c->done - framing);
        int taken = deliverChunk(c, bytes + used, chunk, offset, static_cast<std::uint64_t>(chunk) == left);
        c->done += static_cast<std::uint32_t>(taken);
        used += taken;
    }
    // Reached also when no data was handed over, so a binary block of length 0 ends in the call
    // that completes its framing.
    if (rxComplete(c))
        scpi_exec_stopBlockDataReceive(link);
    return used;
}

// Single end of a reception, whether complete, failed or cancelled. The completion callback runs
// in all three cases if one is set; a later call finds neither file nor active flag and does not
// run it again.
void scpi_exec_stopBlockDataReceive(scpi_link* link)
{
    BlockDataConfig* c = &link->rxBlock;
    bool wasActive = isActive(c);
    if (c->file != nullptr) {
        // Closing comes before the replacement because buffered data is written out here, and a
        // full file system may show up only now.
        bool closed = std::fclose(c->file) == 0;
        c->file = nullptr;
        if (!closed) {
            printd("scpi_exec_stopBlockDataReceive(): closing %s failed\n", c->path);
            c->flags |= BD_FLAG_FAILED;
        }
        // An interrupted or failed block passes false, so the target keeps its old content.
        bool complete = wasActive && rxComplete(c) && !(c->flags & BD_FLAG_FAILED);
        int replaced = kxstuff_finishUpload(c->path, c->tmpPath, complete, c->checkCallback, c->doneArgument);
        if (complete && replaced != 0) {
            c->flags |= BD_FLAG_FAILED;
            // Reporting the specific code sets status, so the general execution error below is not
            // added to it.
            report(c, replaced);
        }
    }
    // The areas stay writeable until the temporary file has been dealt with, and are protected
    // before the completion callback runs.
    protectFileSystems(c);
    if (wasActive) {
        if ((c->flags & BD_FLAG_FAILED) && c->status == 0)   // not reported yet
            report(c, SCPI_ERR_EXECUTION);
        if (c->doneCallback != nullptr)
            report(c, c->doneCallback(c->doneArgument, c->path));
    }
    c->flags = 0;
}

int scpi_exec_cancelBlockDataReceive(scpi_link* link)
{
    scpi_exec_stopBlockDataReceive(link);
    return 0;
}

int scpi_exec_startBdSend_handler(scpi_link* link, std::uint32_t dataLen, BlockDataCallback data,
                                  void* dataArgument, BlockDataDoneCallback done,
                                  void* doneArgument)
{
    startSend(link, dataLen, data, dataArgument, done, doneArgument);
    return 0;
}

// Only the pointer is kept, so the memory must stay valid and unchanged until the completion
// callback. The const_cast is harmless to the data, as the handler only reads it.
int scpi_exec_startBdSend_memory(scpi_link* link, std::uint32_t length, const void* pointer,
                                 BlockDataDoneCallback done, void* doneArgument)
{
    startSend(link, length, scpi_exec_bdSend_memoryHandler, const_cast<void*>(pointer), done,
              doneArgument);
    return 0;
}

// Has no bounds of its own: it relies on the send asking for no more than the announced length.
int scpi_exec_bdSend_memoryHandler(void* pointer, int count, std::uint32_t offset, char* buffer)
{
    std::memcpy(buffer, static_cast<const char*>(pointer) + offset, static_cast<std::size_t>(count));
    return count;
}

// A new fragment list starts with this call, because neither starting nor ending a send empties
// the table.
void scpi_exec_bd_clearFragments(scpi_link* link)
{
    for (BlockDataFragment& f : link->txBlock.fragments)
        f = BlockDataFragment{nullptr, 0};
}

// Takes the first slot with a null pointer, which keeps the used slots together at the front. With
// all 8 slots used the fragment is refused.
int scpi_exec_bd_appendFragment(scpi_link* link, std::uint32_t length, const void* pointer)
{
    for (BlockDataFragment& f : link->txBlock.fragments) {
        if (f.pointer == nullptr) {
            f = BlockDataFragment{pointer, length};
            return 0;
        }
    }
    return SCPI_ERR_EXECUTION;
}

int scpi_exec_startBdSend_fragmentedMemory(scpi_link* link, BlockDataDoneCallback done,
                                           void* doneArgument)
{
    BlockDataConfig* c = &link->txBlock;
    std::uint32_t total = 0;
    for (const BlockDataFragment& f : c->fragments)
        total += f.length;
    // The table itself is the handler's argument, so it must not be changed while the send runs.
    startSend(link, total, scpi_exec_bdSend_fragmentedMemoryHandler, c->fragments, done, doneArgument);
    c->binHdr[0] = 1;
    std::uint32_t n = 0;
    while (n < BD_FRAGMENTS && c->fragments[n].pointer != nullptr) {
        c->binHdr[1 + n] = c->fragments[n].length;
        ++n;
    }
    // Set after startSend(), which zeroes it. Two fragments give 12 header bytes: the leading word
    // and two lengths, so the framing is 20 bytes long.
    c->binHdrLen = 4 + 4 * n;
    return 0;
}

int scpi_exec_bdSend_fragmentedMemoryHandler(void* fragments, int count, std::uint32_t offset,
                                             char* buffer)
{
    auto* table = static_cast<const BlockDataFragment*>(fragments);
    // Walks the fragments as one continuous range. With lengths 10 and 20, offset 12 falls into
    // the second, from its byte 2, and at most 18 bytes are copied. A request across a border
    // returns short, and the next one continues in the following fragment.
    std::uint64_t start = 0;
    for (int k = 0; k < BD_FRAGMENTS && table[k].pointer != nullptr; ++k) {
        std::uint64_t end = start + table[k].length;
        if (offset < end) {
            auto n = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count), end - offset));
            std::memcpy(buffer, static_cast<const char*>(table[k].pointer) + (offset - start),
                        static_cast<std::size_t>(n));
            return n;
        }
        start = end;
    }
    return 0;
}

int scpi_exec_startBdSend_file(scpi_link* link, const char* path, BlockDataDoneCallback done,
                               void* doneArgument)
{
    if (!pathFits(path)) {
        // Refused like a file that cannot be opened: the host still gets an (empty) block.
        printd("scpi_exec_startBdSend_file(): path too long\n");
        startSend(link, 0, nullptr, nullptr, nullptr, nullptr);
        // Must follow startSend(), which resets the status.
        link->txBlock.status = SCPI_ERR_EXECUTION;
        return SCPI_ERR_EXECUTION;
    }
    // Started before the file is opened, as the start ends a previous send and clears the file and
    // path fields. If opening fails, the send stays active with length 0 and still runs its
    // completion callback.
    startSend(link, 0, nullptr, nullptr, done, doneArgument);
    BlockDataConfig* c = &link->txBlock;
    std::strcpy(c->path, path);
    c->file = std::fopen(kx_path(path).c_str(), "rb");
    if (c->file == nullptr) {
        printd("scpi_exec_startBdSend_file(): could not open file\n");
        return 0;
    }
    long size = -1;
    if (std::fseek(c->file, 0, SEEK_END) == 0)
        size = std::ftell(c->file);
    // The upper limit leaves space for the framing in the 32-bit byte counter: 0xFFFFFFF0 plus 8
    // is still in range. The second seek returns to the start, where the send begins to read.
    if (size < 0 || static_cast<unsigned long>(size) > 0xFFFFFFF0ul || std::fseek(c->file, 0, SEEK_SET) != 0) {
        printd("scpi_exec_startBdSend_file(): could not open file\n");
        std::fclose(c->file);
        c->file = nullptr;
        return 0;
    }
    c->dataLen = static_cast<std::uint32_t>(size);
    return 0;
}

// Call it after the start, which clears the header text, and before the first bytes are sent,
// because the byte count is measured against the chosen framing. A length of 1234 gives "#41234".
int scpi_exec_bdSend_asciiHeader(scpi_link* link)
{
    BlockDataConfig* c = &link->txBlock;
    if (c->binHdrLen != 0)
        return SCPI_ERR_EXECUTION;
    char digits[12];
    int n = std::snprintf(digits, sizeof digits, "%u", c->dataLen);
    std::snprintf(c->asciiHdr, sizeof c->asciiHdr, "#%d%s", n, digits);
    return 0;
}

bool scpi_exec_sendingBlockData(const scpi_link* link)
{
    return isActive(&link->txBlock);
}

// Sends 100 data bytes with a room of 64 like this: the first call gives 8 framing bytes and 56
// data bytes, the second asks the source for 44 bytes at offset 56, reaches 108 and ends the
// transfer.
int scpi_exec_handleBlockDataSend(scpi_link* link, char* buffer, int room)
{
    BlockDataConfig* c = &link->txBlock;
    if (!isActive(c) || room <= 0)
        return 0;
    unsigned char framing[4 + 4 * BD_BINHDR_WORDS + 4 + BD_ASCII_HDR_SIZE];
    // The framing is rebuilt on each call and done tells how much of it has gone out, so it may be
    // split over several calls.
    int framingLen = txFraming(c, framing);
    std::uint64_t total = static_cast<std::uint64_t>(framingLen) + c->dataLen;
    int i = 0;
    while (i < room && c->done < static_cast<std::uint32_t>(framingLen))
        buffer[i++] = static_cast<char>(framing[c->done++]);
    if (i < room && c->done < total) {
        int piece = static_cast<int>(std::min<std::uint64_t>(total - c->done, static_cast<std::uint64_t>(room - i)));
        auto offset = static_cast<std::uint32_t>(c->done - static_cast<std::uint32_t>(framingLen));
        int n = 0;
        if (!(c->flags & BD_FLAG_FAILED)) {
            if (c->file != nullptr) {
                n = static_cast<int>(std::fread(buffer + i, 1, static_cast<std::size_t>(piece), c->file));
            } else if (c->dataCallback != nullptr) {
                // A source may return less than asked and is called again with a later offset. A
                // negative result becomes 0 and is handled as an early end.
                n = std::min(c->dataCallback(c->dataArgument, piece, offset, buffer + i), piece);
                n = std::max(n, 0);
            } else {
                // Without any source the announced length is filled with zeros.
                n = piece;
                std::memset(buffer + i, 0, static_cast<std::size_t>(piece));
            }
            if (n == 0 && (c->file != nullptr || c->dataCallback != nullptr)) {
                // The source ended before the announced length: a failure, not a stall.
                printd("scpi_exec_handleBlockDataSend(): source ended at %u of %u bytes\n", offset,
                       c->dataLen);
                c->flags |= BD_FLAG_FAILED;
            }
        }
        // Later calls also come through here, without asking the source again, until the length is
        // reached. The error is reported when the send ends.
        if (c->flags & BD_FLAG_FAILED) {
            // The receiver still gets the announced length.
            std::memset(buffer + i + n, 0, static_cast<std::size_t>(piece - n));
            n = piece;
        }
        i += n;
        c->done += static_cast<std::uint32_t>(n);
    }
    if (c->done >= total)
        scpi_exec_stopBlockDataSend(link);
    return i;
}

// Single end of a send, also for a cancelled one or one pushed out by a new start. The file is
// closed before the completion callback runs, so that callback may remove or replace it.
void scpi_exec_stopBlockDataSend(scpi_link* link)
{
    BlockDataConfig* c = &link->txBlock;
    bool wasActive = isActive(c);
    bool refused = (c->status != 0);
    if (c->file != nullptr) {
        std::fclose(c->file);
        c->file = nullptr;
    }
    protectFileSystems(c);
    if (wasActive) {
        if ((c->flags & BD_FLAG_FAILED) && !refused)
            report(c, SCPI_ERR_EXECUTION);
        if (c->doneCallback != nullptr)
            c->doneCallback(c->doneArgument, c->path);   // result not used on sending
    }
    c->flags = 0;
}

// Reads the rest of the data from the source and throws it away before stopping, so a handler is
// still asked for all offsets up to the end unless it returns 0 or less. After a failure the
// source is not asked again.
int scpi_exec_cancelBlockDataSend(scpi_link* link)
{
    BlockDataConfig* c = &link->txBlock;
    if (isActive(c) && !(c->flags & BD_FLAG_FAILED)) {
        unsigned char framing[4 + 4 * BD_BINHDR_WORDS + 4 + BD_ASCII_HDR_SIZE];
        std::uint32_t framingLen = static_cast<std::uint32_t>(txFraming(c, framing));
        // While the framing is still going out no data has been taken, so draining begins at
        // offset 0.
        std::uint32_t offset = c->done > framingLen ? c->done - framingLen : 0;
        char scratch[CANCEL_PIECE];
        while (offset < c->dataLen) {
            int piece = static_cast<int>(std::min<std::uint32_t>(CANCEL_PIECE, c->dataLen - offset));
            int n = 0;
            if (c->file != nullptr)
                n = static_cast<int>(std::fread(scratch, 1, static_cast<std::size_t>(piece), c->file));
            else if (c->dataCallback != nullptr)
                n = c->dataCallback(c->dataArgument, piece, offset, scratch);
            if (n <= 0)
                break;
            offset += static_cast<std::uint32_t>(std::min(n, piece));
        }
    }
    scpi_exec_stopBlockDataSend(link);
    return 0;
}

// Both directions are tested separately, since a reception and a send can be active on the link
// together.
void scpi_exec_cancelBlockTransfers(scpi_link* link)
{
    if (scpi_exec_receivingBlockData(link))
        scpi_exec_cancelBlockDataReceive(link);
    if (scpi_exec_sendingBlockData(link))
        scpi_exec_cancelBlockDataSend(link);
}

// Runs to the end within the call and uses no link. The handler may take part of the window; what
// it leaves is moved to the front and offered again, joined with the next bytes of the file.
int scpi_exec_startBdReadFile_handler(BlockDataCallback data, void* dataArgument,
                                      BlockDataDoneCallback done, void* doneArgument,
                                      const char* path)
{
    printd("scpi_exec_startBdReadFile_handler attempting to read %s\n", path);
    bool storage = kxstuffIsStorageFile(path) != 0;
    if (storage)
        kxstuffReadStorage();
    FILE* f = std::fopen(kx_path(path).c_str(), "rb");
    if (f == nullptr) {
        int e = errno;
        printd("scpi_exec_startBdReadFile_handler file open error %d (%s)\n", e, std::strerror(e));
        if (storage)
            kxstuffProtectStorage();
        return SCPI_ERR_EXECUTION;
    }
    std::unique_ptr<char[]> window(new char[BD_READ_WINDOW]);
    bool unread = false;
    if (data != nullptr) {
        std::size_t pos = 0;
        std::size_t avail = 0;
        bool last = false;
        while (!last) {
            std::memmove(window.get(), window.get() + pos, avail);
            pos = 0;
            std::size_t got = std::fread(window.get() + avail, 1, BD_READ_WINDOW - avail, f);
            avail += got;
            printd("scpi_exec_startBdReadFile_handler readbytes %zu available %zu\n", got, avail);
            // A file of 200000 bytes fills the window once and then gives 68928 bytes, which marks
            // the last pass. If the size is an exact multiple of the window, the end shows as a
            // read of 0 bytes.
            last = got == 0 || avail < static_cast<std::size_t>(BD_READ_WINDOW);
            while (avail > 0) {
                int r = data(dataArgument, static_cast<int>(avail), static_cast<std::uint32_t>(pos),
                             window.get() + pos);
                // Leaves the inner loop to fetch more data. If the window is still full, the next
                // read has no space and returns 0, which ends the outer loop too.
                if (r <= 0)
                    break;
                printd("scpi_exec_startBdReadFile_handler processed %d\n", r);
                std::size_t taken = std::min(static_cast<std::size_t>(r), avail);
                pos += taken;
                avail -= taken;
            }
        }
        // A full window that the handler would not take stops the reading before
        // the end of the file: that is not a complete read.
        unread = !std::feof(f) && !std::ferror(f);
    }
    printd("scpi_exec_startBdReadFile_handler reading complete\n");
    bool readError = std::ferror(f) != 0 || unread;
    int e = errno;
    if (std::fclose(f) != 0) {
        readError = true;
        e = errno;
    }
    // The completion callback runs after a read error too, but its result is then replaced by the
    // execution error.
    int result = (done != nullptr) ? done(doneArgument, path) : 0;
    if (readError) {
        printd("scpi_exec_startBdReadFile_handler file read error %d (%s)\n", e, std::strerror(e));
        result = SCPI_ERR_EXECUTION;
    }
    if (storage)
        kxstuffProtectStorage();
    return result;
}
