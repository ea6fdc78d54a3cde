// The sweep, list, chirp and flatness-correction groups of [SOURce<n>]: the
// step sweep's timing, count and direction, the point list's columns and
// settings, the chirp, and the user flatness table.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_sourceSweepRows();
