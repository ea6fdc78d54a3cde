// The phase-modulation group of [SOURce<n>]: state, source, deviation,
// sensitivity, internal rate and waveform.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_sourcePmRows();
