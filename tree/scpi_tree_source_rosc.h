// The reference-oscillator group of [SOURce<n>]: the reference source, the
// external reference frequency, the internal oscillator's tuning and the
// reference output.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_sourceRoscRows();
