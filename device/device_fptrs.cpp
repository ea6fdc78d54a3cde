/*
 * Defines the operation slots and a table describing them, both expanded from the same list so
 * that they cannot drift apart. A slot begins as null or as a sentinel that counts calls, and
 * modules later overwrite it. The table entries read their slot when asked, so they report its
 * present state. The last function fills the source-index slots that no module has taken.
 */
#include "device/device_fptrs.h"

#include <cstring>

#include "core/kxdebug.h"

int32_t Device_unregisteredFunctionCalls = 0;

int Device_unregisteredFunction(void)
{
    printd("WARNING: Calling an unregistered device function!");
    printd("\n");
    Device_unregisteredFunctionCalls++;
    return 0;
}

// The slots themselves.
#define KX_SLOT(ret, op, params) ret(*Device_##op) params = &kxslot::Sentinel<ret params>::call;
#define KX_SLOT_NULL(ret, op, params) ret(*Device_##op) params = nullptr;
#define KX_ASLOT(ret, op, params) ret(*Automeasure_##op) params = &kxslot::Sentinel<ret params>::call;
#define KX_ASLOT_NULL(ret, op, params) ret(*Automeasure_##op) params = nullptr;
#include "device/device_slots.def"
#undef KX_SLOT
#undef KX_SLOT_NULL
#undef KX_ASLOT
#undef KX_ASLOT_NULL

namespace {

template <class R, class... A>
kx_slotState stateOf(R (*slot)(A...))
{
    // Null must be tested first, because kx_isInstalled is false for it too and it would pass as a
    // sentinel.
    if (slot == nullptr)
        return kx_slotState::null;
    return kx_isInstalled(slot) ? kx_slotState::installed : kx_slotState::sentinel;
}

}  // namespace

// Device_ block first, then the Automeasure_ block, each in list order.
#define KX_SLOT(ret, op, params) {"Device_" #op, false, false, [] { return stateOf(Device_##op); }},
#define KX_SLOT_NULL(ret, op, params) {"Device_" #op, false, true, [] { return stateOf(Device_##op); }},
#define KX_ASLOT(ret, op, params)
#define KX_ASLOT_NULL(ret, op, params)
// The list is expanded twice with opposite macros empty, which puts the blocks in order even if
// the list mixes them.
const kx_slotInfo kx_slotTable[kx_allSlots] = {
#include "device/device_slots.def"
#undef KX_SLOT
#undef KX_SLOT_NULL
#undef KX_ASLOT
#undef KX_ASLOT_NULL
#define KX_SLOT(ret, op, params)
#define KX_SLOT_NULL(ret, op, params)
#define KX_ASLOT(ret, op, params) {"Automeasure_" #op, true, false, [] { return stateOf(Automeasure_##op); }},
#define KX_ASLOT_NULL(ret, op, params) {"Automeasure_" #op, true, true, [] { return stateOf(Automeasure_##op); }},
#include "device/device_slots.def"
};
#undef KX_SLOT
#undef KX_SLOT_NULL
#undef KX_ASLOT
#undef KX_ASLOT_NULL

// Needs the full name with its prefix, in exact case; null or an unknown name gives nullptr.
const kx_slotInfo* kx_findSlot(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const kx_slotInfo& info : kx_slotTable)
        if (std::strcmp(info.name, name) == 0)
            return &info;
    return nullptr;
}

int32_t Device_default_getSourceIndex(Device*)
{
    return 1;
}

// May run before or after the modules: it leaves an installed slot alone, and a later installation
// simply replaces the default.
void Device_registerMandatoryFunctions(void)
{
    if (!kx_isInstalled(Device_getDefaultSourceIndex))
        Device_getDefaultSourceIndex = Device_default_getSourceIndex;
    if (!kx_isInstalled(Device_getSourceIndexMin))
        Device_getSourceIndexMin = Device_default_getSourceIndex;
    if (!kx_isInstalled(Device_getSourceIndexMax))
        Device_getSourceIndexMax = Device_default_getSourceIndex;
}
