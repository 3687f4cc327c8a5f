#pragma once

#include <QVariant>

#include <functional>
#include <memory>

namespace pemzo {

// A two-way reference to the caller's value: controls read it through get
// and write a user's change through set, and keep no copy of their own. The
// caller tells the control to re-read (sync()) when its value changed.
template <typename T>
struct DivuBinding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    T value() const { return get ? get() : T{}; }
    void write(const T& v) const
    {
        if (set)
            set(v);
    }

    // A value held by the binding itself (previews, pictures, tests).
    static DivuBinding local(T initial)
    {
        auto box = std::make_shared<T>(std::move(initial));
        return {[box] { return *box; }, [box](const T& v) { *box = v; }};
    }

    // A value that ignores writes.
    static DivuBinding constant(T v)
    {
        return {[v] { return v; }, [](const T&) {}};
    }

    // For Bool: reads the negation and writes the negation through.
    DivuBinding inverted() const
    {
        auto inner = *this;
        return {[inner] { return !inner.value(); }, [inner](const T& v) { inner.write(!v); }};
    }
};

// A binding seen as a QVariant, as the pickers take their selection; a
// written value of another type is dropped.
template <typename T>
DivuBinding<QVariant> variantBinding(DivuBinding<T> binding)
{
    return {[binding] { return QVariant::fromValue(binding.value()); },
            [binding](const QVariant& v) {
                if (v.metaType() == QMetaType::fromType<T>())
                    binding.write(v.value<T>());
            }};
}

} // namespace pemzo
