// A device operation replaced for one scope: the slot gets the fake, and the
// previous value comes back when the guard ends, so nothing leaks into the
// next test.
//
//   kxtest::SlotOverride setFrequency(Device_setFrequency, fakeSetFrequency);
#pragma once

#include <type_traits>

namespace kxtest {

template <class F>
class SlotOverride {
public:
    SlotOverride(F& slot, F fake) : slot_(slot), saved_(slot) { slot = fake; }
    ~SlotOverride() { slot_ = saved_; }
    SlotOverride(const SlotOverride&) = delete;
    SlotOverride& operator=(const SlotOverride&) = delete;

private:
    F& slot_;
    F saved_;
};

template <class F>
SlotOverride(F&, std::type_identity_t<F>) -> SlotOverride<F>;

}  // namespace kxtest
