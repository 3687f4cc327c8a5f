/*
 * Turns the user's version names into compact JSON, one object under "names", and back, and picks
 * the text to show for a version.
 */
#include "PemzoSyncCore/Voice/VoiceModelNames.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace pemzo {

QString VoiceModelNames::label(const QString& version) const
{
    // A version without an entry gives an empty text, and a name of blanks trims to one, so both
    // get the default, such as "Your voice 7" for version "7".
    const QString stored = names.value(version).trimmed();
    return stored.isEmpty() ? QStringLiteral("Your voice ") + version : stored;
}

QByteArray VoiceModelNames::toJson() const
{
    QJsonObject map;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        map.insert(it.key(), it.value());
    return QJsonDocument(QJsonObject{{QStringLiteral("names"), map}}).toJson(QJsonDocument::Compact);
}

std::optional<VoiceModelNames> VoiceModelNames::fromJson(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    VoiceModelNames record;
    const QJsonValue names = document.object().value(QLatin1String("names"));
    // Text that is no JSON object gives nullopt above; an object without usable names is a valid,
    // empty record.
    if (!names.isObject())
        return record;
    // Taken whole, as a list is: one value that is no text empties it.
    const QJsonObject map = names.toObject();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.value().isString())
            return VoiceModelNames{};
        record.names.insert(it.key(), it.value().toString());
    }
    return record;
}

} // namespace pemzo
