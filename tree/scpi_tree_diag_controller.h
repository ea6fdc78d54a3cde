// The controller board's rows of the DIAGnostic<n> root; they join the first
// part of the roots beside the other DIAGnostic rows.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_diagControllerRows();
