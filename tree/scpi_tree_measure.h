// Rows of the CALCulate, CONFigure, MEASure and SENSe roots: the phase-noise,
// spectrum and VCO measurement commands of other models of the family. Their
// operations are Automeasure_ slots and a few analyser slots that this firmware
// does not install, so most leaves answer -113; the rest either report their
// function as missing, call their operations without test (the sentinel runs and
// gives 0), or still touch the status registers.
//
// One table per root, so that the parser can keep the roots in its own order.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_calculateRows();
std::span<const scpi_row> scpi_tree_configureRows();
std::span<const scpi_row> scpi_tree_measureRows();
std::span<const scpi_row> scpi_tree_senseRows();
