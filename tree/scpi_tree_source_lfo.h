// The LF-output group of [SOURce<n>]: the function output's state and source,
// the LF generator's frequency, amplitude and waveform, the user DAC.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_sourceLfoRows();
