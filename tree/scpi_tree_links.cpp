// The link records the tree compares with. Start-up creates the links and
// defines these for real; until it has, they stay NULL (no front panel, no
// socket link), which the weak definitions give.
#include "tree/scpi_tree.h"

__attribute__((weak)) scpi_link* link_hc = nullptr;
__attribute__((weak)) scpi_link* link_socket = nullptr;
