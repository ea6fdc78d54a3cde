/*
 * Keeps the attenuation code in the HMC624 struct and sends its complement as one byte over SPI
 * when it changes. An init function must run first, because HMC624_writeValue takes address and
 * flags from the struct. The setters store the code before sending, so HMC624_getAttenuation
 * reports the last requested code, even if the send failed.
 */
#include "hw/hmc624.h"

#include <algorithm>
#include <cstdio>

#include "hw/hmc624_regs.h"

namespace {

// Both init variants differ just in registry name and flags; code 0 is sent at once, so an earlier
// setting does not stay.
void initWith(HMC624* chip, kxspi_address address, const char* name, uint32_t flags)
{
    chip->address = address;
    kxspi_addSlave(address, name);
    chip->flags = flags;
    chip->code = 0;
    HMC624_writeValue(chip);
}

}  // namespace

void HMC624_init(HMC624* chip, kxspi_address address) { initWith(chip, address, "HMC624", HMC624_FLAGS_NORMAL); }

void HMC624_initInvertedLE(HMC624* chip, kxspi_address address)
{
    initWith(chip, address, "HMC624 inv LE", HMC624_FLAGS_INV_LE);
}

void HMC624_setAttenuation(HMC624* chip, uint32_t code)
{
    // The clamp comes before the 8-bit cast, so 256 gives 63 and not 0.
    chip->code = static_cast<uint8_t>(std::min<uint32_t>(code, HMC624_CODE_MAX));
    HMC624_writeValue(chip);
}

void HMC624_increaseAttenuation(HMC624* chip)
{
    if (chip->code < HMC624_CODE_MAX) {
        ++chip->code;
        HMC624_writeValue(chip);
    }
}

void HMC624_decreaseAttenuation(HMC624* chip)
{
    if (chip->code > 0) {
        --chip->code;
        HMC624_writeValue(chip);
    }
}

uint8_t HMC624_getAttenuation(const HMC624* chip) { return chip->code; }
uint8_t HMC624_getAttenuationMax(const HMC624*) { return HMC624_CODE_MAX; }

int HMC624_writeValue(HMC624* chip)
{
    // The complement exists just on the wire: code 0 goes out as 0xFF, code 63 as 0xC0.
    const uint8_t byte = HMC624_wireByte(chip->code);
    if (kxspiSend(chip->address, HMC624_BYTES, chip->flags, &byte) != 0) {
        HMC624_printErrMsg(chip, "writing value failed for");
        return -200;
    }
    return 0;
}

void HMC624_setSpiClock(HMC624* chip, uint32_t index) { chip->address = kxspi_withClock(chip->address, index); }

void HMC624_printInfo(const HMC624* chip)
{
    std::printf("HMC624: %p\n", static_cast<const void*>(chip));
    std::printf("\taddress = %u\n", static_cast<unsigned>(chip->address));
    std::printf("\tvalue = 0x%X ( x 0.5dB)\n", static_cast<unsigned>(chip->code));
    std::printf("\n");
}

void HMC624_printErrMsg(const HMC624* chip, const char* action)
{
    std::fprintf(stderr, "ERROR - %s: HMC624\n", action);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\taddress: %u\n", static_cast<unsigned>(chip->address));
}
