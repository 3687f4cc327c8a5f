#pragma once

#include "PemzoClipboardKit/Keyboard/Shortcut.h"

#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>

namespace pemzo {

class GlobalHotKeys;

// One registered global hot key, from construction to destruction. Its
// callbacks run on a later turn of the event loop than the key event.
class HotKey {
    Q_DISABLE_COPY(HotKey)
public:
    using Callback = std::function<void()>;
    // Exactly the shortcut's modifiers, or (for a key without modifiers) any held with it.
    enum class Modifiers { exact, any };

    // None when the platform refuses the combination (another application
    // holds it) or has no way to register it; nothing stays registered then.
    static std::unique_ptr<HotKey> make(const Shortcut& shortcut, Callback action, Callback onRelease = {},
                                        GlobalHotKeys* hotKeys = nullptr, Modifiers modifiers = Modifiers::exact);
    // Keeps a modifier key from the application in front while it lives;
    // it fires nothing. None when another application holds the key.
    static std::unique_ptr<HotKey> holdModifier(quint16 macKeyCode, GlobalHotKeys* hotKeys = nullptr);
    ~HotKey();

    quint32 id() const { return m_id; }
    const Shortcut& shortcut() const { return m_shortcut; }
    Modifiers modifiers() const { return m_modifiers; }

    // Ids are never reused, whether or not a registration succeeded.
    static quint32 nextID();

    // What the settings say of a key that did not register.
    static QString takenMessage(const QString& keyLabel);

private:
    HotKey(const Shortcut& shortcut, Callback action, Callback onRelease, GlobalHotKeys* hotKeys, quint32 id);

    Shortcut m_shortcut;
    Modifiers m_modifiers = Modifiers::exact;
    Callback m_action;
    Callback m_onRelease;
    GlobalHotKeys* m_hotKeys = nullptr;
    quint32 m_id = 0;
    quint32 m_registration = 0;
    QMetaObject::Connection m_pressed;
    QMetaObject::Connection m_released;
};

} // namespace pemzo
