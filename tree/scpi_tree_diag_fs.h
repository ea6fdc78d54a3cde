// DIAGnostic<n> commands of the FS FPGA: register read, clock source, ADC
// limits and source stream. They join the DIAGnostic root beside its own table.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_diagFsRows();
