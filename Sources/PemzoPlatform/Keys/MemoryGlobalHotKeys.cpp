/*
 * Plays global hot keys from a table in memory that maps an id to a key and modifier pair.
 * Registering adds to the table, and played presses and releases are looked up in it and answered
 * with signals. The whole-key and held-modifier registrations go through the plain one, told apart
 * by reserved modifier values. Combinations marked as taken are a separate set read only when
 * registering, so a mark set later leaves an existing registration working.
 */
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"

#include <algorithm>

namespace pemzo {

GlobalHotKeys::Result MemoryGlobalHotKeys::registerKey(quint16 macKeyCode, quint32 carbonModifiers)
{
    const Combination combination{macKeyCode, carbonModifiers};
    // A key already registered under any modifiers also refuses each exact combination of that
    // key. A refusal uses up no id.
    if (m_taken.contains(combination) || isRegistered(macKeyCode, carbonModifiers))
        return {Outcome::taken, 0};
    const quint32 id = m_nextId++;
    m_registered.insert(id, combination);
    return {Outcome::registered, id};
}

GlobalHotKeys::Result MemoryGlobalHotKeys::registerKeyUnderAnyModifiers(quint16 macKeyCode)
{
    // Only the bare key decides: with just {53, some modifier} marked as taken, key 53 still
    // registers here.
    if (m_taken.contains({macKeyCode, 0}))
        return {Outcome::taken, 0};
    return registerKey(macKeyCode, anyModifiers);
}

GlobalHotKeys::Result MemoryGlobalHotKeys::holdModifierKey(quint16 macKeyCode)
{
    return registerKey(macKeyCode, keyItself);
}

void MemoryGlobalHotKeys::setShiftsLevel(quint16 macKeyCode, bool shifts)
{
    if (shifts)
        m_levelShifts.insert(macKeyCode);
    else
        m_levelShifts.remove(macKeyCode);
    // Emitted even when nothing changed, and after the set is updated, so a slot that asks
    // shiftsLevel gets the new answer.
    Q_EMIT layoutChanged();
}

void MemoryGlobalHotKeys::unregisterKey(quint32 id)
{
    m_registered.remove(id);
}

void MemoryGlobalHotKeys::markTaken(quint16 macKeyCode, quint32 carbonModifiers)
{
    m_taken.insert({macKeyCode, carbonModifiers});
}

void MemoryGlobalHotKeys::markFree(quint16 macKeyCode, quint32 carbonModifiers)
{
    m_taken.remove({macKeyCode, carbonModifiers});
}

bool MemoryGlobalHotKeys::isRegistered(quint16 macKeyCode, quint32 carbonModifiers) const
{
    // The keyItself exception keeps isHeld false for a key that is merely registered under any
    // modifiers.
    for (const Combination& combination : m_registered)
        if (combination == Combination{macKeyCode, carbonModifiers}
            || (carbonModifiers != keyItself && combination == Combination{macKeyCode, anyModifiers}))
            return true;
    return false;
}

int MemoryGlobalHotKeys::registrationCount() const
{
    return int(std::count_if(m_registered.cbegin(), m_registered.cend(),
                             [](const Combination& combination) { return combination.second != keyItself; }));
}

bool MemoryGlobalHotKeys::press(quint16 macKeyCode, quint32 carbonModifiers)
{
    // Returns right after the signal, so the iterator is not used again once slots may have
    // changed the registrations.
    for (auto it = m_registered.cbegin(); it != m_registered.cend(); ++it)
        if (it.value() == Combination{macKeyCode, carbonModifiers} || it.value() == Combination{macKeyCode, anyModifiers}) {
            Q_EMIT pressed(it.key());
            return true;
        }
    return false;
}

bool MemoryGlobalHotKeys::release(quint16 macKeyCode, quint32 carbonModifiers)
{
    // No earlier press is required, and the modifiers must match the registration here too.
    for (auto it = m_registered.cbegin(); it != m_registered.cend(); ++it)
        if (it.value() == Combination{macKeyCode, carbonModifiers} || it.value() == Combination{macKeyCode, anyModifiers}) {
            Q_EMIT released(it.key());
            return true;
        }
    return false;
}

} // namespace pemzo
