// The device operation table. Every operation of the instrument is a global,
// writable function pointer Device_<operation> (and Automeasure_<operation> for the
// measurement operations of other models). A slot starts as NULL or as the sentinel;
// modules install what their hardware supports at start-up, and a caller treats a
// slot that is NULL or the sentinel as "not installed".
//
// The slots come from one list, device/device_slots.def. Each slot's sentinel is a
// variant of Device_unregisteredFunction with the slot's own signature: it counts the
// call and returns a zero value (0, NULL, false).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/kxtypes.h"

// The device record; defined with the device model.
struct Device;

// Sub-records handed out by the Device_get...Ptr operations; defined by their modules.
struct Calibration;
struct SweepRecord;
struct SweepSourceRecord;
struct ChirpRecord;
struct IlsVorModRecord;
struct TriggerRecord;
struct FlatnessTable;
struct DeviceStatusRegisters;
struct SelftestParam;
struct KXCONT;
struct AD5643;

// Calls that reached a sentinel. The command tree clears it before a command and
// reads it afterwards.
extern int32_t Device_unregisteredFunctionCalls;

// The sentinel: prints a warning through the debug print, counts the call, returns 0.
int Device_unregisteredFunction(void);

namespace kxslot {

template <class F>
struct Sentinel;

template <class R, class... A>
struct Sentinel<R(A...)> {
    static R call(A...)
    {
        Device_unregisteredFunction();
        if constexpr (!std::is_void_v<R>)
            return R{};
    }
};

}  // namespace kxslot

// The sentinel variant of a slot's type.
template <class R, class... A>
constexpr auto kx_sentinelOf(R (*)(A...)) -> R (*)(A...)
{
    return &kxslot::Sentinel<R(A...)>::call;
}

// True when the slot holds an implementation: neither NULL nor the sentinel.
template <class R, class... A>
inline bool kx_isInstalled(R (*slot)(A...))
{
    return slot != nullptr && slot != &kxslot::Sentinel<R(A...)>::call;
}

// Puts the sentinel back into a slot.
template <class R, class... A>
inline void kx_uninstall(R (*&slot)(A...))
{
    slot = &kxslot::Sentinel<R(A...)>::call;
}

#define KX_SLOT(ret, op, params) extern ret(*Device_##op) params;
#define KX_SLOT_NULL(ret, op, params) extern ret(*Device_##op) params;
#define KX_ASLOT(ret, op, params) extern ret(*Automeasure_##op) params;
#define KX_ASLOT_NULL(ret, op, params) extern ret(*Automeasure_##op) params;
#include "device/device_slots.def"
#undef KX_SLOT
#undef KX_SLOT_NULL
#undef KX_ASLOT
#undef KX_ASLOT_NULL

// Number of slots in the list, by block and by initial state.
#define KX_SLOT(ret, op, params) +1
#define KX_SLOT_NULL(ret, op, params)
#define KX_ASLOT(ret, op, params)
#define KX_ASLOT_NULL(ret, op, params)
inline constexpr std::size_t kx_deviceSentinelSlots = 0
#include "device/device_slots.def"
    ;
#undef KX_SLOT
#undef KX_SLOT_NULL
#define KX_SLOT(ret, op, params)
#define KX_SLOT_NULL(ret, op, params) +1
inline constexpr std::size_t kx_deviceNullSlots = 0
#include "device/device_slots.def"
    ;
#undef KX_SLOT
#undef KX_SLOT_NULL
#undef KX_ASLOT
#undef KX_ASLOT_NULL
#define KX_SLOT(ret, op, params)
#define KX_SLOT_NULL(ret, op, params)
#define KX_ASLOT(ret, op, params) +1
#define KX_ASLOT_NULL(ret, op, params) +1
inline constexpr std::size_t kx_automeasureSlots = 0
#include "device/device_slots.def"
    ;
#undef KX_SLOT
#undef KX_SLOT_NULL
#undef KX_ASLOT
#undef KX_ASLOT_NULL
inline constexpr std::size_t kx_deviceSlots = kx_deviceSentinelSlots + kx_deviceNullSlots;
inline constexpr std::size_t kx_allSlots = kx_deviceSlots + kx_automeasureSlots;

// One entry per slot, in list order (Device_ block first): for listings, checks and tests.
enum class kx_slotState { null, sentinel, installed };
struct kx_slotInfo {
    const char* name;       // "Device_setFrequency"
    bool automeasure;       // in the Automeasure_ block
    bool startsNull;        // NULL before anything is installed
    kx_slotState (*state)();  // the slot's present state
};
extern const kx_slotInfo kx_slotTable[kx_allSlots];

// The entry of a slot by its full name, or nullptr.
const kx_slotInfo* kx_findSlot(const char* name);

// The start-up default of the source-index slots: 1.
int32_t Device_default_getSourceIndex(Device* device);

// Installs Device_default_getSourceIndex into Device_getDefaultSourceIndex,
// Device_getSourceIndexMin and Device_getSourceIndexMax where they are not installed.
void Device_registerMandatoryFunctions(void);
