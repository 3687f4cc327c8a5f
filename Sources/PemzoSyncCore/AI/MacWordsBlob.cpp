/*
 * Turns the word list into JSON and seals it with the link key, and does the reverse for a sealed
 * blob. Sealing runs toJson, writes compact JSON and hands it to ClipCrypto; opening decrypts,
 * parses and passes the object to fromJson. Both directions give ClipCrypto the same label, and a
 * blob sealed under one label does not open under another.
 */
#include "PemzoSyncCore/AI/MacWordsBlob.h"

#include "PemzoSyncCore/AI/RecordJson.h"
#include "PemzoSyncCore/AI/SealingLabels.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoPlatform/Settings/JsonNumbers.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace pemzo {

namespace {

const QString vKey = QStringLiteral("v");
const QString updatedKey = QStringLiteral("updated");
const QString deviceKey = QStringLiteral("device");
const QString wordsKey = QStringLiteral("words");

const QString label = QString::fromLatin1(SealingLabels::macWords);

} // namespace

// The version and the device name keep the defaults of their declarations.
MacWordsBlob::MacWordsBlob(qint64 updatedAt, QList<MacWord> entries) : updated(updatedAt), words(std::move(entries)) {}

QJsonObject MacWordsBlob::toJson() const
{
    QJsonArray entries;
    for (const MacWord& word : words)
        entries.append(word.toJson());
    return {{vKey, v}, {updatedKey, updated}, {deviceKey, device}, {wordsKey, entries}};
}

std::optional<MacWordsBlob> MacWordsBlob::fromJson(const QJsonObject& json)
{
    // The version must fit an int, or the blob is refused; its value is stored but compared with
    // nothing.
    const auto version = RecordJson::integer(json.value(vKey));
    const auto updatedAt = JsonNumbers::integral(json.value(updatedKey));
    const QJsonValue device = json.value(deviceKey);
    const QJsonValue entries = json.value(wordsKey);
    if (!version || !updatedAt || !device.isString() || !entries.isArray())
        return std::nullopt;
    MacWordsBlob blob;
    blob.v = *version;
    blob.updated = *updatedAt;
    blob.device = device.toString();
    for (const QJsonValue item : entries.toArray()) {
        std::optional<MacWord> word = MacWord::fromJson(item);
        // A lost entry would look like a word that was never there, so the blob fails as a whole.
        // MacWord::fromJson fails just for a bad "word"; an entry with a mistyped "updated" still
        // passes, with 0.
        if (!word)
            return std::nullopt;
        blob.words.append(*word);
    }
    return blob;
}

QByteArray MacWordsBlob::seal(const LinkCode& link) const
{
    const ClipCrypto crypto(link.key);
    return crypto.sealBlob(QJsonDocument(toJson()).toJson(QJsonDocument::Compact), label);
}

MacWordsBlob MacWordsBlob::open(const QByteArray& sealed, const LinkCode& link)
{
    // Text that is not JSON gives a null document, which is no object, so it ends in badResponse
    // like an object with missing keys.
    const QJsonDocument document = QJsonDocument::fromJson(ClipCrypto(link.key).openBlob(sealed, label));
    std::optional<MacWordsBlob> blob = document.isObject() ? fromJson(document.object()) : std::nullopt;
    if (!blob)
        throw SyncAPI::APIError(SyncAPI::APIError::badResponse);
    return *blob;
}

} // namespace pemzo
