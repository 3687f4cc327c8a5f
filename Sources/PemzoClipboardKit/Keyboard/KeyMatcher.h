#pragma once

#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoClipboardKit/Keyboard/KeyTrigger.h"
#include "PemzoClipboardKit/Keyboard/RawKeyboardEvent.h"

#include <QList>
#include <QSet>

#include <functional>
#include <optional>

namespace pemzo {

// Turns keyboard events into triggers for the dictation keys that a global
// hot key cannot express: modifiers alone, one side of a pair, two chords in
// a row. Owns no clock: every event carries its time. Not thread-safe; the
// owner serialises every call.
class KeyMatcher {
    Q_DISABLE_COPY(KeyMatcher)
public:
    struct Binding {
        DictationAction action = DictationAction::hold;
        Hotkey hotkey;
        bool active = false; // the key (second chord) is down and pressed was sent
        bool clean = true;   // nothing else went down since the press
        double since = 0;    // time of the press
        std::optional<double> stepOneSince; // exactly the first chord went down then
        bool stepOneClean = true;
        std::optional<double> armedUntil; // the first chord was tapped; the second counts until then
        std::optional<quint16> swallowUp; // key whose key-up and repeats are swallowed
    };

    struct Result {
        QList<KeyTrigger> triggers;
        bool swallow = false;
    };

    // A first press held no longer than this, then let go, arms the second chord...
    static constexpr double tapLimit = 0.5;
    // ...which then counts for this long after the release.
    static constexpr double armedFor = 0.45;

    KeyMatcher() = default;

    // Keeps only keys whose first chord is modifier-only and starts afresh;
    // a press in progress ends without a release.
    void use(const DictationBindings& bindings);
    Result handle(const RawKeyboardEvent& event);
    // Abandons every press in progress.
    void reset();
    // Whether the owner wants the action now; consulted only for swallowing.
    void setIsActive(std::function<bool(DictationAction)> isActive) { m_isActive = std::move(isActive); }

    const QList<Binding>& bindings() const { return m_bindings; }
    ModifierSet held() const { return m_held; }
    const QSet<quint16>& heldKeys() const { return m_heldKeys; }

private:
    void reconcile(quint64 flags, double time, QList<KeyTrigger>& out);
    void modifiersChanged(double time, QList<KeyTrigger>& out);
    bool keyDown(quint16 code, double time, QList<KeyTrigger>& out);
    bool isActive(DictationAction action) const { return !m_isActive || m_isActive(action); }

    QList<Binding> m_bindings;
    ModifierSet m_held;
    QSet<quint16> m_heldKeys;
    std::function<bool(DictationAction)> m_isActive;
};

} // namespace pemzo
