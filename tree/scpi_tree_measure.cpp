/*
 * Carries out CALCulate, CONFigure and SENSe commands and registers MEASure headers that have no
 * operation: constant tables pair a command pattern with a leaf body, and the functions at the end
 * hand the tables out as spans. A custom leaf typically uses the state in its scpi_leafCall to
 * tell command from query, checks the parameter count, converts the text and calls the device
 * through a function slot. Status and answer go back through the same record, and no changeable
 * data is kept here. Slots are read when a leaf runs, so constant tables work with whatever is
 * installed by then. Leaves bound to a configuration select it before they read or set, and that
 * order must stay.
 */
#include "tree/scpi_tree_measure.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "core/kxdebug.h"
#include "device/device_fptrs.h"
#include "scpi/scpi_analyse.h"
#include "scpi/scpi_codes.h"
#include "scpi/scpi_isparam.h"
#include "scpi/scpi_node.h"
#include "scpi/scpi_parameterListParser.h"
#include "scpi/scpi_stringconv.h"
#include "scpi/status_registers.h"
#include "tree/scpi_tree_leaf_helpers.h"

namespace {

// ---- Calls without test ----------------------------------------------------------
// These leaves call their operations whatever is installed: the sentinel then
// counts the call and gives 0. A slot that starts as NULL behaves the same.

template <class F, F* Slot>
struct Direct;

// This specialisation splits the slot's function type into result and arguments, so the wrapper
// has the same signature as the operation behind the slot. The slot's address is part of the type,
// which gives each slot its own static function without any stored state.
template <class R, class... A, R (**Slot)(A...)>
struct Direct<R (*)(A...), Slot> {
    // Because it is a static member, its address is a plain function pointer known at compile
    // time. It can therefore stand as a template argument in the constant tables, where the
    // contents of a slot, known only at run time, could not.
    static R call(A... args)
    {
        // The slot is read once into a local, so the pointer that is tested for NULL is also the
        // one that is called. Reading it at each call lets an operation installed later take
        // effect without touching the tables.
        R (*f)(A...) = *Slot;
        if (f == nullptr) {
            Device_unregisteredFunction();
            if constexpr (!std::is_void_v<R>)
                return R{};
        } else {
            // This stays in the else branch so that a wrapper with a void result simply ends after
            // the NULL case, while one with a value returns R{} there: 0 for numbers, NULL for
            // pointers. Output arguments are not written in the NULL case, so callers must
            // initialise them beforehand.
            return f(args...);
        }
    }
};

// Gives the wrapper's address, never NULL, for a slot named directly. The argument must be the
// plain name of a slot variable, because decltype needs its declared type and the template needs
// its address; a slot that arrives as a template parameter uses Direct itself, as switchPath and
// calcWait do.
#define KX_DIRECT(slot) (&Direct<decltype(slot), &slot>::call)

// Shared by the SENSe rows that have a fixed outcome and a note. The text brings its own line end.
constexpr const char* kNotYetDone = "not yet done!\n";

// Configurations of the measurement engine.
constexpr int32_t kConfigDefault = 0;
// Bound to the VCO test and voltage rows through the two row macros below. The other configured
// rows use the default configuration.
constexpr int32_t kConfigVco = 6;

// Must run before the operation that depends on the selection. Whatever the call returns is
// dropped, so a failed selection does not show in the status; the status comes from the operation
// that follows.
void selectConfiguration(scpi_leafCall& c, int32_t configuration)
{
    KX_DIRECT(Automeasure_config_selectConfiguration)(c.device, configuration);
}

// A leaf that has no operation in this firmware: a handler without operations
// leaves -113 and is listed as unsupported.
constexpr scpi_leafBody kUnsupported = scpi_leaf_double(nullptr, nullptr, nullptr, nullptr);

// A keyword parameter out of a table: its code, or -1.
struct Choice {
    // Handed to scpi_isParam as the pattern, so that function's matching rules decide which
    // spellings are accepted.
    const char* keyword;
    // Must not be negative, since choose reports a miss as -1 and its callers test for a code
    // below 0.
    int32_t code;
};

// Searches in table order and the first match wins. Several keywords may share a code: in the
// reference tables both INT and NORM give 0. The table length comes from the array type, so adding
// an entry needs no other change here.
template <std::size_t N>
int32_t choose(const Choice (&choices)[N], const char* parameter)
{
    // A linear search is enough for tables of a handful of entries, and it keeps their order
    // significant if two patterns could match the same text.
    for (const Choice& choice : choices)
        if (scpi_isParam(choice.keyword, parameter))
            return choice.code;
    // No status is set here; the caller turns the miss into its own error.
    return -1;
}

// One parameter of a command leaf; false when the state or count is wrong
// (status set for a count error).
bool oneParameter(scpi_leafCall& c, char** parameter)
{
    // A query leaves the status exactly as it was on entry, so a leaf that relies on this helper
    // alone has no query behaviour of its own.
    if (c.state != SCPI_MATCH_END)
        return false;
    *c.status = _scpi_getParameters(c.params, 1, parameter);
    // The parameter pointer is for use only after true. After false the caller returns at once,
    // since the status already holds the count error where there was one.
    return *c.status == 0;
}

// ---- SENSe leaves with behaviour of their own ------------------------------------

void senseFrequencyExecute(scpi_leafCall& c)
{
    // Neither the state nor the parameters are looked at, so the search runs for whichever form
    // reaches this leaf. Without an installed search the configuration is left alone and the
    // status is not written.
    if (kx_isInstalled(Automeasure_config_searchForDUT)) {
        selectConfiguration(c, kConfigDefault);
        *c.status = Automeasure_config_searchForDUT(c.device);
    }
    // Independent of the search above: the condition is cleared even when the search failed or is
    // not installed, and the status keeps the search result.
    if (kx_isInstalled(Device_getStatusRegisters)) {
        // The registers may be NULL even when the operation is installed, hence the second test
        // before a group is addressed. The mask 1u clears the lowest bit of the questionable power
        // group and leaves the others to their owners.
        DeviceStatusRegisters* registers = Device_getStatusRegisters(c.device);
        if (registers != nullptr)
            statusregister_clearCondition(&registers->group[STATREG_QUES_POWER], 1u);
    }
}

// Accepted with status 0 once the parameter count is right, whether or not the model has a
// preparation step. What the preparation returns does not reach the host.
void sensePnInit(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_END)
        return;
    *c.status = _scpi_getParameters(c.params, 0);
    // The count is checked before the device is touched, so a command with a surplus parameter
    // prepares nothing.
    if (*c.status != 0)
        return;
    if (kx_isInstalled(Device_preparePnMeas))
        Device_preparePnMeas(c.device);
    *c.status = 0;
}

// Command: the test-set definition is loaded as a list. Query: the definition
// as the measurement engine writes it.
void sensePnTest(scpi_leafCall& c)
{
    // The list parser gets the raw parameter text together with the link, the answer area and
    // scpi_analyse_cbufFull, because it does its own splitting. No count check may come before it
    // here.
    if (c.state == SCPI_MATCH_END) {
        *c.status = paramListParser_AteTestSetCmd(c.link, c.params, c.answer, c.room,
                                                  scpi_analyse_cbufFull);
        return;
    }
    if (c.state != SCPI_MATCH_QUERY)
        return;
    // Tested ahead of the parameter check, so without the operation the query leaves the status
    // untouched, even if it carries a parameter.
    if (!kx_isInstalled(Automeasure_getTestSetDefinition))
        return;
    *c.status = _scpi_getParameters(c.params, 0);
    if (*c.status != 0)
        return;
    // Filled with zeros so that an operation which writes nothing yields an empty text. That is
    // then answered with length 0 and status 0.
    char text[SCPI_NODE_TEXT_SIZE] = {};
    Automeasure_getTestSetDefinition(c.device, text);
    // The last byte is forced to zero before the text is formatted with %s, so the formatter stops
    // inside the buffer even if the operation filled it without a terminator.
    text[sizeof text - 1] = '\0';
    *c.status = scpi_tree_answerf(c, "%s", text);
}

// ---- Direct handlers behind a configuration ------------------------------------

template <int32_t Configuration, scpi_get<double> Get>
void readOnlyDouble(scpi_leafCall& c)
{
    // The selection comes first because the getter is called from inside the handler on the next
    // line; swapping the two would read under whichever configuration was selected before.
    selectConfiguration(c, Configuration);
    // The last three arguments are the lower limit, the upper limit and the setter. With all of
    // them NULL the row offers a value to read but no operation to set it.
    scpi_node_double(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device, Get,
                     nullptr, nullptr, nullptr);
}

// Value and setter are called without test; the limits are read from their
// slots, so that missing ones leave the handler's own limits in force.
template <int32_t Configuration, scpi_get<double> Get, scpi_get<double>* Min,
          scpi_get<double>* Max, scpi_set<double> Set>
void configuredDouble(scpi_leafCall& c)
{
    // Runs before the handler has seen the parameters, so a command that is then refused has still
    // changed the selected configuration.
    selectConfiguration(c, Configuration);
    // Get and Set are wrappers and never NULL. Min and Max are slot addresses, dereferenced here
    // at run time, so the handler sees the slot's present contents and can tell a missing limit
    // from a real one. Passing wrappers for them would turn a missing limit into a limit of 0.
    scpi_node_double(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device, Get,
                     *Min, *Max, Set);
}

// The integer counterpart of configuredDouble, with the same split between wrapped operations and
// limits read from their slots. A separate template is needed because the handler and the
// operation types differ.
template <int32_t Configuration, scpi_get<int32_t> Get, scpi_get<int32_t>* Min,
          scpi_get<int32_t>* Max, scpi_set<int32_t> Set>
void configuredInt32(scpi_leafCall& c)
{
    // As with the double form, the getter, limits and setter used by the handler depend on this
    // having run.
    selectConfiguration(c, Configuration);
    scpi_node_int32(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device, Get,
                    *Min, *Max, Set);
}

// Takes three operations instead of a value and a setter: one that tells the state, one that
// switches on and one that switches off. They are wrappers, so the handler finds them present on a
// model that lacks them.
template <int32_t Configuration, scpi_is Is, scpi_do On, scpi_do Off>
void configuredBool(scpi_leafCall& c)
{
    selectConfiguration(c, Configuration);
    // The order after the device is test, on, off. On and Off have the same type, so exchanging
    // them would compile and invert the command.
    scpi_node_bool(c.status, c.state, c.params, c.answer, c.room, c.answerLength, c.device, Is, On,
                   Off);
}

// The query answers both limits in one reply and the command needs both in one unit. No
// configuration is selected here, unlike the neighbouring SENSe:FREQuency leaf.
void senseFrequencyRange(scpi_leafCall& c)
{
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = _scpi_getParameters(c.params, 0);
        if (*c.status != 0)
            return;
        // The getter returns its results through pointers, and its wrapper writes nothing when the
        // slot is NULL. These zeros are then the answer, rather than undefined values.
        double range[2] = {0.0, 0.0};
        KX_DIRECT(Automeasure_config_getAutoFreqRange)(c.device, &range[0], &range[1]);
        *c.status = scpi_doubleArray2strf(2, range, c.answer, c.room, c.answerLength, SCPI_FMT_FIXED);
    } else if (c.state == SCPI_MATCH_END) {
        // Both texts come from one call that demands exactly two parameters, so a single limit is
        // refused before either is converted.
        char* low = nullptr;
        char* high = nullptr;
        *c.status = _scpi_getParameters(c.params, 2, &low, &high);
        if (*c.status != 0)
            return;
        double values[2] = {0.0, 0.0};
        *c.status = scpi_str2double(low, &values[0]);
        // The second text is converted only if the first succeeded, so the status names the first
        // error and is not overwritten by a later success.
        if (*c.status == 0)
            *c.status = scpi_str2double(high, &values[1]);
        // The setter is reached only with two converted numbers, so a bad upper limit never leaves
        // a half-changed range. Its own result becomes the status.
        if (*c.status == 0)
            *c.status = KX_DIRECT(Automeasure_config_setAutoFreqRange)(c.device, values[0], values[1]);
    }
}

// ---- References and paths -------------------------------------------------------

constexpr Choice kVcoReferences[] = {
    {"INT", 0}, {"NORM", 0}, {"LN", 1}, {"HIGH", 2}, {"EXT", 4},
};
// Differs from the VCO table by one further keyword. The tables are kept apart so that the VCO
// leaf refuses EXT_HC instead of passing code 5 to its setter.
constexpr Choice kPnReferences[] = {
    {"INT", 0}, {"NORM", 0}, {"LN", 1}, {"HIGH", 2}, {"EXT", 4}, {"EXT_HC", 5},
};

// Shared by the VCO and PN leaves; table and setter are passed in, and the setter is a wrapper, so
// no NULL test is needed before the call. With the VCO table, LN becomes code 1 and set(device, 1)
// supplies the status.
template <std::size_t N>
void setReference(scpi_leafCall& c, const Choice (&choices)[N], int (*set)(Device*, int32_t))
{
    char* parameter = nullptr;
    if (!oneParameter(c, &parameter))
        return;
    // The table is searched before the setter is involved, so an unknown keyword does not reach
    // the device.
    const int32_t code = choose(choices, parameter);
    // A parameter that names no reference is refused like a rejecting setting.
    *c.status = code < 0 ? SCPI_ERR_UNDEFINED_HEADER : set(c.device, code);
}

// Has no query branch: oneParameter turns a query away and the status stays as it was.
void senseVcoReference(scpi_leafCall& c)
{
    setReference(c, kVcoReferences, KX_DIRECT(Automeasure_configVCO_setReference));
}

void sensePnReference(scpi_leafCall& c)
{
    // The query has to be handled before setReference, which would let it pass without an answer.
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = _scpi_getParameters(c.params, 0);
        if (*c.status != 0)
            return;
        // Answer texts by code; 3 has no keyword of its own.
        constexpr const char* kNames[] = {"INT", "LN", "HIGH", "NONE", "EXT"};
        // The range test keeps the index inside the five names; a code outside 0 to 4 gets the
        // same word as code 3. Setting NORM stores code 0, which is named INT when read back. The
        // names must stay in code order.
        const int32_t code = KX_DIRECT(Automeasure_configPN_getReference)(c.device);
        *c.status = scpi_tree_answerf(c, "%s", code >= 0 && code <= 4 ? kNames[code] : "NONE");
        return;
    }
    // Anything that is not a query comes here, and oneParameter inside lets only the command form
    // through.
    setReference(c, kPnReferences, KX_DIRECT(Automeasure_configPN_setReference));
}

// These codes go to Device_setPath unchanged, so they belong to that operation and cannot be
// renumbered here alone.
constexpr Choice kPaths[] = {
    {"AM", 1}, {"BB", 2}, {"PN", 3}, {"MUX", 4}, {"TRAN", 5},
};

// TRAN, for example, is looked up as 5 and passed on as Device_setPath(device, 5), whose result
// becomes the status. A keyword outside the table gives an undefined header error without a device
// call.
void sensePath(scpi_leafCall& c)
{
    char* parameter = nullptr;
    if (!oneParameter(c, &parameter))
        return;
    const int32_t code = choose(kPaths, parameter);
    *c.status = code < 0 ? SCPI_ERR_UNDEFINED_HEADER : KX_DIRECT(Device_setPath)(c.device, code);
}

// One template serves four switches that differ only in their slot. The slot is passed by address,
// so its contents are looked up when the command runs.
template <int (**Slot)(Device*, int32_t)>
void switchPath(scpi_leafCall& c)
{
    char* parameter = nullptr;
    if (!oneParameter(c, &parameter))
        return;
    // Written by the conversion; the device call below depends on the status test, so this
    // starting value is not sent when the text is no boolean.
    bool on = false;
    *c.status = scpi_str2bool(parameter, &on);
    if (*c.status == 0)
        *c.status = Direct<int (*)(Device*, int32_t), Slot>::call(c.device, on ? 1 : 0);
}

// ---- CALCulate waits and stubs -----------------------------------------------------

// ALL (1) or NEXT (0), optionally followed by a time-out in seconds. False when
// the state or the parameters are wrong (status set).
bool waitParameters(scpi_leafCall& c, int32_t* all, bool* timed, double* timeout)
{
    // A query ends here with the status unchanged. The callers return on false without touching
    // the status themselves.
    if (c.state != SCPI_MATCH_END)
        return false;
    // The first attempt at parsing works on this copy, so whatever the parser does to its text
    // leaves c.params whole for the second attempt. It lives until the function returns because
    // the parsed parameters are still used below.
    char copy[SCPI_NODE_TEXT_SIZE];
    // Missing parameters become an empty text, since %s must not be given NULL. A longer text is
    // cut to the buffer size and stays terminated.
    std::snprintf(copy, sizeof copy, "%s", c.params != nullptr ? c.params : "");
    char* first = nullptr;
    char* second = nullptr;
    // Two parameters are tried first, and success alone marks the wait as timed. "ALL,5" gives all
    // = 1, timed = true and timeout = 5.0.
    int32_t rc = _scpi_getParameters(copy, 2, &first, &second);
    *timed = rc == 0;
    // With "NEXT" the first attempt lacks a parameter, timed is already false, and the text is
    // parsed again for exactly one. Other errors are not retried, so a surplus parameter is
    // reported and not taken for the untimed form.
    if (rc == SCPI_ERR_MISSING_PARAM || rc == SCPI_ERR_QUEUE_OVERFLOW)
        rc = _scpi_getParameters(c.params, 1, &first);
    // Covers both attempts: rc holds the error of the second one if it was made, otherwise that of
    // the first.
    if (rc != 0) {
        *c.status = rc;
        return false;
    }
    if (scpi_isParam("ALL", first))
        *all = 1;
    else if (scpi_isParam("NEXT", first))
        *all = 0;
    else {
        *c.status = SCPI_ERR_PARAM_NOT_ALLOWED;
        return false;
    }
    *timeout = 0.0;
    // The second parameter may be read only when the two-parameter attempt succeeded. Otherwise
    // the time-out stays at the 0.0 set just before.
    if (*timed) {
        *c.status = scpi_str2double(second, timeout);
        if (*c.status != 0)
            return false;
    }
    // From here the caller may rely on all three outputs; after false they may be only partly
    // written.
    return true;
}

// The timed and untimed waits are separate operations with different signatures, hence two slots.
// The presence of the second parameter decides, not its value: "NEXT,0" calls the timed one with
// 0.0, while "NEXT" calls the untimed one.
template <int (**Wait)(Device*, int32_t), int (**TimedWait)(Device*, int32_t, double)>
void calcWait(scpi_leafCall& c)
{
    int32_t all = 0;
    bool timed = false;
    double timeout = 0.0;
    if (!waitParameters(c, &all, &timed, &timeout))
        return;
    *c.status = timed ? Direct<int (*)(Device*, int32_t, double), TimedWait>::call(c.device, all, timeout)
                      : Direct<int (*)(Device*, int32_t), Wait>::call(c.device, all);
}

// Uses one operation for both forms, so a missing time-out reaches it as 0.0 and "ALL" makes the
// same call as "ALL,0".
void calcWaitAverage(scpi_leafCall& c)
{
    int32_t all = 0;
    bool timed = false;
    double timeout = 0.0;
    if (!waitParameters(c, &all, &timed, &timeout))
        return;
    *c.status = KX_DIRECT(Automeasure_waitForMeasurement)(c.device, all, timeout);
}

// The baseband analyser stubs: reported as missing only where the analyser is.
template <const char* const* Note>
void calcBasebandStub(scpi_leafCall& c)
{
    // The slot serves purely as a sign that the analyser exists and is never called here. Without
    // it the leaf prints nothing and leaves the status alone.
    if (!kx_isInstalled(Automeasure_getAnSpectrumData))
        return;
    printd("%s", *Note);
    *c.status = SCPI_ERR_NOT_IMPLEMENTED;
}

// Notes are named variables because a template argument cannot be a string literal;
// calcBasebandStub takes the address of one of these, which has static storage.
constexpr const char* kBbPrelAver = "CALC:BB:PREL:AVER -> not yet implemented\n";
constexpr const char* kBbTracNois = "CALC:BB:TRAC:NOIS -> not yet implemented\n";
constexpr const char* kBbTracFreq = "CALC:BB:TRAC:FREQ -> not yet implemented\n";

// ---- CONFigure:NOISe -----------------------------------------------------------------

// Queries answer "%d"; a command takes one unsigned integer for a setter that no
// model of this firmware has, so the default runs and the command is accepted.
template <class Value>
void noiseSetting(scpi_leafCall& c, Value (*get)(Device*))
{
    // The getter's result is cast to int because the slots may return different types while the
    // answer format expects an int.
    if (c.state == SCPI_MATCH_QUERY) {
        *c.status = _scpi_getParameters(c.params, 0);
        if (*c.status != 0)
            return;
        *c.status = scpi_tree_answerf(c, "%d", static_cast<int>(get(c.device)));
    } else if (c.state == SCPI_MATCH_END) {
        char* parameter = nullptr;
        *c.status = _scpi_getParameters(c.params, 1, &parameter);
        if (*c.status != 0)
            return;
        // The number is converted for its check alone: a text that is no unsigned integer is still
        // refused, and a good one is not stored.
        uint32_t value = 0;
        *c.status = scpi_str2uint(parameter, &value);
        if (*c.status == 0)
            *c.status = Device_unregisteredFunction();
    }
}

// The Value type of noiseSetting is deduced from the wrapper's return type, so these four leaves
// need no type of their own. With an empty slot the query answers 0.
void noiseDivider(scpi_leafCall& c) { noiseSetting(c, KX_DIRECT(Device_getPhaseNoiseDivider)); }
void noiseFilter(scpi_leafCall& c) { noiseSetting(c, KX_DIRECT(Device_getPhaseNoiseFilter)); }
void noiseGain(scpi_leafCall& c) { noiseSetting(c, KX_DIRECT(Device_getLnaGain)); }
void noiseSamples(scpi_leafCall& c) { noiseSetting(c, KX_DIRECT(Device_getPhaseNoiseSamples)); }

// Can only be queried; a command returns at once with the status unchanged.
void noiseSampleFrequency(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = _scpi_getParameters(c.params, 0);
    if (*c.status != 0)
        return;
    // An empty slot gives a NULL pointer through the wrapper, and the device may give one too;
    // both are answered as 0. Only the integer member is reported, so a fractional part does not
    // appear.
    const kx_freq* frequency = KX_DIRECT(Device_getBaseSampleFrequency)(c.device);
    *c.status = scpi_tree_answerf(c, "%d", frequency != nullptr ? static_cast<int>(frequency->integer) : 0);
}

void noiseGainList(scpi_leafCall& c)
{
    if (c.state != SCPI_MATCH_QUERY)
        return;
    *c.status = _scpi_getParameters(c.params, 0);
    if (*c.status != 0)
        return;
    // The zero fill matters more here than in sensePnTest, because the operation is called without
    // asking whether it is installed. A missing one writes nothing and the query answers an empty
    // text.
    char text[SCPI_NODE_TEXT_SIZE] = {};
    KX_DIRECT(Device_getLnaGainList)(c.device, text);
    // Guarantees an end for the %s below even if the list filled the buffer to its last byte.
    text[sizeof text - 1] = '\0';
    *c.status = scpi_tree_answerf(c, "%s", text);
}

// ---- Tables ----------------------------------------------------------------------------

constexpr scpi_row kCalculate[] = {
    {"CALCulate:FREQuency", scpi_leaf_custom(readOnlyDouble<kConfigDefault, KX_DIRECT(Automeasure_config_getFrequency)>)},
    {"CALCulate:FREQuency:RAW", scpi_leaf_custom(readOnlyDouble<kConfigDefault, KX_DIRECT(Automeasure_config_getFrequencyRaw)>)},
    {"CALCulate:POWer", scpi_leaf_custom(readOnlyDouble<kConfigDefault, KX_DIRECT(Automeasure_config_getPower)>)},
    {"CALCulate:POWer:RAW", scpi_leaf_custom(readOnlyDouble<kConfigDefault, KX_DIRECT(Automeasure_config_getPowerRaw)>)},
    {"CALCulate:SPEC:WAIT", scpi_leaf_custom(calcWait<&Automeasure_waitForSPECMeasurement, &Automeasure_timedWaitForSPECMeasurement>)},
    {"CALCulate:VCO:WAIT", scpi_leaf_custom(calcWait<&Automeasure_waitForVCOMeasurement, &Automeasure_timedWaitForVCOMeasurement>)},
    {"CALCulate:WAIT:AVERage", scpi_leaf_custom(calcWaitAverage)},
    {"CALCulate:BB:PRELiminary:AVERage", scpi_leaf_custom(calcBasebandStub<&kBbPrelAver>)},
    {"CALCulate:BB:TRACe:FREQuency", scpi_leaf_custom(calcBasebandStub<&kBbTracFreq>)},
    {"CALCulate:BB:TRACe:NOISe", scpi_leaf_custom(calcBasebandStub<&kBbTracNois>)},
    // Not executable in this firmware.
    {"CALCulate:AN:PRELiminary:AVERage", kUnsupported},
    {"CALCulate:AN:PRELiminary:CORRelation", kUnsupported},
    {"CALCulate:AN:TRACe:FREQuency", kUnsupported},
    {"CALCulate:AN:TRACe:IMAGinary", kUnsupported},
    {"CALCulate:AN:TRACe:NOISe", kUnsupported},
    {"CALCulate:AN:TRACe:POWer", kUnsupported},
    {"CALCulate:AN:TRACe:SPOT", kUnsupported},
    {"CALCulate:AN:TRACe:SPUR:FREQuency", kUnsupported},
    {"CALCulate:AN:TRACe:SPUR:POWer", kUnsupported},
    {"CALCulate:FN", kUnsupported},
    {"CALCulate:FN:PRELiminary:AVERage", kUnsupported},
    {"CALCulate:FN:PRELiminary:CORRelation", kUnsupported},
    {"CALCulate:FN:TRACe:FREQuency", kUnsupported},
    {"CALCulate:FN:TRACe:IMAGinary", kUnsupported},
    {"CALCulate:FN:TRACe:NOISe", kUnsupported},
    {"CALCulate:FN:TRACe:POWer", kUnsupported},
    {"CALCulate:FN:TRACe:SPOT", kUnsupported},
    {"CALCulate:FN:TRACe:SPUR:FREQuency", kUnsupported},
    {"CALCulate:FN:TRACe:SPUR:POWer", kUnsupported},
    {"CALCulate:PN:PRELiminary:AVERage", kUnsupported},
    {"CALCulate:PN:PRELiminary:CORRelation", kUnsupported},
    {"CALCulate:PN:TEST", kUnsupported},
    {"CALCulate:PN:TRACe:FREQuency", kUnsupported},
    {"CALCulate:PN:TRACe:FUNCtion:AVARiance", kUnsupported},
    {"CALCulate:PN:TRACe:FUNCtion:AVARiance:SIGMa", kUnsupported},
    {"CALCulate:PN:TRACe:FUNCtion:AVARiance:TAU", kUnsupported},
    {"CALCulate:PN:TRACe:FUNCtion:INTegral", kUnsupported},
    {"CALCulate:PN:TRACe:FUNCtion:JITTer", kUnsupported},
    {"CALCulate:PN:TRACe:IMAGinary", kUnsupported},
    {"CALCulate:PN:TRACe:NOISe", kUnsupported},
    {"CALCulate:PN:TRACe:POWer", kUnsupported},
    {"CALCulate:PN:TRACe:SPOT", kUnsupported},
    {"CALCulate:PN:TRACe:SPUR:FREQuency", kUnsupported},
    {"CALCulate:PN:TRACe:SPUR:POWer", kUnsupported},
    {"CALCulate:SPEC:ITERation", kUnsupported},
    {"CALCulate:SPEC:TRACe:FREQuency", kUnsupported},
    {"CALCulate:SPEC:TRACe:SPECtrum", kUnsupported},
    {"CALCulate:VCO:ITERation", kUnsupported},
    {"CALCulate:VCO:TRACe:FREQuency", kUnsupported},
    {"CALCulate:VCO:TRACe:ISUPply", kUnsupported},
    {"CALCulate:VCO:TRACe:KPUSh", kUnsupported},
    {"CALCulate:VCO:TRACe:KVCO", kUnsupported},
    {"CALCulate:VCO:TRACe:PNoise", kUnsupported},
    {"CALCulate:VCO:TRACe:POWer", kUnsupported},
    {"CALCulate:VCO:TRACe:VOLTage", kUnsupported},
};

// Four of the live rows go through noiseSetting and take both forms; GAIN:LIST and FSample answer
// queries only. Giving an unsupported row a function means replacing its body, not adding a second
// row with the same pattern.
constexpr scpi_row kConfigure[] = {
    {"CONFigure:NOISe:DIVider", scpi_leaf_custom(noiseDivider)},
    {"CONFigure:NOISe:FILTer", scpi_leaf_custom(noiseFilter)},
    {"CONFigure:NOISe:GAIN", scpi_leaf_custom(noiseGain)},
    {"CONFigure:NOISe:GAIN:LIST", scpi_leaf_custom(noiseGainList)},
    {"CONFigure:NOISe:SAMPles", scpi_leaf_custom(noiseSamples)},
    {"CONFigure:NOISe:FSample", scpi_leaf_custom(noiseSampleFrequency)},
    // Not executable in this firmware.
    {"CONFigure:ATTenuation", kUnsupported},
    {"CONFigure:ATTenuation:AUTO", kUnsupported},
    {"CONFigure:FREQuency", kUnsupported},
    {"CONFigure:FREQuency:AUTO", kUnsupported},
    {"CONFigure:FREQuency:SPOT", kUnsupported},
    {"CONFigure:FREQuency:STARt", kUnsupported},
    {"CONFigure:FREQuency:STOP", kUnsupported},
    {"CONFigure:MEASurement:ITERations", kUnsupported},
    {"CONFigure:MEASurement:PPD", kUnsupported},
    {"CONFigure:MODE", kUnsupported},
    {"CONFigure:NOISe:BOARd", kUnsupported},
    {"CONFigure:NOISe:CHANnel", kUnsupported},
    {"CONFigure:NOISe:CLOCk", kUnsupported},
    {"CONFigure:NOISe:DELay", kUnsupported},
    {"CONFigure:NOISe:VERSion", kUnsupported},
    {"CONFigure:PN:LOOP", kUnsupported},
    {"CONFigure:PN:LOOP:AUTO", kUnsupported},
    {"CONFigure:PN:METHod", kUnsupported},
};

// A table without a live row still makes these headers part of the tree, listed as unsupported.
constexpr scpi_row kMeasure[] = {
    // Not executable in this firmware.
    {"MEASure:FREQuency", kUnsupported},
    {"MEASure:NOISe", kUnsupported},
    {"MEASure:NOISe:FD", kUnsupported},
    {"MEASure:NOISe:FILTered", kUnsupported},
    {"MEASure:NOISe:VALid", kUnsupported},
    {"MEASure:SUPPly<n>:CURRent", kUnsupported},
};

// Builds a row from a stem X pasted into three slot names: PhaseNoise gives isPhaseNoiseEnabled,
// enablePhaseNoise and disablePhaseNoise behind the common prefix. The pattern is a separate
// argument because the command word can differ from the stem, as PNoise does.
#define VCO_TEST(pattern, X)                                                                       \
    {pattern, scpi_leaf_custom(configuredBool<kConfigVco, KX_DIRECT(Automeasure_configVCO_is##X##Enabled), \
                                              KX_DIRECT(Automeasure_configVCO_enable##X),          \
                                              KX_DIRECT(Automeasure_configVCO_disable##X)>)}
// The handler argument is the name of a template, so the same macro makes double rows for the
// start and stop voltages and an int32 row for the number of points. The limits are passed as slot
// addresses and the value and setter as wrappers, as the handlers expect.
#define VCO_VOLTAGE(pattern, handler, X)                                                  \
    {pattern, scpi_leaf_custom(handler<kConfigVco, KX_DIRECT(Automeasure_configVCO_get##X), \
                                       &Automeasure_configVCO_getMin##X,                   \
                                       &Automeasure_configVCO_getMax##X,                   \
                                       KX_DIRECT(Automeasure_configVCO_set##X)>)}

// Besides custom and unsupported leaves, this table has rows with a fixed outcome: the PN:POWer
// group carries the not-implemented error, while TRANsient carries status 0 and so is accepted
// with no more than a note.
constexpr scpi_row kSense[] = {
    {"SENSe:PN:POWer", scpi_leaf_none(-1, SCPI_ERR_NOT_IMPLEMENTED)},
    {"SENSe:PN:POWer:AUTO", scpi_leaf_none(-1, SCPI_ERR_NOT_IMPLEMENTED, scpi_form::any, kNotYetDone)},
    {"SENSe:PN:POWer:DETect", scpi_leaf_none(-1, SCPI_ERR_NOT_IMPLEMENTED, scpi_form::any, kNotYetDone)},
    {"SENSe:TRANsient", scpi_leaf_none(-1, 0, scpi_form::any, kNotYetDone)},
    {"SENSe:PN:INIT", scpi_leaf_custom(sensePnInit)},
    {"SENSe:FREQuency", scpi_leaf_custom(configuredDouble<kConfigDefault, KX_DIRECT(Automeasure_config_getFrequency),
                                                          &Automeasure_config_getMinFrequency,
                                                          &Automeasure_config_getMaxFrequency,
                                                          KX_DIRECT(Automeasure_config_setFrequency)>)},
    {"SENSe:FREQuency:EXECute", scpi_leaf_custom(senseFrequencyExecute)},
    {"SENSe:FREQuency:RANGe", scpi_leaf_custom(senseFrequencyRange)},
    {"SENSe:PN:TEST", scpi_leaf_custom(sensePnTest)},
    VCO_TEST("SENSe:VCO:TEST:FREQuency", Frequency),
    VCO_TEST("SENSe:VCO:TEST:ISUPply", ISupply),
    VCO_TEST("SENSe:VCO:TEST:KPUSh", KPush),
    VCO_TEST("SENSe:VCO:TEST:KVCO", KVCO),
    VCO_TEST("SENSe:VCO:TEST:PNoise", PhaseNoise),
    VCO_TEST("SENSe:VCO:TEST:POWer", Power),
    VCO_VOLTAGE("SENSe:VCO:VOLTage:STARt", configuredDouble, VoltageStart),
    VCO_VOLTAGE("SENSe:VCO:VOLTage:STOP", configuredDouble, VoltageStop),
    VCO_VOLTAGE("SENSe:VCO:VOLTage:POINts", configuredInt32, VoltagePoints),
    {"SENSe:VCO:REFerences<n>", scpi_leaf_custom(senseVcoReference)},
    {"SENSe:PN:REFerences<n>", scpi_leaf_custom(sensePnReference)},
    {"SENSe:PATH", scpi_leaf_custom(sensePath)},
    {"SENSe:PATH:AM", scpi_leaf_custom(switchPath<&Device_setAm>)},
    {"SENSe:PATH:BB", scpi_leaf_custom(switchPath<&Device_setBb>)},
    {"SENSe:PATH:PN", scpi_leaf_custom(switchPath<&Device_setPn>)},
    {"SENSe:PATH:MUX", scpi_leaf_custom(switchPath<&Device_setMuxPath>)},
    // Not executable in this firmware.
    {"SENSe:ADC:ROSCillator:LOCKed", kUnsupported},
    {"SENSe:ADC:ROSCillator:SOUR", kUnsupported},
    {"SENSe:AN:AVERage", kUnsupported},
    {"SENSe:AN:CORRelation", kUnsupported},
    {"SENSe:AN:FREQuency", kUnsupported},
    {"SENSe:AN:FREQuency:AUTO", kUnsupported},
    {"SENSe:AN:FREQuency:DETect", kUnsupported},
    {"SENSe:AN:FREQuency:STARt", kUnsupported},
    {"SENSe:AN:FREQuency:STOP", kUnsupported},
    {"SENSe:AN:PPD", kUnsupported},
    {"SENSe:AN:PULSe", kUnsupported},
    {"SENSe:AN:PULSe:DUTYcycle", kUnsupported},
    {"SENSe:AN:PULSe:GATE", kUnsupported},
    {"SENSe:AN:PULSe:RATE", kUnsupported},
    {"SENSe:AN:RESet", kUnsupported},
    {"SENSe:AN:SMOothing:APERture", kUnsupported},
    {"SENSe:AN:SMOothing:STATe", kUnsupported},
    {"SENSe:AN:SPURious:OMISsion", kUnsupported},
    {"SENSe:AN:SPURious:THReshold", kUnsupported},
    {"SENSe:BB:METHod", kUnsupported},
    {"SENSe:BN:AVERage", kUnsupported},
    {"SENSe:BN:CORRelation", kUnsupported},
    {"SENSe:BN:FREQuency:STARt", kUnsupported},
    {"SENSe:BN:FREQuency:STOP", kUnsupported},
    {"SENSe:BN:PPD", kUnsupported},
    {"SENSe:BN:RESet", kUnsupported},
    {"SENSe:BN:SMOothing:APERture", kUnsupported},
    {"SENSe:BN:SMOothing:STATe", kUnsupported},
    {"SENSe:BN:SPURious:OMISsion", kUnsupported},
    {"SENSe:BN:SPURious:THReshold", kUnsupported},
    {"SENSe:FN:AVERage", kUnsupported},
    {"SENSe:FN:CORRelation", kUnsupported},
    {"SENSe:FN:FREQuency", kUnsupported},
    {"SENSe:FN:FREQuency:AUTO", kUnsupported},
    {"SENSe:FN:FREQuency:DETect", kUnsupported},
    {"SENSe:FN:FREQuency:STARt", kUnsupported},
    {"SENSe:FN:FREQuency:STOP", kUnsupported},
    {"SENSe:FN:PPD", kUnsupported},
    {"SENSe:FN:RESet", kUnsupported},
    {"SENSe:FN:SMOothing:APERture", kUnsupported},
    {"SENSe:FN:SMOothing:STATe", kUnsupported},
    {"SENSe:FN:SPURious:OMISsion", kUnsupported},
    {"SENSe:FN:SPURious:THReshold", kUnsupported},
    {"SENSe:FREQuency:AUTO", kUnsupported},
    {"SENSe:FREQuency:DETect", kUnsupported},
    {"SENSe:FREQuency:HARMonics", kUnsupported},
    {"SENSe:MODE", kUnsupported},
    {"SENSe:PN:ASET", kUnsupported},
    {"SENSe:PN:ASET:AUTO", kUnsupported},
    {"SENSe:PN:ASET:DETect", kUnsupported},
    {"SENSe:PN:ATTenuation", kUnsupported},
    {"SENSe:PN:ATTenuation:AUTO", kUnsupported},
    {"SENSe:PN:ATTenuation:DETect", kUnsupported},
    {"SENSe:PN:AVERage", kUnsupported},
    {"SENSe:PN:AVERage:COUNt", kUnsupported},
    {"SENSe:PN:CORRelation", kUnsupported},
    {"SENSe:PN:CORRelation:COUNt", kUnsupported},
    {"SENSe:PN:DCYC", kUnsupported},
    {"SENSe:PN:FREQuency", kUnsupported},
    {"SENSe:PN:FREQuency:AUTO", kUnsupported},
    {"SENSe:PN:FREQuency:DETect", kUnsupported},
    {"SENSe:PN:FREQuency:SPOT", kUnsupported},
    {"SENSe:PN:FREQuency:STARt", kUnsupported},
    {"SENSe:PN:FREQuency:STOP", kUnsupported},
    {"SENSe:PN:FUNCtion:RANGe", kUnsupported},
    {"SENSe:PN:IFGain", kUnsupported},
    {"SENSe:PN:IFGain:AUTO", kUnsupported},
    {"SENSe:PN:IFGain:DETect", kUnsupported},
    {"SENSe:PN:IFPath", kUnsupported},
    {"SENSe:PN:IFPath:AUTO", kUnsupported},
    {"SENSe:PN:KPHI", kUnsupported},
    {"SENSe:PN:KPHI:AUTO", kUnsupported},
    {"SENSe:PN:KPHI:DETect", kUnsupported},
    {"SENSe:PN:LOBandwidth", kUnsupported},
    {"SENSe:PN:LOBandwidth:AUTO", kUnsupported},
    {"SENSe:PN:LOBW", kUnsupported},
    {"SENSe:PN:LOCKonly", kUnsupported},
    {"SENSe:PN:MEASure:SPOT", kUnsupported},
    {"SENSe:PN:METHod", kUnsupported},
    {"SENSe:PN:PPD", kUnsupported},
    {"SENSe:PN:PREAmplifier", kUnsupported},
    {"SENSe:PN:PULSe", kUnsupported},
    {"SENSe:PN:PURA", kUnsupported},
    {"SENSe:PN:REFerences<n>:SENS", kUnsupported},
    {"SENSe:PN:REFerences<n>:SENS:EXECute", kUnsupported},
    {"SENSe:PN:RESet", kUnsupported},
    {"SENSe:PN:SMOothing:APERture", kUnsupported},
    {"SENSe:PN:SMOothing:STATe", kUnsupported},
    {"SENSe:PN:SPURious:OMISsion", kUnsupported},
    {"SENSe:PN:SPURious:THReshold", kUnsupported},
    {"SENSe:PN:ZETA", kUnsupported},
    {"SENSe:POWer:EXECute", kUnsupported},
    {"SENSe:RESet", kUnsupported},
    {"SENSe:ROSCillator:INTernal", kUnsupported},
    {"SENSe:ROSCillator:INTernal:LOWNoise", kUnsupported},
    {"SENSe:SPECtrum:TEST:ATTenuation", kUnsupported},
    {"SENSe:SPECtrum:TEST:ATTenuation:AUTO", kUnsupported},
    {"SENSe:SPECtrum:TEST:CALibrate", kUnsupported},
    {"SENSe:SPECtrum:TEST:FREQuency:STARt", kUnsupported},
    {"SENSe:SPECtrum:TEST:FREQuency:STOP", kUnsupported},
    {"SENSe:SPECtrum:TEST:ITERations", kUnsupported},
    {"SENSe:SPECtrum:TEST:POINt", kUnsupported},
    {"SENSe:SPECtrum:TEST:RBW", kUnsupported},
    {"SENSe:SPECtrum:TEST:RBW:AUTO", kUnsupported},
    {"SENSe:SPECtrum:TEST:RLEVel", kUnsupported},
    {"SENSe:SPECtrum:TEST:ROSCillator:LOCKed", kUnsupported},
    {"SENSe:SPECtrum:TEST:ROSCillator:SOURce", kUnsupported},
    {"SENSe:TRANsient:ROSCillator:LOCKed", kUnsupported},
    {"SENSe:TRANsient:ROSCillator:SOURce", kUnsupported},
    {"SENSe:VCO:DWELL", kUnsupported},
    {"SENSe:VCO:TEST:PNoise:COUNt", kUnsupported},
    {"SENSe:VCO:TEST:PNoise:OFFSet<n>", kUnsupported},
    {"SENSe:VCO:TYPE", kUnsupported},
};

#undef VCO_TEST
#undef VCO_VOLTAGE

}  // namespace

// The span refers to the constant array itself and takes its length from it, so it stays valid for
// the whole run and new rows are included without a count to maintain.
std::span<const scpi_row> scpi_tree_calculateRows() { return kCalculate; }
std::span<const scpi_row> scpi_tree_configureRows() { return kConfigure; }
std::span<const scpi_row> scpi_tree_measureRows() { return kMeasure; }
std::span<const scpi_row> scpi_tree_senseRows() { return kSense; }
