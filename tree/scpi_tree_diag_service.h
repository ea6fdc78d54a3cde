// Production and service rows of DIAGnostic<n> whose operations no module of
// this firmware installs: the direct calls that run the default, the settings
// accepted without effect, and the plain list that answers -113.
#pragma once

#include <span>

#include "tree/scpi_tree.h"

std::span<const scpi_row> scpi_tree_diagServiceRows();
