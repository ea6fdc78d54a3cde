#include "fs_if_fake.h"

#include <mutex>
#include <sstream>

namespace kxtest {

namespace {

FsIfFake* active = nullptr;
std::mutex callsMutex;

int record(const std::string& call)
{
    std::lock_guard<std::mutex> l(callsMutex);
    active->calls.push_back(call);
    return active->result;
}

template <typename T>
std::string withArg(const char* name, T arg)
{
    std::ostringstream s;
    s << name << ' ' << arg;
    return s.str();
}

const FS_FPGA_IF_ops kFake{
    [] { return record("ioupdate"); },
    [] { return record("ioupdateAll"); },
    [] { return record("setIoupdate"); },
    [](int us) { return record(withArg("delayUs", us)); },
    [] { return record("awaitSweepPointProg"); },
    [] { return record("awaitTrigger"); },
    [](double delay) { return record(withArg("markOutputValid", delay)); },
    [] { return record("markOutputInvalid"); },
};

}  // namespace

FsIfFake::FsIfFake()
{
    active = this;
    previous_ = FS_FPGA_IF_register(&kFake);
}

FsIfFake::~FsIfFake()
{
    FS_FPGA_IF_register(previous_);
    active = nullptr;
}

}  // namespace kxtest
