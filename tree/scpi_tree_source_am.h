// The amplitude-modulation group of [SOURce<n>]: depth, state, source,
// sensitivity, the internal rate and waveform of the LF generator, high-pass.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_sourceAmRows();
