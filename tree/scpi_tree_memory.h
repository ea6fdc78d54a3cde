// The MEMory<n> root: list and flatness files as block data, the user memory,
// and the raw RAM areas. Its table joins the first part of the roots.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_memoryRows();
