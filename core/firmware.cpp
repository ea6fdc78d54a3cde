#include "core/firmware.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/kxdebug.h"
#include "core/kxstuff.h"
#include "device/device_fptrs.h"
#include "platform/kx_path.h"

namespace {

constexpr std::string_view kMarker = "package_device,";
constexpr std::string_view kEndMarker = ",end";
// A compatibility line, markers included, is at most this long and holds no line break.
constexpr std::size_t kMaxLine = 999;
constexpr std::size_t kReadChunk = 64 * 1024;

// When the queued hand-off is due (microseconds of kx_abstime_us).
std::uint64_t installDueUs = 0;

const char* modelName(Device* device)
{
    if (kx_isInstalled(Device_getName)) {
        const char* name = Device_getName(device);
        if (name != nullptr)
            return name;
    }
    return "undefined";
}

enum class Marker { found, none };

// Finds the first compatibility line in the raw bytes of the file (a tar archive
// holds NUL bytes, and a line may straddle any read boundary).
Marker findCompatibilityList(FILE* f, std::string& list)
{
    std::string buf;
    std::size_t from = 0;
    bool eof = false;
    std::vector<char> chunk(kReadChunk);
    auto readMore = [&]() {
        std::size_t n = std::fread(chunk.data(), 1, chunk.size(), f);
        if (n == 0)
            eof = true;
        buf.append(chunk.data(), n);
        return n != 0;
    };
    while (true) {
        std::size_t p = buf.find(kMarker, from);
        if (p == std::string::npos) {
            if (eof)
                return Marker::none;
            // Keep only what may start a marker that the next bytes complete.
            std::size_t keep = std::min(buf.size() - std::min(from, buf.size()), kMarker.size() - 1);
            buf.erase(0, buf.size() - keep);
            from = 0;
            readMore();
            continue;
        }
        // From here on only the text after this marker matters.
        buf.erase(0, p);
        from = 0;
        std::size_t listStart = kMarker.size();
        std::size_t lineEnd = buf.find_first_of(std::string_view("\n\0", 2), listStart);
        std::size_t end = buf.find(kEndMarker, listStart);
        if (end != std::string::npos && (lineEnd == std::string::npos || end < lineEnd) &&
            end + kEndMarker.size() <= kMaxLine) {
            list = buf.substr(listStart, end - listStart);
            return Marker::found;
        }
        bool lineComplete = lineEnd != std::string::npos || buf.size() >= kMaxLine;
        if (!lineComplete && !eof) {
            readMore();
            continue;
        }
        // This marker has no end on its line: look for the next one.
        from = 1;
    }
}

// The compatibility test on the file at that system path; texts name the package.
int checkCompatible(Device* device, const char* systemPath)
{
    const char* model = modelName(device);
    KxFile f(systemPath, "rb");
    if (!f) {
        std::printf("isFirmwareCompatible(): can not open %s\n", FIRMWARE_PACKAGE);
        return 0;
    }
    std::string list;
    if (findCompatibilityList(f.f, list) != Marker::found) {
        std::printf("isFirmwareCompatible(): can not read from %s\n", FIRMWARE_PACKAGE);
        return 0;
    }
    std::printf("isFirmwareCompatible(): firmware supports models:\n");
    std::printf("    %s\n", list.c_str());
    if (std::strstr(list.c_str(), model) != nullptr) {
        std::printf("    -> model %s is supported\n", model);
        return 1;
    }
    std::printf("    -> model %s is not supported\n", model);
    return 0;
}

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool readAll(const std::string& systemPath, std::vector<unsigned char>& out)
{
    KxFile f(systemPath, "rb");
    if (!f)
        return false;
    unsigned char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.f)) > 0)
        out.insert(out.end(), buf, buf + n);
    return !std::ferror(f.f);
}

// Checks the detached signature (SHA-256, RSA or EC key) of a package; both are system paths.
int verifySignature(const std::string& packagePath, const std::string& signaturePath)
{
    KxFile keyFile(FIRMWARE_PUBLIC_KEY, "r");
    if (!keyFile) {
        std::printf("installFirmware(): no public key configured (%s), package not trusted\n", FIRMWARE_PUBLIC_KEY);
        return 0;
    }
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_PUBKEY(keyFile.f, nullptr, nullptr, nullptr));
    if (!key) {
        ERR_clear_error();
        std::printf("installFirmware(): public key %s can not be read, package not trusted\n", FIRMWARE_PUBLIC_KEY);
        return 0;
    }
    std::vector<unsigned char> signature;
    if (!readAll(signaturePath, signature) || signature.empty()) {
        std::printf("installFirmware(): firmware package has no signature, package not trusted\n");
        return 0;
    }
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    KxFile package(packagePath, "rb");
    bool ok = ctx && package && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1;
    std::vector<unsigned char> buf(kReadChunk);
    std::size_t n;
    while (ok && (n = std::fread(buf.data(), 1, buf.size(), package.f)) > 0)
        ok = EVP_DigestVerifyUpdate(ctx.get(), buf.data(), n) == 1;
    ok = ok && !std::ferror(package.f) &&
         EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) == 1;
    ERR_clear_error();
    if (!ok) {
        std::printf("installFirmware(): firmware package signature is not valid, package not trusted\n");
        return 0;
    }
    return 1;
}

bool installationQueued()
{
    return std::any_of(deferredCalls.begin(), deferredCalls.end(),
                       [](const kxstuff_deferredCallSlot& s) { return s.callback == installFirmware_deferred; });
}

void printCompatible()
{
    std::printf("installFirmware(): firmware is compatible\n");
    std::printf("    -> installation starts after current firmware sent update confirmation\n");
}

}  // namespace

int isFirmwareCompatible(Device* device)
{
    return checkCompatible(device, FIRMWARE_PACKAGE);
}

int firmware_isPackageSigned(const char* packageSystemPath)
{
    if (packageSystemPath == nullptr)
        return 0;
    const std::string package(packageSystemPath);
    return verifySignature(package, package + ".sig");
}

int installFirmware(Device* device)
{
    // A second request while the first waits: that installation stays the one queued.
    if (installationQueued()) {
        printCompatible();
        kxstuff_deferredCall(installFirmware_deferred, nullptr, FIRMWARE_INSTALL_DELAY_US);
        std::fflush(stdout);
        return 1;
    }

    const std::string package = kx_path(FIRMWARE_PACKAGE);
    const std::string staged = kx_path(FIRMWARE_STAGED_PACKAGE);
    const std::string signature = kx_path(FIRMWARE_SIGNATURE);

    // Check what will be installed: the package moves to a private name first, so
    // it cannot be replaced between the check and the installer's start.
    kxstuffWriteRoot();
    bool isStaged = std::rename(package.c_str(), staged.c_str()) == 0;
    if (isStaged)
        chmod(staged.c_str(), 0600);
    const char* checked = isStaged ? FIRMWARE_STAGED_PACKAGE : FIRMWARE_PACKAGE;

    bool compatible = checkCompatible(device, checked) == 1;
    bool trusted = compatible && verifySignature(checked, FIRMWARE_SIGNATURE) == 1;

    if (trusted) {
        installDueUs = kx_abstime_us() + FIRMWARE_INSTALL_DELAY_US;
        if (kxstuff_deferredCall(installFirmware_deferred, nullptr, FIRMWARE_INSTALL_DELAY_US) == 0) {
            kxstuffProtectRoot();
            printCompatible();
            std::fflush(stdout);
            return 1;
        }
        // Nothing could be scheduled: keep the package for a later request.
        if (isStaged)
            std::rename(staged.c_str(), package.c_str());
        kxstuffProtectRoot();
        std::printf("installFirmware(): installation can not be scheduled\n");
        std::fflush(stdout);
        return 0;
    }

    if (compatible)
        std::printf("installFirmware(): firmware package is not signed by this unit's key\n");
    else
        std::printf("installFirmware(): firmware is not compatible\n");
    std::printf("    -> abort installation and delete firmware package file\n");
    kxstuffWriteKx();
    std::remove(staged.c_str());
    std::remove(package.c_str());
    std::remove(signature.c_str());
    kxstuffProtectKx();
    kxstuffProtectRoot();
    std::fflush(stdout);
    return 0;
}

void installFirmware_deferred(void*)
{
    // An immediate flush of the deferred calls (a sweep start) must not start the
    // installer early: wait for the rest of the delay.
    std::uint64_t now = kx_abstime_us();
    if (now < installDueUs) {
        std::uint64_t rest = installDueUs - now;
        if (kxstuff_deferredCall(installFirmware_deferred, nullptr, static_cast<std::uint32_t>(rest)) == 0) {
            printd("installFirmware_deferred(): not due yet, queued again\n");
            return;
        }
    }

    kxstuffWriteRoot();
    kxstuffWriteKx();
    const std::string staged = kx_path(FIRMWARE_STAGED_PACKAGE);
    if (access(staged.c_str(), F_OK) == 0)
        std::rename(staged.c_str(), kx_path(FIRMWARE_PACKAGE).c_str());
    kxstuffSystem("(/root/janitor.sh & )");
    kxstuffSystem("echo exit_success > /media/ram/kx_framework_status");
    std::fflush(nullptr);
    // Final: the installer restarts the firmware. No orderly shutdown on this path.
    _exit(0);
}
