#include "device/device_calibration.h"

#include <memory>

#include "cal/calibration.h"
#include "cal/csvtables.h"
#include "core/kxdebug.h"
#include "device/device.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_codes.h"

namespace {

constexpr int BAND_LIMITS = 100;
constexpr kx_freq IF_PATH_LIMIT{10'000'000, 0};

// What the load takes from a file: a table the reader accepts and the
// validation keeps. 0, or -200 (the table then is the one-point table).
int readTable(Calibration* cal, const char* path)
{
    const int readStatus = Csvtables_Csv2Cal(cal, path, 0);
    const int valid = Calibration_validate(cal);
    return readStatus != 0 || valid != 0 ? SCPI_ERR_EXECUTION : 0;
}

}  // namespace

Calibration* deviceCalibration_get(Device* device)
{
    return &device->calibration;
}

int deviceCalibration_load(Device* device)
{
    Calibration* inUse = &device->calibration;
    // About 420 KB: the scratch table lives on the heap.
    auto scratch = std::make_unique<Calibration>();
    Calibration* cal = scratch.get();

    int result = readTable(cal, DEVICE_CALIBRATION_FILE);
    if (result != 0) {
        printd("Failed to load calibration data! ");
    } else {
        kx_freq limits[BAND_LIMITS] = {IF_PATH_LIMIT};
        Calibration_forceAlcBands(cal, limits, 1);
        // Until the output board's band query is installed every point keeps the
        // band start the validation gave it.
        if (kx_isInstalled(Device_getAlcFrequencyBands)) {
            int32_t count = 0;
            result = Device_getAlcFrequencyBands(device, limits, BAND_LIMITS, &count);
            if (result == 0)
                Calibration_defineBands(cal, limits, count < 0 ? 0 : (count > BAND_LIMITS ? BAND_LIMITS : count));
            else
                printd("loadCalibrationData() error: getAlcFrequencyBands() failed\n");
        }
        *inUse = *cal;
    }
    printd("Current calibration: %d p x %d f\n", inUse->powerCount, inUse->pointCount);
    Csvtables_Cal2Csv(inUse, DEVICE_CALIBRATION_CHECK_FILE, 0);
    return result;
}

int deviceCalibration_check(const char* path)
{
    auto scratch = std::make_unique<Calibration>();
    return readTable(scratch.get(), path);
}
