// The installed-options text of *OPT?.
#include <cstdio>
#include <cstring>

#include "core/kxstuff.h"
#include "device/device_config.h"

namespace {

struct OptionItem {
    int (*test)(void);
    const char* item;
};

// In the order of the tests; the items are sorted afterwards.
constexpr OptionItem optionItems[] = {
    {device_config_usesBattery, ",B3"},
    {device_config_usesPE1, ",PE"},
    {device_config_usesPE3, ",PE"},
    {device_config_usesPE2, ",PE2"},
    {device_config_usesPE4, ",PE3"},
    {device_config_usesPE5, ",PE3"},
    {device_config_usesIlsVorModulation, ",AVIO"},
    {device_config_usesGPIB, ",GPIB"},
    {device_config_usesOptionFs, ",FS"},
    {device_config_usesFpTpStm, ",TP"},
    {device_config_usesWidebandFM, ",WFM"},
    {device_config_usesTivarx010_Option8khz, ",8K"},
};

}  // namespace

// Builds and sorts the list in a local array, so the caller's buffer receives either the complete
// text or, if it is too small, an empty string with -321.
int device_config_getOptionsString(char* buffer, std::size_t size)
{
    if (buffer == nullptr || size == 0)
        return -321;
    // Each item brings its own leading comma, so items are simply appended: battery and GPIB alone
    // give "0,B3,GPIB".
    char text[DEVICE_CONFIG_OPTIONS_SIZE + 1] = "0";  // one more for the sort's separator
    std::size_t len = 1;
    for (const OptionItem& option : optionItems) {
        if (!option.test())
            continue;
        std::size_t n = std::strlen(option.item);
        // Counts the terminator and keeps one further byte free for the sort.
        if (len + n + 1 >= sizeof text)
            return -321;
        // Copying n + 1 bytes moves the terminator along, so the text is complete after each item.
        std::memcpy(text + len, option.item, n + 1);
        len += n;
    }
    int result = sortCsvLine(text, ',');
    if (len + 1 > size) {
        buffer[0] = '\0';
        return -321;
    }
    std::memcpy(buffer, text, len + 1);
    return result;
}
