/*
 * Converts one word record to and from JSON and derives the key under which two spellings count as
 * the same word.
 */
#include "PemzoSyncCore/AI/MacWord.h"

#include "PemzoSyncCore/AI/AISettings.h"
#include "PemzoSyncCore/AI/RecordJson.h"
#include "PemzoPlatform/Settings/JsonNumbers.h"

#include <QJsonArray>

namespace pemzo {

namespace {

const QString wordKey = QStringLiteral("word");
const QString heardAsKey = QStringLiteral("heardAs");
const QString updatedKey = QStringLiteral("updated");
const QString deletedKey = QStringLiteral("deleted");

} // namespace

// Two entries that differ in case alone share a key; the word itself keeps the case the user gave
// it.
QString MacWord::key() const { return AISettings::normalize(word).toLower(); }

QJsonObject MacWord::toJson() const
{
    return {
        {wordKey, word},
        {heardAsKey, QJsonArray::fromStringList(heardAs)},
        {updatedKey, updated},
        {deletedKey, deleted},
    };
}

std::optional<MacWord> MacWord::fromJson(const QJsonValue& value)
{
    // A value that is no object becomes an empty object here, so it fails below for want of a
    // "word".
    const QJsonObject object = value.toObject();
    const QJsonValue word = object.value(wordKey);
    if (!word.isString())
        return std::nullopt;
    MacWord entry;
    entry.word = word.toString();
    // One item that is not a string empties the whole list: ["a", 1] is read as no heardAs at all,
    // and the word is still kept.
    entry.heardAs = RecordJson::strings(object.value(heardAsKey)).value_or(QStringList());
    entry.updated = JsonNumbers::integral(object.value(updatedKey)).value_or(0);
    const QJsonValue deleted = object.value(deletedKey);
    entry.deleted = deleted.isBool() && deleted.toBool();
    return entry;
}

} // namespace pemzo
