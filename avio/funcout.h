// The function output as device operations: the FUNC OUT connector's source
// and state, the LF generator and the trigger output's pulse at each I/O
// update. The state lives in the controller record's FuncoutRecord (the board
// provider Device_getFuncoutBoardPtr) or, without a board, in a record of the
// system provider Device_getFuncoutSystemPtr; the LF generator needs the board.
// Choosing a source sets the trigger output line first, since the connector
// shares its digital signals with the rear trigger output.
#pragma once

struct Device;
struct KXCONT;
struct FuncoutRecord;

// Registers the operations and brings the connector to its defaults: off, LF
// generator at 400 Hz, 1.0 V, sine (trigger source without a board). Nothing
// is registered when neither provider is; the result is that of the last step.
int Funcout_init(Device* d);
// 31 slots; the 14 of the LF generator only with the board provider.
void Funcout_registerDeviceFunctions(void);
// Frequency range 10 Hz to 5 MHz.
void Funcout_setDefaults(Device* d);

KXCONT* Funcout_getKxcontPointer(Device* d);
FuncoutRecord* Funcout_getFuncoutPointer(Device* d);
