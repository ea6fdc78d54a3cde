// Rows of the IEEE 488.2 common commands (*CLS ... *WAI), of the DISPlay and
// OUTPut<n> roots and of the old-style service words ("alcadc/" ... "EXIT").
// One table per root group, so that the parser keeps the roots in its order.
#pragma once

#include <span>

#include "hw/kxspi.h"  // kxspiReset before every device reset
#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_commonRows();
std::span<const scpi_row> scpi_tree_displayRows();
std::span<const scpi_row> scpi_tree_outputRows();
std::span<const scpi_row> scpi_tree_oldStyleRows();

// How "EXIT" ends the process: the orderly exit path with status 0. Tests put
// a recorder here so that the word can run inside a test process.
extern void (*scpi_tree_exitProcess)(int status);

