/*
 * Defines the shared parser pointer, null until scpi_parser_init sets it.
 */
#include "tree/scpi_parser_context.h"

scpi_parser_context* parser = nullptr;
