#include "PemzoClipboardKit/Keyboard/DictationAction.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace pemzo {

namespace {

constexpr const char* rawValues[] = {"hold", "toggle", "stop", "stopRaw", "cancel", "reinsert", "switchMode"};

} // namespace

QString DictationActions::rawValue(DictationAction action)
{
    return QLatin1String(rawValues[quint8(action)]);
}

std::optional<DictationAction> DictationActions::fromRawValue(const QString& raw)
{
    for (const DictationAction action : allCases)
        if (raw == QLatin1String(rawValues[quint8(action)]))
            return action;
    return std::nullopt;
}

bool DictationActions::onlyWhileListening(DictationAction action)
{
    switch (action) {
    case DictationAction::stop:
    case DictationAction::stopRaw:
    case DictationAction::cancel:
    case DictationAction::switchMode: return true;
    default: return false;
    }
}

bool DictationActions::everyday(DictationAction action)
{
    switch (action) {
    case DictationAction::hold:
    case DictationAction::toggle:
    case DictationAction::cancel:
    case DictationAction::switchMode: return true;
    default: return false;
    }
}

const DictationBindings& DictationActions::defaults()
{
    static const DictationBindings bindings{
        {DictationAction::hold, Hotkey::modifier(ModifierKey::rightOption)},
        // Alt+Space is the window menu's key on most Linux desktops.
        {DictationAction::toggle, Hotkey::combo(49, {ModifierKey::leftControl, ModifierKey::leftOption})},
        {DictationAction::cancel, Hotkey::combo(53, {})},
        {DictationAction::switchMode, Hotkey::combo(49, {ModifierKey::leftOption, ModifierKey::leftShift})},
    };
    return bindings;
}

QByteArray DictationActions::encodeBindings(const DictationBindings& bindings)
{
    QJsonObject object;
    for (const DictationAction action : allCases) {
        const auto it = bindings.constFind(action);
        object.insert(rawValue(action), it == bindings.cend() ? QJsonValue(QJsonValue::Null) : QJsonValue(it->toJson()));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DictationBindings> DictationActions::decodeBindings(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    DictationBindings bindings = defaults();
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const auto action = fromRawValue(it.key());
        if (!action)
            continue;
        if (it.value().isNull()) {
            bindings.remove(*action);
            continue;
        }
        const auto hotkey = it.value().isObject() ? Hotkey::fromJson(it.value().toObject()) : std::nullopt;
        if (!hotkey)
            return std::nullopt;
        bindings.insert(*action, *hotkey);
    }
    return bindings;
}

} // namespace pemzo
