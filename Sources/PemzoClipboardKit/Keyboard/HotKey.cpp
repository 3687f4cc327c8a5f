#include "PemzoClipboardKit/Keyboard/HotKey.h"

#include "PemzoPlatform/Keys/GlobalHotKeys.h"

#include <QCoreApplication>

namespace pemzo {

namespace {

quint32 nextHotKeyId = 1;

void post(const HotKey::Callback& callback)
{
    if (callback)
        QMetaObject::invokeMethod(QCoreApplication::instance(), callback, Qt::QueuedConnection);
}

} // namespace

quint32 HotKey::nextID()
{
    return nextHotKeyId;
}

QString HotKey::takenMessage(const QString& keyLabel)
{
    static const QString prefix = QStringLiteral("Another app already uses");
    static const QString suffix = QStringLiteral(": pick another.");
    return prefix + QLatin1Char(' ') + keyLabel + suffix;
}

HotKey::HotKey(const Shortcut& shortcut, Callback action, Callback onRelease, GlobalHotKeys* hotKeys, quint32 id)
    : m_shortcut(shortcut), m_action(std::move(action)), m_onRelease(std::move(onRelease)), m_hotKeys(hotKeys),
      m_id(id)
{
}

std::unique_ptr<HotKey> HotKey::make(const Shortcut& shortcut, Callback action, Callback onRelease,
                                     GlobalHotKeys* hotKeys, Modifiers modifiers)
{
    const quint32 id = nextHotKeyId++;
    if (!hotKeys)
        hotKeys = &GlobalHotKeys::shared();
    if (shortcut.keyCode > 0xffff)
        return nullptr;
    const bool any = modifiers == Modifiers::any && shortcut.modifiers == 0;
    const auto result = any ? hotKeys->registerKeyUnderAnyModifiers(quint16(shortcut.keyCode))
                            : hotKeys->registerKey(quint16(shortcut.keyCode), shortcut.modifiers);
    if (result.outcome != GlobalHotKeys::Outcome::registered)
        return nullptr;

    std::unique_ptr<HotKey> hotKey(new HotKey(shortcut, std::move(action), std::move(onRelease), hotKeys, id));
    HotKey* self = hotKey.get();
    self->m_registration = result.id;
    self->m_modifiers = any ? Modifiers::any : Modifiers::exact;
    // Each hot key hears every key event of the platform and takes only its own.
    self->m_pressed = QObject::connect(hotKeys, &GlobalHotKeys::pressed, hotKeys, [self](quint32 registration) {
        if (registration == self->m_registration)
            post(self->m_action);
    });
    self->m_released = QObject::connect(hotKeys, &GlobalHotKeys::released, hotKeys, [self](quint32 registration) {
        if (registration == self->m_registration)
            post(self->m_onRelease);
    });
    return hotKey;
}

std::unique_ptr<HotKey> HotKey::holdModifier(quint16 macKeyCode, GlobalHotKeys* hotKeys)
{
    const quint32 id = nextHotKeyId++;
    if (!hotKeys)
        hotKeys = &GlobalHotKeys::shared();
    const auto result = hotKeys->holdModifierKey(macKeyCode);
    if (result.outcome != GlobalHotKeys::Outcome::registered)
        return nullptr;
    std::unique_ptr<HotKey> hotKey(new HotKey(Shortcut{macKeyCode, 0}, {}, {}, hotKeys, id));
    hotKey->m_registration = result.id;
    return hotKey;
}

HotKey::~HotKey()
{
    QObject::disconnect(m_pressed);
    QObject::disconnect(m_released);
    if (m_registration)
        m_hotKeys->unregisterKey(m_registration);
}

} // namespace pemzo
