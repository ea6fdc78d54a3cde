#include "tree/scpi_tree_diagnostic.h"

#include <unistd.h>

#include <cstring>

#include "device/device_fptrs.h"
#include "scpi/scpi_link.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// The test menu reads the console's own terminal: refused at once from any
// other link, or when standard input is no terminal, so no remote command can
// start it or block the executor on its input.
void test(scpi_leafCall& c)
{
    const bool console = c.link != nullptr && std::strcmp(c.link->linkName, "Console") == 0;
    if (!console || isatty(STDIN_FILENO) == 0) {
        *c.status = SCPI_ERR_EXECUTION;
        return;
    }
    if (kx_isInstalled(Device_test))
        *c.status = Device_test(c.device);
}

void pulmResolution(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(Device_getPulmInternalResolution))
        return;
    const kx_time t = Device_getPulmInternalResolution(c.device);
    *c.status = scpi_kx_time2str(&t, c.answer, c.room, c.answerLength);
}

constexpr scpi_row kDiagnostic[] = {
    // The FS command log; installed only on units with the FS FPGA.
    {"DIAGnostic<n>:FS:LOG", scpi_leaf_bool(&Device_isFsLogEnabled, &Device_enableFsLog, &Device_disableFsLog)},
    {"DIAGnostic<n>:TEST", scpi_leaf_custom(test)},
    {"DIAGnostic<n>:MODulation:PULM:PWREsolution", scpi_leaf_custom(pulmResolution)},
};

}  // namespace

std::span<const scpi_row> scpi_tree_diagnosticRows() { return kDiagnostic; }
