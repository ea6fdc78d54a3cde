// The firmware's command tree: every root table, in the order the parser frame
// tests the roots, built once and handed to the frame (scpi_parser_setTree).
#pragma once

// Builds both parts of the tree (first call only) and installs them. Start-up
// calls it with the parser initialisation, before any link runs.
void scpi_tree_install();
