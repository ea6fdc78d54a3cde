#include "fs_bridge_fake.h"

#include <cstring>
#include <mutex>

namespace kxtest {

namespace {

FsBridgeFake* active = nullptr;
std::mutex callsMutex;

void record(const char* op, int mode, kxspi_address address, std::uint32_t n, const void* bytes)
{
    std::lock_guard<std::mutex> l(callsMutex);
    FsBridgeCall c{op, mode, address, n, {}};
    if (bytes != nullptr)
        c.data.assign(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + n);
    active->calls.push_back(std::move(c));
}

int fakeSend(int mode, kxspi_address address, std::uint32_t n, const void* bytes)
{
    record("send", mode, address, n, bytes);
    return active->result;
}

int fakeRead(int mode, kxspi_address address, std::uint32_t n, const void*, void* dest)
{
    record("read", mode, address, n, nullptr);
    if (dest != nullptr)
        std::memset(dest, active->readFill, n);
    return active->result;
}

int fakeSelect(int mode, kxspi_address address)
{
    record("select", mode, address, 0, nullptr);
    return active->result;
}

int fakeDeselect(int mode)
{
    record("deselect", mode, 0, 0, nullptr);
    return active->result;
}

int fakeThrottled() { return active->throttled; }

constexpr FS_FPGA_SPI_ops kFake{fakeSend, fakeRead, fakeSelect, fakeDeselect, fakeThrottled};

}  // namespace

FsBridgeFake::FsBridgeFake()
{
    active = this;
    previous_ = FS_FPGA_SPI_register(&kFake);
}

FsBridgeFake::~FsBridgeFake()
{
    FS_FPGA_SPI_register(previous_);
    active = nullptr;
}

}  // namespace kxtest
