// The timer, pulse-modulation and trigger driver's initialisation pair. The
// driver needs no set-up of its own: both do nothing and answer 0.
#pragma once

int Kxtpt_init(void);
int Kxtpt_release(void);
