#include "hw/sspe.h"

#include <algorithm>
#include <cmath>

#include "core/kxdebug.h"
#include "device/device.h"
#include "device/device_global.h"
#include "hw/sspe_regs.h"

namespace {

struct Variant {
    const SSPE_layout& layout;
    const char* name;
};
constexpr Variant V12G{SSPE12G_LAYOUT, "SSPE12G"};
constexpr Variant V20G{SSPE20G_LAYOUT, "SSPE20G"};
constexpr Variant V40G{SSPE40G_LAYOUT, "SSPE40G"};

kx_pow* constantDb(float db)
{
    globalKxPow = db;
    return &globalKxPow;
}

void presetLines(SSPE_MODULE* m, SSPE_bits bits)
{
    for (unsigned k = 0; k < SSPE_MODULE_BITS; k++)
        if ((bits.mask >> k) & 1u)
            SRI_presetBitValue(m->reg, m->firstBit + k, (bits.value >> k) & 1u);
}

int presetSection(const Variant& v, SSPE_MODULE* m, int section, std::uint32_t code)
{
    if (m == nullptr)
        return -241;
    if (&v.layout != &SSPE20G_LAYOUT)
        printd("%s_presetAtt%d(): %d\n", v.name, section, static_cast<int>(code));
    presetLines(m, SSPE_sectionBits(v.layout, section, code));
    return 0;
}

int initDaisyChain(SSPE_MODULE* m, SRI* reg, std::uint32_t firstBit)
{
    if (m == nullptr)
        return -241;
    *m = SSPE_MODULE{};
    m->reg = reg;
    m->firstBit = firstBit;
    return 0;
}

// 12G and 40G: both sections share the request rounded to 0.5 dB, differing by
// at most one code.
int presetPathAndSections(const Variant& v, SSPE_MODULE* m, float db)
{
    if (m == nullptr)
        return -241;
    printd("%s_presetAttenuation(): %f\n", v.name, static_cast<double>(db));
    bool attenuated = db > 0.0f;
    std::uint32_t c1 = 0, c2 = 0;
    float x = 0.0f;
    if (attenuated) {
        printd("%s_presetAttenuation(): attenuated path\n", v.name);
        // Above the module's maximum the codes would overflow their 6 bits.
        x = std::min(static_cast<float>(SSPE_halfSteps(db)) * 0.5f, SSPE_MAX_ATTENUATION_DB);
        c1 = static_cast<std::uint32_t>(std::ceil(x));
        c2 = static_cast<std::uint32_t>(std::floor(x));
    } else {
        printd("%s_presetAttenuation(): through path\n", v.name);
    }
    SRI_presetBitValue(m->reg, m->firstBit + SSPE_BIT_PATH, SSPE_pathLevel(v.layout, attenuated) ? 1 : 0);
    m->attenuation = x;
    presetSection(v, m, 1, c1);
    presetSection(v, m, 2, c2);
    return 0;
}

// 20G: the calibrated code pair of the half-dB step.
int presetFromTable(SSPE_MODULE* m, float db)
{
    if (m == nullptr)
        return -241;
    // Negative requests and requests above 63 dB stay inside the table.
    long i = std::clamp<long>(SSPE_halfSteps(db), 0, SSPE20G_PELUT_ENTRIES - 1);
    const SSPE20G_codes& codes = PELUT[static_cast<std::size_t>(i)];
    m->attenuation = static_cast<float>(codes.att1 + codes.att2) * 0.5f;
    presetSection(V20G, m, 1, codes.att1);
    presetSection(V20G, m, 2, codes.att2);
    printd("SSPE20G att1(): %i    att2(): %i\n", static_cast<int>(codes.att1), static_cast<int>(codes.att2));
    return 0;
}

int preset(const Variant& v, SSPE_MODULE* m, float db)
{
    return &v.layout == &SSPE20G_LAYOUT ? presetFromTable(m, db) : presetPathAndSections(v, m, db);
}

int set(const Variant& v, SSPE_MODULE* m, float db)
{
    if (m == nullptr)
        return -241;
    printd("%s_setAttenuation(): %f\n", v.name, static_cast<double>(db));
    int rc = preset(v, m, db);
    SRI_applyPreset(m->reg);
    Device_ioupdate();
    return rc;
}

int initStandalone(const Variant& v, SSPE_MODULE* m, kxspi_address address)
{
    if (m == nullptr)
        return -241;
    initDaisyChain(m, &m->own, 0);
    SRI_init(&m->own, address, v.layout.initialBytes.data(), SSPE_OWN_REGISTER_BYTES);
    set(v, m, 0.0f);
    return 0;
}

kx_pow* attenuationOf(SSPE_MODULE* m) { return m == nullptr ? constantDb(0.0f) : &m->attenuation; }

const Variant* variantOf(const SSPE* sspe)
{
    switch (sspe->type) {
    case SSPE_TYPE_12G: return &V12G;
    case SSPE_TYPE_20G: return &V20G;
    case SSPE_TYPE_40G: return &V40G;
    default: return nullptr;
    }
}

int initStandaloneAs(SSPE* sspe, std::uint32_t type, const Variant& v, kxspi_address address)
{
    if (sspe == nullptr)
        return -241;
    sspe->type = type;
    return initStandalone(v, &sspe->module, address);
}

int initDaisyChainAs(SSPE* sspe, std::uint32_t type, SRI* reg, std::uint32_t firstBit)
{
    if (sspe == nullptr)
        return -241;
    sspe->type = type;
    return initDaisyChain(&sspe->module, reg, firstBit);
}

}  // namespace

int SSPE_init_standalone_SSPE12G(SSPE* sspe, kxspi_address address)
{
    return initStandaloneAs(sspe, SSPE_TYPE_12G, V12G, address);
}

int SSPE_init_standalone_SSPE20G(SSPE* sspe, kxspi_address address, std::uint32_t)
{
    return initStandaloneAs(sspe, SSPE_TYPE_20G, V20G, address);
}

int SSPE_init_standalone_SSPE40G(SSPE* sspe, kxspi_address address)
{
    return initStandaloneAs(sspe, SSPE_TYPE_40G, V40G, address);
}

int SSPE_init_daisyChain_SSPE12G(SSPE* sspe, SRI* reg, std::uint32_t firstBit)
{
    return initDaisyChainAs(sspe, SSPE_TYPE_12G, reg, firstBit);
}

int SSPE_init_daisyChain_SSPE20G(SSPE* sspe, SRI* reg, std::uint32_t firstBit)
{
    return initDaisyChainAs(sspe, SSPE_TYPE_20G, reg, firstBit);
}

int SSPE_init_daisyChain_SSPE40G(SSPE* sspe, SRI* reg, std::uint32_t firstBit)
{
    return initDaisyChainAs(sspe, SSPE_TYPE_40G, reg, firstBit);
}

int SSPE_setAttenuation(SSPE* sspe, float db)
{
    const Variant* v = sspe == nullptr ? nullptr : variantOf(sspe);
    return v == nullptr ? -241 : set(*v, &sspe->module, db);
}

int SSPE_presetAttenuation(SSPE* sspe, float db)
{
    const Variant* v = sspe == nullptr ? nullptr : variantOf(sspe);
    return v == nullptr ? -241 : preset(*v, &sspe->module, db);
}

kx_pow* SSPE_getAttenuation(SSPE* sspe) { return attenuationOf(sspe == nullptr ? nullptr : &sspe->module); }
kx_pow* SSPE_getMinimumAttenuation(SSPE*) { return constantDb(SSPE_MIN_ATTENUATION_DB); }
kx_pow* SSPE_getMaximumAttenuation(SSPE* sspe)
{
    return constantDb(sspe == nullptr ? 0.0f : SSPE_MAX_ATTENUATION_DB);
}

int SSPE12G_init_daisyChain(SSPE12G* m, SRI* reg, std::uint32_t firstBit) { return initDaisyChain(m, reg, firstBit); }
int SSPE12G_init_standalone(SSPE12G* m, kxspi_address address) { return initStandalone(V12G, m, address); }
int SSPE12G_presetAttenuation(SSPE12G* m, float db) { return preset(V12G, m, db); }
int SSPE12G_setAttenuation(SSPE12G* m, float db) { return set(V12G, m, db); }
int SSPE12G_presetAtt1(SSPE12G* m, std::uint32_t code) { return presetSection(V12G, m, 1, code); }
int SSPE12G_presetAtt2(SSPE12G* m, std::uint32_t code) { return presetSection(V12G, m, 2, code); }
kx_pow* SSPE12G_getAttenuation(SSPE12G* m) { return attenuationOf(m); }
kx_pow* SSPE12G_getMinimumAttenuation(SSPE12G*) { return constantDb(SSPE_MIN_ATTENUATION_DB); }
kx_pow* SSPE12G_getMaximumAttenuation(SSPE12G* m) { return constantDb(m == nullptr ? 0.0f : SSPE_MAX_ATTENUATION_DB); }

int SSPE20G_init_daisyChain(SSPE20G* m, SRI* reg, std::uint32_t firstBit) { return initDaisyChain(m, reg, firstBit); }
int SSPE20G_init_standalone(SSPE20G* m, kxspi_address address) { return initStandalone(V20G, m, address); }
int SSPE20G_presetAttenuation(SSPE20G* m, float db) { return preset(V20G, m, db); }
int SSPE20G_setAttenuation(SSPE20G* m, float db) { return set(V20G, m, db); }
int SSPE20G_presetAtt1(SSPE20G* m, std::uint32_t code) { return presetSection(V20G, m, 1, code); }
int SSPE20G_presetAtt2(SSPE20G* m, std::uint32_t code) { return presetSection(V20G, m, 2, code); }
kx_pow* SSPE20G_getAttenuation(SSPE20G* m) { return attenuationOf(m); }
kx_pow* SSPE20G_getMinimumAttenuation(SSPE20G*) { return constantDb(SSPE_MIN_ATTENUATION_DB); }
kx_pow* SSPE20G_getMaximumAttenuation(SSPE20G* m) { return constantDb(m == nullptr ? 0.0f : SSPE_MAX_ATTENUATION_DB); }

int SSPE40G_init_daisyChain(SSPE40G* m, SRI* reg, std::uint32_t firstBit) { return initDaisyChain(m, reg, firstBit); }
int SSPE40G_init_standalone(SSPE40G* m, kxspi_address address) { return initStandalone(V40G, m, address); }
int SSPE40G_presetAttenuation(SSPE40G* m, float db) { return preset(V40G, m, db); }
int SSPE40G_setAttenuation(SSPE40G* m, float db) { return set(V40G, m, db); }
int SSPE40G_presetAtt1(SSPE40G* m, std::uint32_t code) { return presetSection(V40G, m, 1, code); }
int SSPE40G_presetAtt2(SSPE40G* m, std::uint32_t code) { return presetSection(V40G, m, 2, code); }
kx_pow* SSPE40G_getAttenuation(SSPE40G* m) { return attenuationOf(m); }
kx_pow* SSPE40G_getMinimumAttenuation(SSPE40G*) { return constantDb(SSPE_MIN_ATTENUATION_DB); }
kx_pow* SSPE40G_getMaximumAttenuation(SSPE40G* m) { return constantDb(m == nullptr ? 0.0f : SSPE_MAX_ATTENUATION_DB); }
