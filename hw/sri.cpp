#include "hw/sri.h"

#include <cstdio>
#include <cstring>

#include "core/kxdebug.h"

namespace {

constexpr uint32_t SRI_MAX_BIT = SRI_MAX_BYTES * 8 - 1;

int initRecord(SRI* sri, kxspi_address address, const uint8_t* initial, uint32_t count, bool doRegister)
{
    std::memset(sri, 0, sizeof *sri);
    if (doRegister)
        kxspi_addSlave(address, "ShiftRegisterIn");
    sri->address = address;
    if (count > SRI_MAX_BYTES) {
        // The messages say bits; they count bytes.
        std::printf("SRI_init() error: can not handle more than %d bits (%d requested)\n",
                    static_cast<int>(SRI_MAX_BYTES), static_cast<int>(count));
        std::printf("SRI_init() error: will handle lower %d bits only and ignore others\n",
                    static_cast<int>(SRI_MAX_BYTES));
        count = SRI_MAX_BYTES;
    }
    sri->count = count;
    if (initial != nullptr && count > 0)
        std::memcpy(sri->shadow, initial, count);
    return SRI_writeValue(sri);
}

}  // namespace

int SRI_init(SRI* sri, kxspi_address address, const uint8_t* initial, uint32_t count)
{
    return initRecord(sri, address, initial, count, true);
}

int SRI_init_unregistered(SRI* sri, kxspi_address address, const uint8_t* initial, uint32_t count)
{
    return initRecord(sri, address, initial, count, false);
}

void SRI_setSpiClock(SRI* sri, uint32_t index)
{
    sri->address = (sri->address & ~(7u << 18)) | ((index & 7u) << 18);
}

void SRI_presetSetBit(SRI* sri, uint32_t bit)
{
    if (bit <= SRI_MAX_BIT)
        sri->shadow[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
}

void SRI_presetClearBit(SRI* sri, uint32_t bit)
{
    if (bit <= SRI_MAX_BIT)
        sri->shadow[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
}

void SRI_presetBitValue(SRI* sri, uint32_t bit, int value)
{
    if (value != 0)
        SRI_presetSetBit(sri, bit);
    else
        SRI_presetClearBit(sri, bit);
}

int SRI_getBit(const SRI* sri, uint32_t bit)
{
    if (bit > SRI_MAX_BIT)
        return 0;
    return (sri->shadow[bit / 8] >> (bit % 8)) & 1;
}

int SRI_setBit(SRI* sri, uint32_t bit)
{
    SRI_presetSetBit(sri, bit);
    return SRI_writeValue(sri);
}

int SRI_clearBit(SRI* sri, uint32_t bit)
{
    SRI_presetClearBit(sri, bit);
    return SRI_writeValue(sri);
}

void SRI_presetChangeByte(SRI* sri, uint32_t index, uint8_t mask, uint8_t value)
{
    if (index < sri->count)
        sri->shadow[index] = static_cast<uint8_t>((sri->shadow[index] & ~mask) | (value & mask));
}

int SRI_changeByte(SRI* sri, uint32_t index, uint8_t mask, uint8_t value)
{
    if (index >= sri->count)
        return 0;
    SRI_presetChangeByte(sri, index, mask, value);
    return SRI_writeValue(sri);
}

void SRI_presetValue(SRI* sri, uint64_t value)
{
    for (unsigned i = 0; i < 8; ++i)
        sri->shadow[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t SRI_getValue(const SRI* sri)
{
    uint64_t value = 0;
    for (unsigned i = 0; i < 8; ++i)
        value |= static_cast<uint64_t>(sri->shadow[i]) << (8 * i);
    return value;
}

int SRI_setValue(SRI* sri, uint64_t value)
{
    SRI_presetValue(sri, value);
    return SRI_writeValue(sri);
}

void SRI_presetAll(SRI* sri, const uint8_t* bytes, uint32_t m)
{
    if (bytes == nullptr) {
        std::memset(sri->shadow, 0, sri->count);
        return;
    }
    std::memcpy(sri->shadow, bytes, m < sri->count ? m : sri->count);
}

int SRI_writeValue(SRI* sri)
{
    uint8_t buffer[SRI_MAX_BYTES];
    std::memcpy(buffer, sri->shadow, sri->count);
    if (kxspiSend(sri->address, sri->count, 0, buffer) != 0) {
        printd("SRI_writeValue(): error\n");
        SRI_printErrMsg(sri, "writing value failed for");
        printd("SRI_writeValue(): error done\n");
        return -200;
    }
    return 0;
}

int SRI_applyPreset(SRI* sri) { return SRI_writeValue(sri); }

void SRI_writeValue_async(SRI* sri)
{
    if (kxspiSend_async(sri->address, sri->count, 0, sri->shadow) != 0) {
        printd("SRI_writeValue_async(): error\n");
        SRI_printErrMsg(sri, "writing value failed for");
        printd("SRI_writeValue_async(): error done\n");
    }
}

void SRI_applyPreset_async(SRI* sri) { SRI_writeValue_async(sri); }

void SRI_printInfo(const SRI* sri)
{
    std::printf("Shift Register: %p\n", static_cast<const void*>(sri));
    std::printf("\taddress = %u\n", sri->address);
    std::printf("\tbytes = %u\n", sri->count);
    std::printf("\tvalue = 0X|");
    for (uint32_t i = sri->count; i-- > 0;)
        std::printf("%X|", sri->shadow[i]);
    std::printf("\n\n");
}

void SRI_printErrMsg(const SRI* sri, const char* message)
{
    printd("SRI_printErrMsg()\n");
    printd("ERROR - %s: Shift Register\n", message);
    printd("\tIC: %p\n", static_cast<const void*>(sri));
    printd("\taddress: %u\n", sri->address);
    printd("SRI_printErrMsg() done\n");
}
