// The controller board as data: its SPI slaves, the stages of its output
// shift register as the system uses them, and one description per board
// revision saying which parts it carries. Board code names these constants and
// calls chip functions; it never spells out a word.
#pragma once

#include <array>
#include <cstdint>

#include "hw/kxspi.h"

// ---------------------------------------------------------------- slaves

// Route 1 given, clock index 5, bus 2; slave numbers 0xF0-0xF6.
inline constexpr kxspi_address KXCONT_SPI_BASE = 0x144CF0;
inline constexpr kxspi_address KXCONT_SPI_SHIFT_REGISTER = KXCONT_SPI_BASE + 0;
inline constexpr kxspi_address KXCONT_SPI_FAN_POT = KXCONT_SPI_BASE + 1;      // MCP4131, 1F and newer
inline constexpr kxspi_address KXCONT_SPI_SSPE = KXCONT_SPI_BASE + 2;         // step-attenuator module
inline constexpr kxspi_address KXCONT_SPI_USER_CONVERTER = KXCONT_SPI_BASE + 3;  // AD5640 (1E+) or AD7680
inline constexpr kxspi_address KXCONT_SPI_LFG_DDS = KXCONT_SPI_BASE + 4;      // AD5932
inline constexpr kxspi_address KXCONT_SPI_LFG_DAC = KXCONT_SPI_BASE + 5;      // AD5432
inline constexpr kxspi_address KXCONT_SPI_TC77 = KXCONT_SPI_BASE + 6;
static_assert(((KXCONT_SPI_BASE & KXSPI_BUS_MASK) >> KXSPI_BUS_SHIFT) == 2);
static_assert((KXCONT_SPI_BASE & KXSPI_ROUTE_GIVEN) != 0 && ((KXCONT_SPI_BASE & KXSPI_CLOCK_MASK) >> KXSPI_CLOCK_SHIFT) == 5);
static_assert((KXCONT_SPI_SHIFT_REGISTER & KXSPI_SLAVE_MASK) == 240);

inline constexpr std::uint32_t KXCONT_SR_BYTES = 3;
inline constexpr std::uint32_t KXCONT_SR_BYTES_FS = 4;

inline constexpr std::int64_t LFG_DDS_REF_FREQ = 10'000'000;  // Hz
inline constexpr std::uint32_t EATT_RESET_TIME_US = 50'000;
inline constexpr std::uint32_t KXCONT_FS_POWERUP_PAUSE_US = 500'000;

// ---------------------------------------------------------------- shift register

enum : std::uint32_t {
    KXCONT_SR_FUNCOUT_SELECT = 0,
    KXCONT_SR_FUNCOUT_ANALOG = 1,
    KXCONT_SR_PULM_EXTERNAL = 2,
    KXCONT_SR_PULM_NORMAL = 3,
    KXCONT_SR_LFG_POWERDOWN = 4,
    KXCONT_SR_LFG_PULSE = 6,
    KXCONT_SR_RF_ON = 7,
    KXCONT_SR_EATT_LINE3 = 8,   // line bits 0-2 on stages 9-11, bit 3 on stage 8
    KXCONT_SR_EATT_LINE0 = 9,
    KXCONT_SR_DCDC = 12,
    KXCONT_SR_AM_SOURCE_LFG = 14,
    KXCONT_SR_FUNCOUT_USER_DAC = 15,
    KXCONT_SR_LED_READY = 16,
    KXCONT_SR_LED_REMOTE = 17,
    KXCONT_SR_LED_ERROR = 18,
    KXCONT_SR_RESET_SELECT = 19,
    KXCONT_SR_FAN = 20,
    KXCONT_SR_LED_READY_FS = 26,
};
inline constexpr std::uint64_t KXCONT_SR_EATT_MASK = 0xFull << KXCONT_SR_EATT_LINE3;
inline constexpr std::uint32_t KXCONT_SR_FCP8_BITS = 9;    // stages 0-8
inline constexpr std::uint32_t KXCONT_SR_FCP16_BITS = 18;  // stages 0-17

// ---------------------------------------------------------------- FPGA register 5

inline constexpr std::uint8_t KXCONT_FS_STATUS_REGISTER = 5;
inline constexpr std::uint32_t KXCONT_FS_RF_MASK = 0x3;    // bits 0-1
inline constexpr unsigned KXCONT_FS_REF_LD_BUS0 = 19;
inline constexpr unsigned KXCONT_FS_REF_LD = 20;

// ---------------------------------------------------------------- pins

inline constexpr unsigned KXCONT_PIN_STATUS = 0xE013;
inline constexpr unsigned KXCONT_PIN_RESET_PHSTATUS = 0xE015;  // RESET while stage 19 is set
inline constexpr unsigned KXCONT_PIN_REF_LD = 0xE016;
inline constexpr unsigned KXCONT_PIN_REF_LD_FILT = 0xE017;

// ---------------------------------------------------------------- revisions

// Output LED stage by source index; -1 where there is none.
using KXCONT_ledMap = std::array<std::int8_t, 8>;
inline constexpr KXCONT_ledMap KXCONT_LEDS_NONE{-1, -1, -1, -1, -1, -1, -1, -1};
inline constexpr KXCONT_ledMap KXCONT_LEDS_HI_2{18, 22, -1, -1, -1, -1, -1, -1};
inline constexpr KXCONT_ledMap KXCONT_LEDS_HI_3{18, 21, 22, -1, -1, -1, -1, -1};
inline constexpr KXCONT_ledMap KXCONT_LEDS_HI_4{16, 18, 21, 22, -1, -1, -1, -1};
inline constexpr KXCONT_ledMap KXCONT_LEDS_FS{16, 18, 21, 22, 23, 13, 24, 25};
inline constexpr KXCONT_ledMap KXCONT_LEDS_1E{16, 18, -1, -1, -1, -1, -1, -1};

struct KXCONT_revision {
    const char* name;
    bool leds;          // 1E and newer: front LEDs, user DAC, kept remote LED
    bool fan;           // 1F and newer: fan potentiometer and fan switch
    bool fs;            // FS FPGA controller: 4-byte register, RF in the FPGA
    bool fanInverted;   // FS 2D and newer: the fan switch is active low
    std::uint32_t srBytes;
    std::uint32_t readyLed;
    KXCONT_ledMap outputLeds;  // units without HI casing
};

inline constexpr KXCONT_revision KXCONT_REV_OLDER{"older than 1E", false, false, false, false, KXCONT_SR_BYTES,
                                                 KXCONT_SR_LED_READY, KXCONT_LEDS_NONE};
inline constexpr KXCONT_revision KXCONT_REV_1E{"1E", true, false, false, false, KXCONT_SR_BYTES,
                                              KXCONT_SR_LED_READY, KXCONT_LEDS_1E};
inline constexpr KXCONT_revision KXCONT_REV_1F{"1F or newer", true, true, false, false, KXCONT_SR_BYTES,
                                              KXCONT_SR_LED_READY, KXCONT_LEDS_1E};
inline constexpr KXCONT_revision KXCONT_REV_FS{"FS", true, true, true, false, KXCONT_SR_BYTES_FS,
                                              KXCONT_SR_LED_READY_FS, KXCONT_LEDS_FS};
inline constexpr KXCONT_revision KXCONT_REV_FS_2D{"FS 2D or newer", true, true, true, true, KXCONT_SR_BYTES_FS,
                                                 KXCONT_SR_LED_READY_FS, KXCONT_LEDS_FS};

// The description of this unit's controller, from its serial number.
const KXCONT_revision& KXCONT_getRevision(void);
// Output LED stages of this unit: HI casing first, then the revision.
const KXCONT_ledMap& KXCONT_getOutputLeds(void);
