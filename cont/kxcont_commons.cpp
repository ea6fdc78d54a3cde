// The controller board's housekeeping as device operations: LEDs, fan, pins,
// boot delay, FS clock and register read, the operation-complete wait and the
// fast-control-port lines and word writers. Every operation fetches the record
// anew; without one the setters answer -113 and the getters fixed values.
#include <cstdio>

#include "cont/fs_fpga.h"
#include "cont/fs_fpga_front.h"
#include "cont/kxcont.h"
#include "cont/kxcont_fcp.h"
#include "core/kxdebug.h"
#include "device/device_config.h"
#include "device/device_fptrs.h"

namespace {

constexpr int UNDEFINED_HEADER = -113;
constexpr int EXECUTION_ERROR = -200;

KXCONT* controller(Device* d)
{
    // Units where the getter slot was not installed and units where it gives null both come out as
    // nullptr here, so callers need a single test.
    return kx_isInstalled(Device_getKxcontPtr) ? Device_getKxcontPtr(d) : nullptr;
}

// A setter on the record, -113 without one.
template <auto Op, class... A>
int onRecord(Device* d, A... args)
{
    // Op is a compile-time argument, so each wrapper below keeps the plain signature its Device_
    // slot expects. The code Op returns passes through unchanged.
    KXCONT* k = controller(d);
    return k != nullptr ? Op(k, args...) : UNDEFINED_HEADER;
}

int enableOutputLed(Device* d, uint32_t source) { return onRecord<KXCONT_enableOutputLed>(d, source); }
int disableOutputLed(Device* d, uint32_t source) { return onRecord<KXCONT_disableOutputLed>(d, source); }
int disableLedReady(Device* d) { return onRecord<KXCONT_disableLedReady>(d); }
int enableLedReady(Device* d) { return onRecord<KXCONT_enableLedReady>(d); }
int disableLedRemote(Device* d) { return onRecord<KXCONT_disableLedRemote>(d); }
int enableLedRemote(Device* d) { return onRecord<KXCONT_enableLedRemote>(d); }
int disableLedError(Device* d) { return onRecord<KXCONT_disableLedError>(d); }
int enableLedError(Device* d) { return onRecord<KXCONT_enableLedError>(d); }

bool isFanEnabled(Device* d)
{
    KXCONT* k = controller(d);
    // Without a record the fan reads as off. The fan test and the two pin getters below answer
    // true in that case, so a true from them does not prove that a controller is present.
    return k != nullptr && KXCONT_isFanEnabled(k) != 0;
}

// Manual fan commands take the fan from the temperature control until the next
// initialisation.
template <auto Op, class... A>
int manualFan(Device* d, A... args)
{
    KXCONT* k = controller(d);
    if (k == nullptr)
        return UNDEFINED_HEADER;
    // Cleared before the chip call and not restored afterwards, so the fan stays under manual
    // control even when Op reports a failure.
    k->fanAuto = 0;
    return Op(k, args...);
}

int disableFan(Device* d) { return manualFan<KXCONT_disableFan_imm>(d); }
int enableFan(Device* d) { return manualFan<KXCONT_enableFan_imm>(d); }
int setFanDac(Device* d, double speed) { return manualFan<KXCONT_setFanDac_imm>(d, speed); }

bool isFanTestEnabled(Device* d)
{
    KXCONT* k = controller(d);
    return k == nullptr || KXCONT_isFanTestEnabled(k) != 0;
}

int disableFanTest(Device* d) { return onRecord<KXCONT_disableFanTest>(d); }
int enableFanTest(Device* d) { return onRecord<KXCONT_enableFanTest>(d); }

double getFanDac(Device* d)
{
    KXCONT* k = controller(d);
    return k != nullptr ? KXCONT_getFanDac(k) : -1.0;
}

bool getPinStateRESET(Device* d)
{
    KXCONT* k = controller(d);
    return k == nullptr || KXCONT_getPinStateRESET(k) != 0;
}

bool getPinStatePHSTATUS(Device* d)
{
    KXCONT* k = controller(d);
    return k == nullptr || KXCONT_getPinStatePHSTATUS(k) != 0;
}

double getBootDelay(Device*)
{
    // Preset so that a load which leaves the variable untouched yields a delay of zero.
    double seconds = 0.0;
    device_config_loadBootDelay(&seconds);
    return seconds;
}

int setBootDelay(Device*, double seconds) { return device_config_storeBootDelay(seconds); }

int readFsRegister(Device*, uint32_t reg, uint32_t* value)
{
    // Zeroed so that a read which fails before filling the bytes gives 0 and not stack contents;
    // the value is stored and logged whatever rc says.
    std::uint8_t b[4] = {};
    const int rc = FS_FPGA_readRegister(0, static_cast<std::uint8_t>(reg), 4, b);
    // The lowest byte comes first: 78 56 34 12 gives 0x12345678. Each byte is widened to unsigned
    // before the shift, since a plain byte promotes to int and a set top bit would be shifted into
    // the sign.
    const std::uint32_t v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                            std::uint32_t(b[3]) << 24;
    // A caller that only wants the log output or the return code may pass null.
    if (value != nullptr)
        *value = v;
    printd("kxcont_commons_readFsRegister(): Register %d:\n", static_cast<int>(reg));
    printd("        0x%08X - %u\n", v, v);
    return rc;
}

bool isFsClockInt(Device*)
{
    // Loaded once into a local, so the null test and the call use the same pointer.
    FS_FPGA* fs = fs_fpga_ptr.load();
    return fs != nullptr && FS_FPGA_isClkInt(fs) != 0;
}

bool isFsClockExt(Device*)
{
    FS_FPGA* fs = fs_fpga_ptr.load();
    return fs != nullptr && FS_FPGA_isClkExt(fs) != 0;
}

// The clock setters ask for the registered front as well as the pointer and otherwise answer -200.
// The clock getters need just the pointer and answer false without it.
bool fsFrontRegistered() { return fsBase.registered.load() != 0 && fs_fpga_ptr.load() != nullptr; }

int setFsClockInt(Device*) { return fsFrontRegistered() ? FS_FPGA_setClkInt(fs_fpga_ptr.load()) : EXECUTION_ERROR; }
int setFsClockExt(Device*) { return fsFrontRegistered() ? FS_FPGA_setClkExt(fs_fpga_ptr.load()) : EXECUTION_ERROR; }

// Without the FPGA there is nothing to wait for, so the operation counts as complete at once.
int opc(Device*) { return fs_fpga_ptr.load() != nullptr ? FS_FPGA_IF_awaitIdle() : 0; }

// Strobe, address and nibble fill bits 0-8 without a gap, so the 8-bit word needs no rearranging,
// unlike the 16-bit one.
int setFcp8BitOutput(Device* d, uint32_t word) { return onRecord<KXCONT_setFcp8BitOutput>(d, word); }

// Opens the gap at stage 9 that the word from fcp_word16 does not have. Address 0x81 with data
// 0xFF arrives as 0x1FF02: the low nine bits stay 0x102, the data moves from 0x1FE00 to 0x3FC00,
// and 0x3FD02 goes to the register. Bits above 16 are dropped.
int setFcp16BitOutput(Device* d, uint32_t word)
{
    printd("hi there\n");
    KXCONT* k = controller(d);
    printd("hi there 2\n");
    if (k == nullptr) {
        printd("hi there 3\n");
        return UNDEFINED_HEADER;
    }
    printd("hi there 4\n");
    // Stage 9 is not a line of the 16-bit port: data bits 9-16 sit on 10-17.
    return KXCONT_setFcp16BitOutput(k, (word & 0x1FF) | ((word & 0x1FE00) << 1));
}

}  // namespace

int kxcont_commons_init(void)
{
    kxcont_commons_registerDeviceFunctions();
    return 0;
}

void kxcont_commons_registerDeviceFunctions(void)
{
    Device_enableOutputLed = enableOutputLed;
    Device_disableOutputLed = disableOutputLed;
    Device_disableLedReady = disableLedReady;
    Device_enableLedReady = enableLedReady;
    Device_disableLedRemote = disableLedRemote;
    Device_enableLedRemote = enableLedRemote;
    Device_disableLedError = disableLedError;
    Device_enableLedError = enableLedError;
    Device_isFanEnabled = isFanEnabled;
    Device_disableFan = disableFan;
    Device_enableFan = enableFan;
    Device_isFanTestEnabled = isFanTestEnabled;
    Device_disableFanTest = disableFanTest;
    Device_enableFanTest = enableFanTest;
    Device_setFanDac = setFanDac;
    Device_getFanDac = getFanDac;
    Device_getPinStateRESET = getPinStateRESET;
    Device_getPinStatePHSTATUS = getPinStatePHSTATUS;
    Device_getBootDelay = getBootDelay;
    Device_setBootDelay = setBootDelay;
    // The option is looked at once, at registration. Without it these five slots keep whatever
    // they held, so callers have to test them before use.
    if (device_config_usesOptionFs()) {
        Device_readFsRegister = readFsRegister;
        Device_isFsClockInt = isFsClockInt;
        Device_isFsClockExt = isFsClockExt;
        Device_setFsClockInt = setFsClockInt;
        Device_setFsClockExt = setFsClockExt;
    }
    // Installed with or without the FS option, because opc itself copes with a missing FPGA.
    Device_opc = opc;
    // The word writers installed below send their units through these two slots and not straight
    // to the controller, so replacing a slot also redirects the writers.
    Device_setFcp8BitOutput = setFcp8BitOutput;
    Device_setFcp16BitOutput = setFcp16BitOutput;
    Device_writeFcpTwM8Bit = fcp_common_writeFcpTwM8Bit;
    Device_writeFcpFwM8Bit = fcp_common_writeFcpFwM8Bit;
    Device_writeFcpAwM8Bit = fcp_common_writeFcpAwM8Bit;
    Device_writeFcpTwM16Bit = fcp_common_writeFcpTwM16Bit;
    Device_writeFcpFwM16Bit = fcp_common_writeFcpFwM16Bit;
    Device_writeFcpAwM16Bit = fcp_common_writeFcpAwM16Bit;
}
