// The unit's configuration: the serial numbers and every hardware predicate the
// firmware asks of them, the per-unit files under /korvane/dev and /korvane/cust,
// the LAN configuration, the GPIB address, the model-name extension, the firmware
// version text and the installed-options text.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- serial numbers

inline constexpr std::size_t DEVICE_CONFIG_SN_SIZE = 33;  // 32 characters and the terminator
inline constexpr int DEVICE_CONFIG_CHANNELS = 8;
inline constexpr const char* DEVICE_CONFIG_DEFAULT_SN = "000-000000000-0000";

extern char device_config_sn[DEVICE_CONFIG_SN_SIZE];
extern char device_config_channel[DEVICE_CONFIG_CHANNELS][DEVICE_CONFIG_SN_SIZE];

// Reads /korvane/dev/sn and /korvane/dev/sn_all over the defaults.
void device_config_readSN(void);
// The main serial number (read first when it is empty).
const char* device_config_getSN(void);
// "SNCH0" to "SNCH7": that channel's serial number; anything else the main one.
const char* device_config_getSubSN(const char* name);
// Changes the main serial number, or a channel's with a new value "SNCH<n>-...";
// old must be the stored main serial number. 0, or -113. *changed (may be NULL) is 1
// only when the change was written and read back.
int device_config_setSN(const char* oldSn, const char* newSn, int* changed);
// Writes both serial-number files and reads them back: 0, or -1.
int device_config_writeSN(void);

// Start-up: reset cause 0, serial numbers, model-name extension, firmware-update state.
void device_config_init(void);

// Predicates (1 or 0) read from the serial numbers each time they are asked.
int device_config_usesHICasing(void);
int device_config_usesFp(void);
int device_config_usesFpAt91(void);
int device_config_usesFpStm(void);
int device_config_usesFpTpStm(void);
int device_config_usesKxcont_1EorNewer(void);
int device_config_usesKxcont_1ForNewer(void);
int device_config_usesOptionFs(void);
int device_config_usesFS_ARM_CONT_2CorNewer(void);
int device_config_usesFS_ARM_CONT_2DorNewer(void);
int device_config_uses_6010_DDS_1C(void);
int device_config_uses_6010_DDS_1D(void);
int device_config_uses_6010_OUT_1E(void);
int device_config_uses_6010_OUT_1F(void);
int device_config_uses_6010_OUT_1Gto1H(void);
int device_config_uses_6010_OUT_1J(void);
int device_config_uses_zervo_fpga(void);
int device_config_getSourcesCount(void);  // 1 to 8
int device_config_usesBattery(void);
int device_config_usesPE1(void);
int device_config_usesPE2(void);
int device_config_usesPE3(void);
int device_config_usesPE4(void);
int device_config_usesPE5(void);
int device_config_usesSspe12GAtCont(void);
int device_config_usesSspe40GAtCont(void);
int device_config_usesGPIB(void);
int device_config_usesOptionZov(void);
int device_config_usesModulations(void);
int device_config_usesAmplitudeModulation(void);
int device_config_usesFrequencyModulation(void);
int device_config_usesPhaseModulation(void);
int device_config_usesPulseModulation(void);
int device_config_usesIlsVorModulation(void);
int device_config_uses_16BitAlcDac(void);
int device_config_usesWidebandFM(void);
int device_config_usesTivarx010_Option8khz(void);
int device_config_usesOptionAvioIdent(void);
int device_config_isTivar2010(void);
int device_config_isTivar4010(void);
int device_config_isTivarXXG(void);
int device_config_usesOptionNp(void);
int device_config_is_RUNEL(void);
int device_config_usesRUNEL_OptionFS(void);
int device_config_isGaltXXG(void);
int device_config_usesGALT_OptionFS(int channel);
int device_config_usesOptionPhs(int channel);
int device_config_isPELRON22(void);
int device_config_isNAVRILOXX(void);
int device_config_usesOptionPulseTrains(void);
int device_config_isMorvDutSupply_12V_1A(void);

// ---------------------------------------------------------------- storage primitives
// Paths are system paths (resolved through the path layer). Every write is bracketed
// by the product file system's write-enable and write-protect switches.

// At most length - 1 bytes, terminated. 0, or -200 when the file cannot be opened.
int device_config_loadString(const char* path, char* buffer, std::size_t length);
// Exactly n bytes. 0, or -200 when the file is missing or shorter.
int device_config_loadBinary(const char* path, void* buffer, std::size_t n);
// The text without terminator or newline, replacing the file. 0, or -200.
int device_config_storeString(const char* path, const char* text);
// n bytes, replacing the file. 0 when all were written, else -200.
int device_config_storeBinary(const char* path, const void* data, std::size_t n);

// ---------------------------------------------------------------- per-unit values

// Seconds 0 to 60 from /korvane/dev/bootdelay (anything else 0). 0, or -200.
int device_config_loadBootDelay(double* seconds);
// Outside 0 to 60 is stored as 0.
int device_config_storeBootDelay(double seconds);
// Reference tuning of a channel: /korvane/dev/vcotuning, vcotuning<n> above channel 0.
int device_config_loadVcoTuning(int32_t* value, int channel);
int device_config_storeVcoTuning(int32_t value, int channel);
// /korvane/dev/resetCounter.
int device_config_initResetCounter(void);
int32_t device_config_loadResetCounter(void);
int device_config_incrementResetCounter(void);

extern const char* const device_config_fwversion;  // "0.4.200"
extern int device_config_fwStatus;                // firmware update pending
extern int device_config_reset_cause;             // 0 power-up, 1 firmware, 2 user reset
// "0.0.1" while a firmware update is pending, else device_config_fwversion.
const char* device_config_getFWVersion(void);

// ---------------------------------------------------------------- model-name extension

inline constexpr std::size_t DEVICE_CONFIG_MODELNAMEEXT_SIZE = 16;
// Room for the bracketed form of any stored text, also of files written by older firmware.
inline constexpr std::size_t DEVICE_CONFIG_MODELNAMEEXT_BRACKETED_SIZE = DEVICE_CONFIG_MODELNAMEEXT_SIZE + 2;
extern char device_config_modelNameExt[DEVICE_CONFIG_MODELNAMEEXT_SIZE];

void device_config_loadModelNameExt(void);
// Stores "[text]", the text cut to 13 characters so that the closing bracket fits.
int device_config_setModelNameExt(const char* text);
int device_config_storeModelNameExt(void);
// "[text]", or "" without an extension, written into the caller's buffer (returned).
char* device_config_getModelNameExt_bracketed(char* buffer, std::size_t size);
// The text without its brackets, into the caller's buffer (returned).
char* device_config_getModelNameExt(char* buffer, std::size_t size);

// ---------------------------------------------------------------- options text

// The *OPT? answer, for example "0,B3,GPIB,PE2". 0, or -321 when it does not fit.
inline constexpr std::size_t DEVICE_CONFIG_OPTIONS_SIZE = 64;
int device_config_getOptionsString(char* buffer, std::size_t size);

// ---------------------------------------------------------------- GPIB

// The address text, "1" when none is stored. -113 without GPIB.
int device_config_getGPIBaddr(char* buffer, std::size_t size);
// An integer 0 to 30, stored in decimal. -113 without GPIB, -224 for anything else.
int device_config_setGPIBaddr(const char* text);

// ---------------------------------------------------------------- LAN

enum { DEVICE_CONFIG_LAN_DHCP = 0, DEVICE_CONFIG_LAN_MAN = 1, DEVICE_CONFIG_LAN_AUTO = 2 };

// The LAN record; read and written only under its lock inside this module.
struct DeviceLanConfig {
    char ip[16];
    char subnetMask[16];
    char gateway[16];
    int mode;
    char configuredIp[16];
    int port;
    int mses;
};

// The address getters return a copy owned by the calling thread.
const char* device_config_getIP(void);
const char* device_config_getSubn(void);
const char* device_config_getGW(void);
// Dotted quads; -224 when malformed (the subnet mask also when not contiguous).
int device_config_setIP(const char* text);
int device_config_setSubn(const char* text);
int device_config_setGW(const char* text);

int device_config_isLanConfigAuto(void);
int device_config_isLanConfigDhcp(void);
int device_config_isLanConfigMan(void);
int device_config_setLanConfigAuto(void);
int device_config_setLanConfigDhcp(void);
int device_config_setLanConfigMan(void);

// Writes the configuration files and restarts the network; 0.
int device_config_setLanConfig(void);
int device_config_setDefaultLanConfig(void);
// Reads the addresses, the mode, the port and the multi-session setting; 0.
int device_config_getLanConfig(void);
// The configured address in manual mode, else the current one.
const char* device_config_getConfiguredIP(void);

int device_config_getPort(void);
int device_config_getMinPort(void);
int device_config_getMaxPort(void);
// 1 to 65535, else -224. Writes the file and reopens the LAN server's listening socket.
int device_config_setPort(int port);
int device_config_getMses(void);
int device_config_getMinMses(void);
int device_config_getMaxMses(void);
int device_config_setMses(int value);

// How the LAN server's listening socket is closed and opened again on a new port;
// installed by the LAN server (both may stay NULL).
struct DeviceConfigLanServerHooks {
    void (*closeListenSocket)(void);
    void (*openListenSocket)(int port);
};
extern DeviceConfigLanServerHooks device_config_lanServerHooks;

// The interface's hardware address, trailing white space removed; "" when the
// command cannot run. 0.
int device_config_getMacAddr(char* buffer, std::size_t size);
