// Typed node handlers: the code between a leaf of the command tree and the
// device operations of that leaf. The tree matches the header, then hands the
// match state (1 query, 2 setting), the parameter text, the answer area and the
// leaf's operations to the handler of its value kind; the handler checks the
// parameter count, takes MINimum/MAXimum, converts, clamps to the device's
// limits (never rejects), calls the setter, or formats the getter's value.
//
// The status word arrives holding -113 ("Undefined header"). A leaf whose
// operation is not installed (NULL or the sentinel) leaves it so, which is how one
// tree serves every model. In listing mode a handler only marks its listing node
// unsupported when none of its operations is installed.
//
// Common arguments: status, state, params (NULL or the rest of the unit), answer,
// size (room including the terminator), len (set to 0 by the caller), device.
#pragma once

#include <cstdint>

#include "core/kxtypes.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_units.h"

struct Device;

// Operation shapes. The index variants take the keyword's suffix right after D.
template <class T> using scpi_get = T (*)(Device*);
template <class T> using scpi_getIdx = T (*)(Device*, int32_t);
template <class T> using scpi_set = int (*)(Device*, T);
template <class T> using scpi_setIdx = int (*)(Device*, int32_t, T);
template <class T> using scpi_getPtr = const T* (*)(Device*);
template <class T> using scpi_setPtr = int (*)(Device*, const T*);
using scpi_is = bool (*)(Device*);
using scpi_isIdx = bool (*)(Device*, int32_t);
using scpi_do = int (*)(Device*);
using scpi_doIdx = int (*)(Device*, int32_t);
// get fills a 1024-character buffer with terminated text (0) or fails (non-zero).
using scpi_getText = int (*)(Device*, char*, int32_t*);
// set takes the text and its length; the text need not be terminated.
using scpi_setText = int (*)(Device*, const char*, int32_t);

constexpr int32_t SCPI_NODE_TEXT_SIZE = 1024;

#define SCPI_NODE_COMMON                                                                    \
    int32_t *status, int32_t state, char *params, char *answer, int32_t size, int32_t *len, \
        Device *device

void scpi_node_double(SCPI_NODE_COMMON, scpi_get<double> get, scpi_get<double> getMin,
                      scpi_get<double> getMax, scpi_set<double> set);
void scpi_node_index_double(SCPI_NODE_COMMON, int32_t index, scpi_getIdx<double> get,
                            scpi_getIdx<double> getMin, scpi_getIdx<double> getMax,
                            scpi_setIdx<double> set);
void scpi_node_dblunit(SCPI_NODE_COMMON, const scpi_unitTable* table, scpi_get<double> get,
                       scpi_get<double> getMin, scpi_get<double> getMax, scpi_set<double> set);
void scpi_node_float(SCPI_NODE_COMMON, scpi_get<float> get, scpi_get<float> getMin,
                     scpi_get<float> getMax, scpi_set<float> set);
void scpi_node_index_float(SCPI_NODE_COMMON, int32_t index, scpi_getIdx<float> get,
                           scpi_getIdx<float> getMin, scpi_getIdx<float> getMax,
                           scpi_setIdx<float> set);
void scpi_node_int32(SCPI_NODE_COMMON, scpi_get<int32_t> get, scpi_get<int32_t> getMin,
                     scpi_get<int32_t> getMax, scpi_set<int32_t> set);
void scpi_node_int(SCPI_NODE_COMMON, scpi_get<int32_t> get, scpi_get<int32_t> getMin,
                   scpi_get<int32_t> getMax, scpi_set<int32_t> set);
void scpi_node_uint32(SCPI_NODE_COMMON, scpi_get<uint32_t> get, scpi_get<uint32_t> getMin,
                      scpi_get<uint32_t> getMax, scpi_set<uint32_t> set);
void scpi_node_index_uint32(SCPI_NODE_COMMON, int32_t index, scpi_getIdx<uint32_t> get,
                            scpi_getIdx<uint32_t> getMin, scpi_getIdx<uint32_t> getMax,
                            scpi_setIdx<uint32_t> set);
void scpi_node_uint64(SCPI_NODE_COMMON, scpi_get<uint64_t> get, scpi_get<uint64_t> getMin,
                      scpi_get<uint64_t> getMax, scpi_set<uint64_t> set);
void scpi_node_time(SCPI_NODE_COMMON, scpi_getPtr<kx_time> get, scpi_getPtr<kx_time> getMin,
                    scpi_getPtr<kx_time> getMax, scpi_setPtr<kx_time> set);
void scpi_node_angle(SCPI_NODE_COMMON, scpi_getPtr<kx_angle> get, scpi_getPtr<kx_angle> getMin,
                     scpi_getPtr<kx_angle> getMax, scpi_setPtr<kx_angle> set);
// flags bit 3: a level without unit suffix is in dBm (the front panel's units).
void scpi_node_pow(SCPI_NODE_COMMON, int32_t flags, scpi_getPtr<kx_pow> get,
                   scpi_getPtr<kx_pow> getMin, scpi_getPtr<kx_pow> getMax, scpi_setPtr<kx_pow> set);
void scpi_node_freq(SCPI_NODE_COMMON, scpi_getPtr<kx_freq> get, scpi_getPtr<kx_freq> getMin,
                    scpi_getPtr<kx_freq> getMax, scpi_setPtr<kx_freq> set);
void scpi_node_bool(SCPI_NODE_COMMON, scpi_is is, scpi_do on, scpi_do off);
void scpi_node_index_bool(SCPI_NODE_COMMON, int32_t index, scpi_isIdx is, scpi_doIdx on,
                          scpi_doIdx off);
void scpi_node_string(SCPI_NODE_COMMON, scpi_getText get, scpi_setText set);

#undef SCPI_NODE_COMMON

// Members of enumerated settings, asked and set with the parser's device.
// Not installed: false, and -113.
bool scpi_isEnumElement(scpi_is op);
int scpi_setEnumElement(scpi_do op);

// Listing mode: the current listing node is unsupported (and finished).
void markCurrentNodeAsNotSupported();

// True when an operation is installed: neither NULL, nor its slot's sentinel, nor
// the untyped sentinel Device_unregisteredFunction cast to its type.
template <class R, class... A>
inline bool scpi_isInstalled(R (*op)(A...))
{
    using Untyped = void (*)();
    return kx_isInstalled(op) &&
           reinterpret_cast<Untyped>(op) != reinterpret_cast<Untyped>(&Device_unregisteredFunction);
}
