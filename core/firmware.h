// Firmware package hand-off: a package received as /root/schoggibroedli.tar is
// checked (it must name this unit's model and carry a valid signature) and then
// handed to the external installer, after which the process ends.
#pragma once

struct Device;

// System paths of the hand-off.
inline constexpr const char* FIRMWARE_PACKAGE = "/root/schoggibroedli.tar";
// Detached signature of the package (binary, SHA-256 with the unit's key pair).
inline constexpr const char* FIRMWARE_SIGNATURE = "/root/schoggibroedli.tar.sig";
// Per-unit public key (PEM, RSA or EC) that package signatures are checked against.
inline constexpr const char* FIRMWARE_PUBLIC_KEY = "/korvane/dev/firmware_signing_key.pem";
// Private name of an accepted package until the installer starts.
inline constexpr const char* FIRMWARE_STAGED_PACKAGE = "/root/.schoggibroedli.staged";
inline constexpr const char* FIRMWARE_INSTALLER = "/root/janitor.sh";
inline constexpr const char* FIRMWARE_STATUS_FILE = "/media/ram/kx_framework_status";
// Delay between the accepted request and the hand-off, so that the answer goes out first.
inline constexpr unsigned FIRMWARE_INSTALL_DELAY_US = 2000000;

// 1: the package is compatible and signed, the installation is scheduled. 0: it
// is not (the package has been deleted). Runs on the executor thread.
int installFirmware(Device* device);

// 1 when the package's compatibility line names the unit's model, else 0.
int isFirmwareCompatible(Device* device);

// The deferred installation step (argument unused). It does not return, unless it
// is called before its time by an immediate flush of the deferred calls: then it
// queues itself again for the rest of its delay.
void installFirmware_deferred(void* argument);

// 1 when the package at that system path has a valid detached signature
// (path + ".sig") under the unit's public key; else 0, with the reason printed.
// Every path that starts the installer must pass this first.
int firmware_isPackageSigned(const char* packageSystemPath);
