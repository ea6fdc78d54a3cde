#include "tree/scpi_tree_diagnostic.h"

#include "device/device_fptrs.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

constexpr scpi_row kDiagnostic[] = {
    // The FS command log; installed only on units with the FS FPGA.
    {"DIAGnostic<n>:FS:LOG", scpi_leaf_bool(&Device_isFsLogEnabled, &Device_enableFsLog, &Device_disableFsLog)},
};

}  // namespace

std::span<const scpi_row> scpi_tree_diagnosticRows() { return kDiagnostic; }
