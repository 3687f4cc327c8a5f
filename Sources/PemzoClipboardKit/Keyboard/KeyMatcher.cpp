#include "PemzoClipboardKit/Keyboard/KeyMatcher.h"

#include <algorithm>

namespace pemzo {

namespace {

bool isModifierOnly(const std::optional<KeyChord>& chord)
{
    return chord && chord->isModifierOnly();
}

void press(KeyMatcher::Binding& n, double time, QList<KeyTrigger>& out)
{
    n.armedUntil.reset();
    n.active = true;
    n.clean = true;
    n.since = time;
    out.append(KeyTrigger::pressed(n.action));
}

} // namespace

void KeyMatcher::use(const DictationBindings& bindings)
{
    m_bindings.clear();
    for (auto it = bindings.cbegin(); it != bindings.cend(); ++it) {
        if (!it->first.isModifierOnly())
            continue;
        Binding binding;
        binding.action = it.key();
        binding.hotkey = it.value();
        m_bindings.append(binding);
    }
    std::sort(m_bindings.begin(), m_bindings.end(), [](const Binding& a, const Binding& b) {
        return DictationActions::rawValue(a.action) < DictationActions::rawValue(b.action);
    });
    reset();
}

void KeyMatcher::reset()
{
    m_held = {};
    m_heldKeys.clear();
    for (Binding& binding : m_bindings) {
        binding.active = false;
        binding.stepOneSince.reset();
        binding.armedUntil.reset();
        binding.swallowUp.reset();
    }
}

KeyMatcher::Result KeyMatcher::handle(const RawKeyboardEvent& event)
{
    Result result;
    switch (event.kind) {
    case RawKeyboardEvent::Kind::keyDown:
        reconcile(event.flags, event.time, result.triggers);
        if (event.isRepeat) {
            result.swallow = std::any_of(m_bindings.cbegin(), m_bindings.cend(),
                                         [&](const Binding& b) { return b.swallowUp == event.keyCode; });
            return result;
        }
        m_heldKeys.insert(event.keyCode);
        result.swallow = keyDown(event.keyCode, event.time, result.triggers);
        return result;

    case RawKeyboardEvent::Kind::keyUp:
        m_heldKeys.remove(event.keyCode);
        for (Binding& b : m_bindings) {
            if (b.swallowUp != event.keyCode)
                continue;
            b.swallowUp.reset();
            result.swallow = isActive(b.action);
            if (b.active) {
                b.active = false;
                result.triggers.append(KeyTrigger::released(b.action, true, event.time - b.since));
            }
        }
        return result;

    case RawKeyboardEvent::Kind::flagsChanged: {
        const auto modifier = ModifierKeys::forKeyCode(event.keyCode);
        if (!modifier) {
            reconcile(event.flags, event.time, result.triggers);
            return result;
        }
        bool down = false;
        if (event.flags & ModifierKeys::flagMask(*modifier)) {
            // Without device bits the kind alone cannot tell which key moved, so the event toggles it.
            if (*modifier == ModifierKey::fn || (event.flags & ModifierKeys::allDeviceBits) == 0)
                down = !m_held.contains(*modifier);
            else
                down = (event.flags & ModifierKeys::deviceMask(*modifier)) != 0;
        }
        if (down)
            m_held.insert(*modifier);
        else
            m_held.remove(*modifier);
        reconcile(event.flags, event.time, result.triggers);
        modifiersChanged(event.time, result.triggers);
        return result;
    }
    }
    return result;
}

void KeyMatcher::reconcile(quint64 flags, double time, QList<KeyTrigger>& out)
{
    // Repairs the held set after a lost release.
    bool removed = false;
    for (const ModifierKey key : m_held.toList())
        if (!ModifierKeys::isDown(key, flags)) {
            m_held.remove(key);
            removed = true;
        }
    if (removed)
        modifiersChanged(time, out);
}

void KeyMatcher::modifiersChanged(double time, QList<KeyTrigger>& out)
{
    for (Binding& binding : m_bindings) {
        const Binding b = binding;
        Binding n = b;
        const ModifierSet first = b.hotkey.first.modifiers;

        if (!b.hotkey.then) {
            if (b.active) {
                if (!first.isSubsetOf(m_held)) {
                    n.active = false;
                    out.append(KeyTrigger::released(b.action, b.clean, time - b.since));
                } else if (m_held != first && b.clean) {
                    n.clean = false;
                    out.append(KeyTrigger::interrupted(b.action));
                }
            } else if (m_held == first && m_heldKeys.isEmpty()) {
                press(n, time, out);
            }
            binding = n;
            continue;
        }

        const KeyChord& then = *b.hotkey.then;
        const ModifierSet second = then.modifiers;
        const bool secondModifierOnly = isModifierOnly(b.hotkey.then);

        if (b.armedUntil && *b.armedUntil < time)
            n.armedUntil.reset();

        bool secondReleased = false;
        if (b.active && secondModifierOnly && !second.isSubsetOf(m_held)) {
            n.active = false;
            out.append(KeyTrigger::released(b.action, b.clean, time - b.since));
            secondReleased = true;
        }

        if (!secondReleased) {
            if (n.armedUntil) {
                if (secondModifierOnly && m_held == second && m_heldKeys.isEmpty()) {
                    press(n, time, out);
                    binding = n;
                    continue;
                }
                if (!m_held.isSubsetOf(second))
                    n.armedUntil.reset();
            }
            if (b.active) {
                binding = n;
                continue;
            }
        }

        if (!n.armedUntil) {
            if (!b.stepOneSince) {
                if (m_held == first && m_heldKeys.isEmpty()) {
                    n.stepOneSince = time;
                    n.stepOneClean = true;
                }
            } else if (first.isSubsetOf(m_held)) {
                if (m_held != first)
                    n.stepOneClean = false;
            } else {
                n.stepOneSince.reset();
                if (b.stepOneClean && m_held.isEmpty() && time - *b.stepOneSince <= tapLimit)
                    n.armedUntil = time + armedFor;
            }
        }
        binding = n;
    }
}

bool KeyMatcher::keyDown(quint16 code, double time, QList<KeyTrigger>& out)
{
    bool swallow = false;
    for (Binding& binding : m_bindings) {
        const Binding b = binding;
        Binding n = b;
        if (!b.hotkey.then) {
            if (b.active && b.clean) {
                n.clean = false;
                out.append(KeyTrigger::interrupted(b.action));
            }
            binding = n;
            continue;
        }
        const KeyChord& then = *b.hotkey.then;
        if (b.armedUntil && time <= *b.armedUntil && then.key == code
            && m_held.kinds() == then.modifiers.kinds()) {
            n.armedUntil.reset();
            n.active = true;
            n.since = time;
            n.swallowUp = code;
            out.append(KeyTrigger::pressed(b.action));
            if (isActive(b.action))
                swallow = true;
        } else {
            n.armedUntil.reset();
            if (b.stepOneSince)
                n.stepOneClean = false;
            if (b.active && b.clean)
                n.clean = false;
        }
        binding = n;
    }
    return swallow;
}

} // namespace pemzo
