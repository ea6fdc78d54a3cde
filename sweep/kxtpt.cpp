/*
 * Satisfies the driver's start and stop calls without touching any state.
 */
#include "sweep/kxtpt.h"

int Kxtpt_init(void) { return 0; }
int Kxtpt_release(void) { return 0; }
