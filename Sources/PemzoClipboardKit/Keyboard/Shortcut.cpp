#include "PemzoClipboardKit/Keyboard/Shortcut.h"

#include "PemzoClipboardKit/Keyboard/ModifierKey.h"
#include "PemzoPlatform/Keys/Keyboard.h"

#include <QHash>
#include <QJsonValue>

#include <cmath>

namespace pemzo {

namespace {

QString fixedName(quint32 keyCode)
{
    switch (keyCode) {
    case 36: return QStringLiteral("Enter");
    case 48: return QStringLiteral("Tab");
    case 49: return QStringLiteral("Space");
    case 51: return QStringLiteral("Backspace");
    case 53: return QStringLiteral("Esc");
    case 123: return QStringLiteral("\u2190");
    case 124: return QStringLiteral("\u2192");
    case 125: return QStringLiteral("\u2193");
    case 126: return QStringLiteral("\u2191");
    default: return {};
    }
}

const QHash<quint32, int>& functionKeys()
{
    static const QHash<quint32, int> keys{
        {122, 1},  {120, 2},  {99, 3},   {118, 4},  {96, 5},   {97, 6},   {98, 7},
        {100, 8},  {101, 9},  {109, 10}, {103, 11}, {111, 12}, {105, 13}, {107, 14},
        {113, 15}, {106, 16}, {64, 17},  {79, 18},  {80, 19},  {90, 20},
    };
    return keys;
}

std::optional<quint32> readUInt32(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || number < 0 || number > 4294967295.0)
        return std::nullopt;
    return quint32(value.toInteger());
}

} // namespace

const Shortcut Shortcut::rewriteDefault{15, controlKey | optionKey};

std::optional<Shortcut> Shortcut::fromKeyEvent(quint16 keyCode, quint64 flags)
{
    quint32 modifiers = 0;
    if (flags & ModifierKeys::commandFlag)
        modifiers |= cmdKey;
    if (flags & ModifierKeys::optionFlag)
        modifiers |= optionKey;
    if (flags & ModifierKeys::controlFlag)
        modifiers |= controlKey;
    if (flags & ModifierKeys::shiftFlag)
        modifiers |= shiftKey;
    if ((modifiers & (cmdKey | optionKey | controlKey)) == 0)
        return std::nullopt;
    return Shortcut{keyCode, modifiers};
}

QString Shortcut::label() const
{
    return modifierPrefix(modifiers & controlKey, modifiers & optionKey, modifiers & shiftKey, modifiers & cmdKey)
        + keyName(keyCode);
}

QString Shortcut::modifierPrefix(bool control, bool option, bool shift, bool command)
{
    QString text;
    if (control)
        text += QStringLiteral("Ctrl+");
    if (option)
        text += QStringLiteral("Alt+");
    if (shift)
        text += QStringLiteral("Shift+");
    if (command)
        text += QStringLiteral("Super+");
    return text;
}

QString Shortcut::keyName(quint32 keyCode)
{
    if (const QString name = fixedName(keyCode); !name.isEmpty())
        return name;
    if (const auto it = functionKeys().constFind(keyCode); it != functionKeys().cend())
        return QStringLiteral("F%1").arg(*it);
    if (keyCode <= 0xffff)
        if (Keyboard* keyboard = Keyboard::current())
            if (const QString text = keyboard->keyText(quint16(keyCode)); !text.isEmpty())
                return text.toUpper();
    return QStringLiteral("?");
}

QJsonObject Shortcut::toJson() const
{
    return QJsonObject{{QStringLiteral("keyCode"), qint64(keyCode)},
                       {QStringLiteral("modifiers"), qint64(modifiers)}};
}

std::optional<Shortcut> Shortcut::fromJson(const QJsonObject& object)
{
    const auto keyCode = readUInt32(object.value(QStringLiteral("keyCode")));
    const auto modifiers = readUInt32(object.value(QStringLiteral("modifiers")));
    if (!keyCode || !modifiers)
        return std::nullopt;
    return Shortcut{*keyCode, *modifiers};
}

} // namespace pemzo
