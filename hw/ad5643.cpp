/*
 * Writes 14-bit codes to a two-channel DAC and remembers the last code per channel, so that
 * unchanged values need no transfer. Value setters go through cachedWrite, which clamps and
 * compares; other commands go straight to AD5643_write. Suppression works only while a listener
 * callback is set, because that callback marks the codes unknown when the chip may have changed.
 * Both init forms run the same start-up sequence and differ in registration and in the address
 * mark.
 */
#include "hw/ad5643.h"

#include <algorithm>
#include <cstdio>

#include "cont/fs_fpga_spi_modulator.h"
#include "core/kxdebug.h"
#include "hw/ad5643_regs.h"

namespace {

bool validChannel(uint32_t channel) { return channel < AD5643_CHANNELS; }

// Clears the record but keeps the listener node: after an earlier init it is
// linked into the bus driver's chain, and zeroing its next pointer would cut
// off every listener behind it.
void clearRecord(AD5643* chip)
{
    // The old node is read before anything sets it, so the record must already be initialized, for
    // example zeroed, at the first init.
    const kxspi_listener node = chip->listener;
    *chip = AD5643{};
    chip->listener = node;
}

// The braced list runs its calls left to right and all four are sent even if one fails; the first
// nonzero result is returned. Reset has to lead: a cleared record holds code 0, which would pass
// for known, and the reset's invalidation to -1 makes both zero writes go out even when a listener
// is already installed.
int startUp(AD5643* chip)
{
    const int results[] = {AD5643_reset(chip), AD5643_setInternalReferenceSetup(chip, AD5643_INTERNAL_REF_ON),
                           AD5643_setValue(chip, 0, 0), AD5643_setValue(chip, 1, 0)};
    for (int rc : results)
        if (rc != 0)
            return rc;
    return 0;
}

bool suppressing(const AD5643* chip) { return chip->listener.callback != nullptr; }

int cachedWrite(AD5643* chip, uint32_t command, uint32_t channel, uint32_t code, bool always)
{
    // Checked before the channel is used as an index into code.
    if (!validChannel(channel)) {
        AD5643_printErrMsg(chip, "writing value failed for");
        return -200;
    }
    // Signed so that it compares with the -1 marker, which no clamped code can equal. An input of
    // 20000 becomes 16383 and is sent as data 0xFFFC.
    const int32_t c = static_cast<int32_t>(std::min(code, AD5643_CODE_MAX));
    if (!always && suppressing(chip) && chip->code[channel] == c)
        return 0;
    chip->code[channel] = c;
    return AD5643_write(chip, command, channel, static_cast<uint16_t>(c << AD5643_CODE_SHIFT));
}

}  // namespace

int AD5643_init(AD5643* chip, kxspi_address address)
{
    clearRecord(chip);
    kxspi_addSlave(address, "AD5643 DAC");
    // The mark goes only into the stored address; the slave is registered under the plain one.
    chip->address = address | AD5643_ADDR_MARK;
    const int rc = startUp(chip);
    // Callback and user are filled in before the node joins the chain. The chain then points into
    // this record, so the record must stay in place. Registration happens even if start-up failed,
    // and rc still reports that failure.
    chip->listener.callback = AD5643_invalidateCallback;
    chip->listener.user = chip;
    kxspi_addInvalidationListener(&chip->listener);
    return rc;
}

int AD5643_init_unregistered(AD5643* chip, kxspi_address address)
{
    clearRecord(chip);
    // Without a callback nothing would report outside changes, so suppression is off and each
    // valid value write is sent.
    chip->listener.callback = nullptr;
    chip->listener.user = nullptr;
    chip->address = address;
    return startUp(chip);
}

int AD5643_write(AD5643* chip, uint32_t command, uint32_t channel, uint16_t data)
{
    const uint32_t word = AD5643_word(command, channel, data);
    const uint8_t buf[AD5643_BYTES] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                       static_cast<uint8_t>(word >> 16)};
    if (kxspiSend(chip->address, AD5643_BYTES, AD5643_FLAGS, buf) != 0) {
        AD5643_printErrMsg(chip, "writing value failed for");
        return -200;
    }
    return 0;
}

int AD5643_reset(AD5643* chip)
{
    // The reset changes the chip behind the remembered codes, so they are dropped first.
    AD5643_invalidate(chip);
    return AD5643_write(chip, AD5643_CMD_RESET, 0, AD5643_RESET_DATA);
}

int AD5643_setInternalReferenceSetup(AD5643* chip, uint16_t data)
{
    return AD5643_write(chip, AD5643_CMD_INTERNAL_REF, 0, data);
}

int AD5643_setValue(AD5643* chip, uint32_t channel, uint32_t code)
{
    return cachedWrite(chip, AD5643_CMD_WRITE_UPDATE, channel, code, false);
}

int AD5643_writeValue(AD5643* chip, uint32_t channel, uint32_t code)
{
    return cachedWrite(chip, AD5643_CMD_WRITE_INPUT, channel, code, false);
}

int AD5643_setValue_mod(AD5643* chip, uint32_t channel, uint32_t code)
{
    // Sends even when the code matches the remembered one, and still updates the record.
    return cachedWrite(chip, AD5643_CMD_WRITE_UPDATE, channel, code, true);
}

uint32_t AD5643_getValue(const AD5643* chip, uint32_t channel)
{
    // An unknown code (-1) reads as 0xFFFF, outside the 14-bit range; an invalid channel reads as
    // 0.
    return validChannel(channel) ? static_cast<uint32_t>(chip->code[channel]) & 0xFFFFu : 0;
}

void AD5643_invalidate(AD5643* chip)
{
    chip->code[0] = -1;
    chip->code[1] = -1;
}

void AD5643_invalidateCallback(void* chip) { AD5643_invalidate(static_cast<AD5643*>(chip)); }

int AD5643_setOperatingMode(AD5643* chip, uint32_t channel, uint32_t mode)
{
    if (mode > 1 || !validChannel(channel)) {
        AD5643_printErrMsg(chip, "writing mode failed for");
        return -200;
    }
    // The channel is chosen by a bit in the data, not by the word's channel field, which stays 0.
    // Channel 1 in mode 1 gives 0x02 + 0x30 = 0x32.
    const uint16_t data = static_cast<uint16_t>((1u << channel) + (mode == 1 ? AD5643_POWER_DOWN_BITS : 0));
    return AD5643_write(chip, AD5643_CMD_POWER_MODE, 0, data);
}

void AD5643_setCalSet(AD5643* chip, uint32_t channel, int32_t set)
{
    if (validChannel(channel))
        chip->calSet[channel] = set;
}

int32_t AD5643_getCalSet(const AD5643* chip, uint32_t channel)
{
    return validChannel(channel) ? chip->calSet[channel] : 0;
}

int AD5643_setValue_unimod(AD5643* chip, uint32_t channel)
{
    printd("AD5643_setValue_unimod()\n");
    // Adds the mark for records set up by AD5643_init_unregistered, which stores the address
    // without it.
    const kxspi_address address = chip->address | AD5643_ADDR_MARK;
    const uint8_t command = AD5643_commandByte(AD5643_CMD_WRITE_UPDATE, channel);
    // The chip stays selected across both parts, so the command byte (0x19 for channel 1) and the
    // FPGA's data form one transfer. The result is the FPGA's alone.
    kxspiSelectChip(address);
    kxspiSend(address, 1, AD5643_FLAGS, &command);
    const int rc = FS_FPGA_SPI_sendModulatorData(0);
    kxspiDeselectChip();
    return rc;
}

void AD5643_setSpiClock(AD5643* chip, uint32_t index) { chip->address = kxspi_withClock(chip->address, index); }

void AD5643_printInfo(const AD5643* chip)
{
    std::printf("AD5643: %p\n", static_cast<const void*>(chip));
    std::printf("\taddress = %u\n", static_cast<unsigned>(chip->address));
    // An unknown code prints as 0xFFFFFFFF.
    std::printf("\tvalue[0] = 0x%X\n", static_cast<unsigned>(chip->code[0]));
    std::printf("\tvalue[1] = 0x%X\n", static_cast<unsigned>(chip->code[1]));
    std::printf("\n");
}

void AD5643_printErrMsg(const AD5643* chip, const char* action)
{
    std::fprintf(stderr, "ERROR - %s: AD5643\n", action);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\taddress: %u\n", static_cast<unsigned>(chip->address));
}
