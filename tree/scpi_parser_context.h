// The single parser record shared by every link: the device handed to every
// device operation and the one error queue. Start-up creates it and the parser
// initialisation points `parser` at it for the life of the process.
#pragma once

#include "scpi/scpi_errorqueue.h"

struct Device;

struct scpi_parser_context {
    Device* device;
    scpi_errorQueue errorQueue;
};

extern scpi_parser_context* parser;
