// The controller board. So far only its I/O update of the RF boards: a pseudo
// command of the I/O block (sent at once unless a capture is open), or on FS
// units, where the block takes nothing, the module's request 0xE00E.
#pragma once

void KXCONT_ioupdate(void);
// Flag set: the I/O update with trigger (258), else the plain one (257); the
// request carries the flag when the block takes neither.
void KXCONT_ioupdateTrigger(int flag);
