#include "sweep/chirp.h"

#include "core/kxdebug.h"

void Chirpconfig_print(const ChirpRecord* chirp)
{
    double start = 0, stop = 0, step = 0;
    kxfreq2double(&chirp->startFrequency, &start);
    kxfreq2double(&chirp->stopFrequency, &stop);
    kxfreq2double(&chirp->stepFrequency, &step);
    printd("Chirp_print(): set configuration:\n");
    printd("    time %f s\n", chirp->requestedTime);
    printd("    start frequency %f Hz\n", start);
    printd("    stop frequency %f Hz\n", stop);
    printd("    direction %s\n", chirp->down == 0 ? "up" : "down");
    printd("    bidirectional %s\n", chirp->alternate ? "true" : "false");
    printd("    count %u\n", chirp->count);
    printd("Chirp_print(): actual configuration:\n");
    printd("    time %f s\n", chirp->realisedTime);
    printd("    step frequency %f Hz\n", step);
    printd("    points %u\n", chirp->realisedPoints);
}
