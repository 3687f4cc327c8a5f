#pragma once

#include "PemzoPlatform/Keys/GlobalHotKeys.h"

#include <QHash>
#include <QPair>
#include <QSet>

namespace pemzo {

// Hot keys kept in memory for tests: combinations can be marked as held by
// another application, and presses are played by the test.
class MemoryGlobalHotKeys final : public GlobalHotKeys {
    Q_OBJECT
public:
    using Combination = QPair<quint16, quint32>; // Mac key code, Carbon modifiers

    // The modifiers of a registration under any modifiers, and of a held
    // modifier key, as the fake notes them.
    static constexpr quint32 anyModifiers = 0xffffffff;
    static constexpr quint32 keyItself = 0xfffffffe;

    using GlobalHotKeys::GlobalHotKeys;

    Result registerKey(quint16 macKeyCode, quint32 carbonModifiers) override;
    Result registerKeyUnderAnyModifiers(quint16 macKeyCode) override;
    Result holdModifierKey(quint16 macKeyCode) override;
    void unregisterKey(quint32 id) override;
    bool shiftsLevel(quint16 macKeyCode) const override { return m_levelShifts.contains(macKeyCode); }

    // The layout makes the key AltGr, or makes it a plain key again.
    void setShiftsLevel(quint16 macKeyCode, bool shifts);

    void markTaken(quint16 macKeyCode, quint32 carbonModifiers);
    // The other application let go of it.
    void markFree(quint16 macKeyCode, quint32 carbonModifiers);
    // Also true for the key registered under any modifiers.
    bool isRegistered(quint16 macKeyCode, quint32 carbonModifiers) const;
    // Hot keys registered, held modifier keys left out.
    int registrationCount() const;
    bool isHeld(quint16 macKeyCode) const { return isRegistered(macKeyCode, keyItself); }
    // Emits pressed/released for a registered combination (or the key under
    // any modifiers), as the event loop would.
    bool press(quint16 macKeyCode, quint32 carbonModifiers);
    bool release(quint16 macKeyCode, quint32 carbonModifiers);

private:
    QHash<quint32, Combination> m_registered;
    QSet<Combination> m_taken;
    QSet<quint16> m_levelShifts;
    quint32 m_nextId = 1;
};

} // namespace pemzo
