#pragma once

#include <functional>
#include <utility>

namespace pemzo {

// A two-way value for a control: reading asks `get`, writing hands the new
// value to `set`. The windows' switches are made of these so that a control
// calls an action instead of writing state.
template <typename T>
struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;

    T value() const { return get(); }
    void setValue(T value) const { set(std::move(value)); }
};

// Reads the negation of `binding` and stores the negation of what is written.
inline Binding<bool> inverted(Binding<bool> binding)
{
    return {[get = binding.get] { return !get(); }, [set = binding.set](bool value) { set(!value); }};
}

} // namespace pemzo
