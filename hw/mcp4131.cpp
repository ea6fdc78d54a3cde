#include "hw/mcp4131.h"

#include <cstdio>

#include "hw/mcp4131_regs.h"

int MCP4131_init(MCP4131* chip, kxspi_address address)
{
    *chip = MCP4131{};
    chip->address = address;
    kxspi_addSlave(address, "MCP4131");
    chip->wiper = MCP4131_WIPER_INIT;
    return 0;
}

void MCP4131_presetWiper(MCP4131* chip, std::uint32_t wiper) { chip->wiper = wiper; }

std::uint32_t MCP4131_getWiper(const MCP4131* chip) { return chip->wiper; }

void MCP4131_presetWiperRatio(MCP4131* chip, double ratio) { chip->wiper = MCP4131_wiperFromRatio(ratio); }

double MCP4131_getWiperRatio(const MCP4131* chip) { return chip->wiper / static_cast<double>(MCP4131_WIPER_MAX); }

int MCP4131_sendPreset(MCP4131* chip)
{
    auto image = MCP4131_writeWiperImage(chip->wiper);
    if (kxspiSend(chip->address, image.size(), 0, image.data()) != 0) {
        MCP4131_printErrMsg(chip, "writing wiper failed for");
        return -200;
    }
    return 0;
}

int MCP4131_sendPreset_imm(MCP4131* chip)
{
    auto image = MCP4131_writeWiperImage(chip->wiper);
    if (kxspiSend_async(chip->address, image.size(), 0, image.data()) != 0) {
        MCP4131_printErrMsg(chip, "writing wiper failed for");
        return -200;
    }
    return 0;
}

int MCP4131_setWiper(MCP4131* chip, std::uint32_t wiper)
{
    MCP4131_presetWiper(chip, wiper);
    return MCP4131_sendPreset(chip);
}

int MCP4131_setWiperRatio(MCP4131* chip, double ratio)
{
    MCP4131_presetWiperRatio(chip, ratio);
    return MCP4131_sendPreset(chip);
}

int MCP4131_setWiperRatio_imm(MCP4131* chip, double ratio)
{
    MCP4131_presetWiperRatio(chip, ratio);
    return MCP4131_sendPreset_imm(chip);
}

void MCP4131_printErrMsg(const MCP4131* chip, const char* action)
{
    std::fprintf(stderr, "ERROR - %s: MCP4131\n", action);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\taddress: %u\n", chip->address);
}
