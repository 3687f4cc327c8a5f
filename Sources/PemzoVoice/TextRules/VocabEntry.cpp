/*
 * Converts vocabulary entries to and from JSON, and turns the words held in the settings into
 * entries.
 */
#include "PemzoVoice/TextRules/VocabEntry.h"

#include "PemzoSyncCore/AI/AISettings.h"

#include <QJsonArray>

namespace pemzo {

QJsonObject VocabEntry::toJson() const
{
    return QJsonObject{
        {QStringLiteral("text"), text},
        {QStringLiteral("heardAs"), QJsonArray::fromStringList(heardAs)},
        {QStringLiteral("own"), own},
    };
}

std::optional<VocabEntry> VocabEntry::fromJson(const QJsonObject& json)
{
    const QJsonValue text = json.value(QStringLiteral("text"));
    const QJsonValue heardAs = json.value(QStringLiteral("heardAs"));
    const QJsonValue own = json.value(QStringLiteral("own"));
    // A missing key yields an undefined value, which fails these type checks, so an absent key and
    // a wrongly typed one both end in no entry.
    if (!text.isString() || !heardAs.isArray() || !own.isBool())
        return std::nullopt;
    VocabEntry entry;
    entry.text = text.toString();
    entry.own = own.toBool();
    for (const QJsonValue form : heardAs.toArray()) {
        // One form that isn't a string refuses the whole entry instead of being skipped; an empty
        // array passes and leaves heardAs empty.
        if (!form.isString())
            return std::nullopt;
        entry.heardAs.append(form.toString());
    }
    return entry;
}

QList<VocabEntry> VocabEntry::from(const std::optional<AISettings>& settings)
{
    QList<VocabEntry> entries;
    if (!settings)
        return entries;
    for (const auto& [text, heardAs] : settings->vocabulary())
        entries.append(VocabEntry{text, heardAs, true});
    return entries;
}

} // namespace pemzo
