// Shared by the synthesizer board's source files: an immediate change of one
// shift-register bit, written at once and, on 1D, applied by an I/O update.
#pragma once

#include "hw/tivar6010_dds.h"

inline void tivar6010_dds_srWrite(TIVAR6010_DDS* dds, unsigned bit, bool value)
{
    if (value)
        SRI_setBit(dds->sri, bit);
    else
        SRI_clearBit(dds->sri, bit);
    TIVAR6010_DDS_syncIoupdate(dds);
}
