// The frequency, phase and channel-select groups of [SOURce<n>]: the fixed
// frequency and the sweep's centre, span, start, stop and step, the frequency
// and phase modes, the exact frequency, the phase offsets and SELect.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_sourceFrequencyRows();
std::span<const scpi_row> scpi_tree_sourcePhaseRows();
