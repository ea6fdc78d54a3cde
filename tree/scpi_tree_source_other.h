// The remaining groups of [SOURce<n>]: baseband (arbitrary waveform, AWGN,
// digital modulation), I/Q, analog inputs, multi-function ports, DME, the fast
// control port, FSK, local oscillators, noise, supply outputs and tuning
// voltages. The hardware of these groups is not on the units this firmware
// runs, so nearly every leaf answers "Undefined header"; a few still work: the
// BB:AVIO and BB:GENeral aliases, I/Q source BB, the two block sends, and the
// list and block leaves whose operations run their defaults.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_sourceOtherRows();

// Paths of the two files the group sends.
inline constexpr const char* SCPI_IQMEM_FILE = "/media/ram/iqmem.qi";
inline constexpr const char* SCPI_FCP_DIAG_FILE = "/media/ram/fcp_diag.txt";
