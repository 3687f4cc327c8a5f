#pragma once

#include "PemzoSyncCore/Voice/VoiceLabels.h"

#include <QByteArray>
#include <QString>

namespace pemzo {

struct LinkCode;

// The key that voice-training data is sealed with, derived from the link's
// key, so the trainer can hold it without holding the key of the clips.
struct VoiceKey {
    static constexpr int keyLength = 32;
    static inline const QByteArray info = QByteArray(VoiceLabels::keyInfo);

    // HKDF-SHA256 of the link key, salt 32 zero bytes, one block. Never fails.
    [[nodiscard]] static QByteArray derive(const QByteArray& linkKey);

    // Opens one object the trainer sealed in the blob form, with `aad` as its
    // label: with the derived key first, then with the link key itself. Throws
    // the ClipCrypto::CryptoError of the second attempt.
    [[nodiscard]] static QByteArray open(const QByteArray& sealed, const QString& aad, const LinkCode& link);

    // RFC 5869 HKDF with SHA-256, the one call derive() makes; an empty salt
    // is left out, which the standard reads as a block of zero bytes.
    [[nodiscard]] static QByteArray hkdf(const QByteArray& key, const QByteArray& salt, const QByteArray& info,
                                         int length);
};

} // namespace pemzo
