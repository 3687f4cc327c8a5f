#pragma once

#include <QString>

#include <array>

namespace pemzo {

// A value for each text buffer seen, found by the buffer's address: the
// labels of the insights are shared, so one label is one buffer, and finding
// it costs no hashing of its characters. Holds 96 buffers, few enough to
// stay in the nearest cache; past that, nothing more is kept.
template<typename Value>
class TextBuffers {
public:
    // The value kept for the text's buffer, or null.
    Value* find(const QString& text)
    {
        for (size_t i = start(text), probes = 0; probes < slotCount; i = (i + 1) % slotCount, ++probes) {
            Slot& slot = m_slots[i];
            if (slot.size < 0)
                return nullptr;
            if (slot.data == text.constData() && slot.size == text.size())
                return &slot.value;
        }
        return nullptr;
    }

    // Keeps the value for the text's buffer; null when full.
    Value* insert(const QString& text, Value value)
    {
        if (m_used * 4 >= slotCount * 3)
            return nullptr;
        size_t i = start(text);
        while (m_slots[i].size >= 0)
            i = (i + 1) % slotCount;
        ++m_used;
        m_slots[i] = {text.constData(), text.size(), std::move(value)};
        return &m_slots[i].value;
    }

private:
    static constexpr size_t slotCount = 128;

    struct Slot {
        const QChar* data = nullptr;
        qsizetype size = -1;
        Value value{};
    };

    static size_t start(const QString& text)
    {
        return size_t((quint64(quintptr(text.constData())) * 0x9e3779b97f4a7c15ull) >> 57) % slotCount;
    }

    std::array<Slot, slotCount> m_slots;
    size_t m_used = 0;
};

} // namespace pemzo
