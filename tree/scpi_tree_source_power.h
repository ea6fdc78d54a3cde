// The level group of [SOURce<n>]: the fixed level and the sweep's start, stop
// and step, the level mode, the step attenuator and the ALC loop.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_sourcePowerRows();
