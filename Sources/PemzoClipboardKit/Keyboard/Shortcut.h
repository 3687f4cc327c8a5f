#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace pemzo {

// A key with side-free modifiers: a Mac virtual key code and Carbon modifier
// bits, the form in which shortcuts are stored and registered.
struct Shortcut {
    static constexpr quint32 cmdKey = 0x100;
    static constexpr quint32 shiftKey = 0x200;
    static constexpr quint32 optionKey = 0x800;
    static constexpr quint32 controlKey = 0x1000;

    quint32 keyCode = 0;
    quint32 modifiers = 0;

    // Control + Option + R.
    static const Shortcut rewriteDefault;

    // From a key-down with its modifier flag word; none unless Command,
    // Option or Control is held (Shift alone makes no shortcut).
    static std::optional<Shortcut> fromKeyEvent(quint16 keyCode, quint64 flags);

    // The modifiers as the PC names them, in the order Ctrl, Alt, Shift, Super, each with "+", then the key's name.
    QString label() const;
    // The modifiers' PC names in the order Ctrl, Alt, Shift, Super, each
    // followed by "+" (command is Super, option is Alt).
    static QString modifierPrefix(bool control, bool option, bool shift, bool command);
    // A fixed name, a function key, else what the current layout prints on
    // the key in upper case, else "?".
    static QString keyName(quint32 keyCode);

    QJsonObject toJson() const;
    static std::optional<Shortcut> fromJson(const QJsonObject& object);

    friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

inline size_t qHash(const Shortcut& shortcut, size_t seed = 0) noexcept
{
    return ::qHash((quint64(shortcut.keyCode) << 32) | shortcut.modifiers, seed);
}

} // namespace pemzo
