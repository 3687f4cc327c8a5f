#pragma once

#include "PemzoSyncCore/AI/MacWord.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace pemzo {

struct LinkCode;

// The whole of this computer's word list, deleted markers included, as it is
// sent to the phone, sealed with the link key.
struct MacWordsBlob {
    static QString blobID() { return QStringLiteral("pemzo-words-mac"); }

    int v = 1;
    qint64 updated = 0; // given by the sender
    QString device = QStringLiteral("Mac");
    QList<MacWord> words;

    MacWordsBlob() = default;
    MacWordsBlob(qint64 updated, QList<MacWord> words);

    bool operator==(const MacWordsBlob&) const = default;

    QJsonObject toJson() const;
    // Every key is required; one entry that fails fails the blob.
    static std::optional<MacWordsBlob> fromJson(const QJsonObject& json);

    // Throws ClipCrypto::CryptoError for a key that is not 32 bytes.
    [[nodiscard]] QByteArray seal(const LinkCode& link) const;
    // Throws ClipCrypto::CryptoError, and SyncAPI::APIError::badResponse for
    // JSON that does not decode. No version check.
    [[nodiscard]] static MacWordsBlob open(const QByteArray& sealed, const LinkCode& link);
};

} // namespace pemzo
