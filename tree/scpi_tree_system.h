// Rows of the roots of the second part: STATus, SYSTem, UNIT, ABORt, INIT, TEST,
// TRIGger and THIS. One table per root, so that the parser keeps the roots in
// its own order.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_statusRows();
std::span<const scpi_row> scpi_tree_systemRows();
std::span<const scpi_row> scpi_tree_unitRows();
std::span<const scpi_row> scpi_tree_abortRows();
std::span<const scpi_row> scpi_tree_initRows();
std::span<const scpi_row> scpi_tree_testRows();
std::span<const scpi_row> scpi_tree_triggerRows();
std::span<const scpi_row> scpi_tree_thisRows();

// The program SYSTem:RESTart:FW stops and starts again 5 s later.
inline constexpr const char* SCPI_FIRMWARE_PROGRAM = "MORV_PREALG4";
