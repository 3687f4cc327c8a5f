/*
 * Stands in for the key sender by keeping a list of accepted strokes; while unavailable, a press
 * returns false and leaves no trace.
 */
#pragma once

#include "PemzoPlatform/Keys/KeySender.h"

#include <QList>

#include <functional>

namespace pemzo {

// Records the strokes instead of posting them.
class MemoryKeySender final : public KeySender {
public:
    struct Stroke {
        quint16 macKeyCode = 0;
        bool shift = false;
        bool control = true;
        bool operator==(const Stroke&) const = default;
    };

    bool available = true;
    std::function<void(const Stroke&)> onPress;

    bool isAvailable() override { return available; }
    bool press(quint16 macKeyCode, bool control, bool shift) override
    {
        if (!available)
            return false;
        // The order follows Stroke's fields, with shift before control, the reverse of the
        // parameters.
        m_strokes.append({macKeyCode, shift, control});
        // Called after recording, so the callback already finds its stroke in strokes().
        if (onPress)
            onPress(m_strokes.last());
        return true;
    }
    const QList<Stroke>& strokes() const { return m_strokes; }

private:
    QList<Stroke> m_strokes;
};

} // namespace pemzo
