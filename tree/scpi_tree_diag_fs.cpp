/*
 * Reads registers and sets clock source, ADC limits and source stream of the FS FPGA under
 * DIAGnostic<n>. The custom leaves parse their parameters step by step and touch the hardware only
 * while the status is still 0. Register and clock go through installable device operations, limits
 * and stream straight to the FPGA interface.
 */
#include "tree/scpi_tree_diag_fs.h"

#include <cstdint>

#include "cont/fs_fpga_if.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_stringconv.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// FS:REGister? <register>: a failed read is an error, never a number.
void fsRegister(scpi_leafCall& c)
{
    // A command form or a missing read operation leaves the status as the caller set it.
    if (c.state != SCPI_MATCH_QUERY || !kx_isInstalled(Device_readFsRegister))
        return;
    char* p = nullptr;
    *c.status = _scpi_getParameters(c.params, 1, &p);
    if (*c.status != 0)
        return;
    uint32_t reg = 0;
    *c.status = scpi_str2uint(p, &reg);
    if (*c.status != 0)
        return;
    uint32_t value = 0;
    *c.status = Device_readFsRegister(c.device, reg, &value);
    if (*c.status == 0)
        *c.status = scpi_tree_answerf(c, "%u", static_cast<unsigned>(value));
}

// FPGA:ADCLimits <upper>,<lower>: each cut to 16 bits.
void adcLimits(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    char* upperText = nullptr;
    char* lowerText = nullptr;
    *c.status = _scpi_getParameters(c.params, 2, &upperText, &lowerText);
    if (*c.status != 0)
        return;
    uint32_t upper = 0;
    uint32_t lower = 0;
    *c.status = scpi_str2uint(upperText, &upper);
    if (*c.status == 0)
        *c.status = scpi_str2uint(lowerText, &lower);
    // The cut drops the upper bits and does not clamp: 70000 becomes 4464. Both numbers must have
    // been converted before either limit is set.
    if (*c.status == 0)
        *c.status = FS_FPGA_IF_setAdcLimits(upper & 0xFFFFu, lower & 0xFFFFu);
}

// FS:SSTReam <n>
void sourceStream(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    char* p = nullptr;
    *c.status = _scpi_getParameters(c.params, 1, &p);
    if (*c.status != 0)
        return;
    int32_t value = 0;
    *c.status = scpi_str2int(p, &value);
    if (*c.status == 0)
        *c.status = FS_FPGA_IF_IMM_selectSourceStream(value);
}

// Each word is paired with the operation that selects it and the one that tells whether it is
// selected; the last text is the short form.
constexpr scpi_enumMember kFsClock[] = {
    {"INTernal", &Device_setFsClockInt, &Device_isFsClockInt, "INT"},
    {"EXTernal", &Device_setFsClockExt, &Device_isFsClockExt, "EXT"},
};

constexpr scpi_row kDiagFs[] = {
    {"DIAGnostic<n>:FS:REGister", scpi_leaf_custom(fsRegister)},
    {"DIAGnostic<n>:FS:CLKS", scpi_leaf_enum(kFsClock, SCPI_ENUM_REJECTING)},
    {"DIAGnostic<n>:FPGA:ADCLimits", scpi_leaf_custom(adcLimits)},
    {"DIAGnostic<n>:FS:SSTReam", scpi_leaf_custom(sourceStream)},
};

}  // namespace

std::span<const scpi_row> scpi_tree_diagFsRows() { return kDiagFs; }
