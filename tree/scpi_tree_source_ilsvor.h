// The ILS (localizer and glide slope) and VOR groups of [SOURce<n>]: the
// modulators' states, depths, DDM and SDM, bearing and FM index, the tests and
// the Morse ident. The operations exist only on units with the modulator (the
// ident ones only with the ident option); elsewhere the leaves answer -113.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_sourceIlsVorRows();
