// Block data: header test, receptions into files or handlers, sends from
// handlers, memory, fragments and files, cancellation and the file reader.
#include "scpi/scpi_exec_blockdata.h"

#include <cstring>

#include "scpi/scpi_link.h"

void scpi_exec_initBlockDataConfig(BlockDataConfig* config)
{
    std::memset(config, 0, sizeof *config);
}
