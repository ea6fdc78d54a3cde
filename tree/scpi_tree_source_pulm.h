// The pulse-modulation group of [SOURce<n>]: state, source, polarity, count,
// the internal generator with its step-wise forms, video output and bitstream.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_sourcePulmRows();
