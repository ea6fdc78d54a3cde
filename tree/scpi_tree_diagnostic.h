// The DIAGnostic<n> root: service and diagnostic commands. Its table joins the
// first part of the roots behind MEASure.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_diagnosticRows();
