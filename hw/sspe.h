// SSPE step-attenuator modules (12G, 20G, 40G): 0 to 63 dB in 0.5 dB steps over
// 13 shift-register bits, either in the module's own 2-byte register
// (standalone) or inside another board's register (daisy chain). SSPE is the
// variant-neutral front that dispatches on the type. Presets change only the
// register's shadow; set operations also write it and issue an I/O update.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"
#include "hw/kxspi.h"
#include "hw/sri.h"

// Variant state; the same layout for all three variants.
struct SSPE_MODULE {
    SRI* reg;                 // the register holding the module's bits
    SRI own;                  // standalone register
    std::uint32_t firstBit;   // module bit 0 within reg
    float attenuation;        // dB, as realised
};
using SSPE12G = SSPE_MODULE;
using SSPE20G = SSPE_MODULE;
using SSPE40G = SSPE_MODULE;

struct SSPE {
    std::uint32_t type;   // SSPE_TYPE_12G, SSPE_TYPE_20G, SSPE_TYPE_40G
    SSPE_MODULE module;
};

// Front. Null records give -241; getters then give 0 dB.
int SSPE_init_standalone_SSPE12G(SSPE* sspe, kxspi_address address);
int SSPE_init_standalone_SSPE20G(SSPE* sspe, kxspi_address address, std::uint32_t extra);
int SSPE_init_standalone_SSPE40G(SSPE* sspe, kxspi_address address);
int SSPE_init_daisyChain_SSPE12G(SSPE* sspe, SRI* reg, std::uint32_t firstBit);
int SSPE_init_daisyChain_SSPE20G(SSPE* sspe, SRI* reg, std::uint32_t firstBit);
int SSPE_init_daisyChain_SSPE40G(SSPE* sspe, SRI* reg, std::uint32_t firstBit);
int SSPE_setAttenuation(SSPE* sspe, float db);
int SSPE_presetAttenuation(SSPE* sspe, float db);
kx_pow* SSPE_getAttenuation(SSPE* sspe);
kx_pow* SSPE_getMinimumAttenuation(SSPE* sspe);
kx_pow* SSPE_getMaximumAttenuation(SSPE* sspe);

// Variants.
int SSPE12G_init_daisyChain(SSPE12G* m, SRI* reg, std::uint32_t firstBit);
int SSPE12G_init_standalone(SSPE12G* m, kxspi_address address);
int SSPE12G_presetAttenuation(SSPE12G* m, float db);
int SSPE12G_setAttenuation(SSPE12G* m, float db);
int SSPE12G_presetAtt1(SSPE12G* m, std::uint32_t code);
int SSPE12G_presetAtt2(SSPE12G* m, std::uint32_t code);
kx_pow* SSPE12G_getAttenuation(SSPE12G* m);
kx_pow* SSPE12G_getMinimumAttenuation(SSPE12G* m);
kx_pow* SSPE12G_getMaximumAttenuation(SSPE12G* m);

int SSPE20G_init_daisyChain(SSPE20G* m, SRI* reg, std::uint32_t firstBit);
int SSPE20G_init_standalone(SSPE20G* m, kxspi_address address);
int SSPE20G_presetAttenuation(SSPE20G* m, float db);
int SSPE20G_setAttenuation(SSPE20G* m, float db);
int SSPE20G_presetAtt1(SSPE20G* m, std::uint32_t code);
int SSPE20G_presetAtt2(SSPE20G* m, std::uint32_t code);
kx_pow* SSPE20G_getAttenuation(SSPE20G* m);
kx_pow* SSPE20G_getMinimumAttenuation(SSPE20G* m);
kx_pow* SSPE20G_getMaximumAttenuation(SSPE20G* m);

int SSPE40G_init_daisyChain(SSPE40G* m, SRI* reg, std::uint32_t firstBit);
int SSPE40G_init_standalone(SSPE40G* m, kxspi_address address);
int SSPE40G_presetAttenuation(SSPE40G* m, float db);
int SSPE40G_setAttenuation(SSPE40G* m, float db);
int SSPE40G_presetAtt1(SSPE40G* m, std::uint32_t code);
int SSPE40G_presetAtt2(SSPE40G* m, std::uint32_t code);
kx_pow* SSPE40G_getAttenuation(SSPE40G* m);
kx_pow* SSPE40G_getMinimumAttenuation(SSPE40G* m);
kx_pow* SSPE40G_getMaximumAttenuation(SSPE40G* m);
