/*
 * Reads the sensor over the kxspi bus and keeps the last good temperature in the chip record. Only
 * a zero bus result lets the two received bytes be decoded and stored. The getters drop that
 * result, so after a failed read they return the older value. TC77_init must run first, because
 * the reads take address and board from the record.
 */
#include "hw/tc77.h"

#include <cstdio>

#include "hw/tc77_regs.h"

namespace {

// Called only after a successful read. Bytes 0x80, 0x0C form the word 0x0C80, which is stored as
// 25.0 degC.
void takeReading(TC77* chip, const std::uint8_t* buf)
{
    chip->temperature = TC77_temperature(TC77_rawWord(buf));
}

}  // namespace

int TC77_init(TC77* chip, kxspi_address address, std::uint32_t board)
{
    chip->address = address;
    chip->board = board;
    // The getters return this value until a read succeeds.
    chip->temperature = 0.0f;
    kxspi_addSlave(address, "TC77");
    return TC77_readValue(chip);
}

int TC77_readValue(TC77* chip)
{
    std::uint8_t buf[TC77_READ_BYTES] = {};
    int rc = kxspiRecv(chip->address, chip->board, TC77_READ_BYTES, 0, buf);
    if (rc == 0)
        takeReading(chip, buf);
    return rc;
}

float TC77_getTemperature(TC77* chip)
{
    TC77_readValue(chip);
    return chip->temperature;
}

// Unlike the synchronous read, a failure here is also reported on stderr.
int TC77_readValue_async(TC77* chip)
{
    std::uint8_t buf[TC77_READ_BYTES] = {};
    int rc = kxspiRecv_async(chip->address, chip->board, TC77_READ_BYTES, 0, buf);
    if (rc == 0)
        takeReading(chip, buf);
    else
        TC77_printErrMsg(chip, "reading temperature failed for");
    return rc;
}

float TC77_getTemperature_async(TC77* chip)
{
    TC77_readValue_async(chip);
    return chip->temperature;
}

void TC77_printInfo(const TC77* chip)
{
    std::printf("TC77: %p\n", static_cast<const void*>(chip));
    std::printf("\tboard = %u\n", chip->board);
    std::printf("\taddress = %u\n", chip->address);
    std::printf("\ttemperature = %f\n", static_cast<double>(chip->temperature));
    std::printf("\n");
}

void TC77_printErrMsg(const TC77* chip, const char* action)
{
    std::fprintf(stderr, "ERROR - %s: TC77\n", action);
    std::fprintf(stderr, "\tIC: %p\n", static_cast<const void*>(chip));
    std::fprintf(stderr, "\tboard: %u\n", chip->board);
    std::fprintf(stderr, "\taddress: %u\n", chip->address);
    std::fprintf(stderr, "\n");
}
