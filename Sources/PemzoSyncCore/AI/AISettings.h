#pragma once

#include "PemzoSyncCore/AI/AIProfile.h"
#include "PemzoSyncCore/AI/NeverRule.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace pemzo {

struct LinkCode;

// The phone's AI setup: styles, chat model and key, the user's words with
// the ways the recogniser mishears them, never-rules and smart dictation.
// The phone writes it sealed with the link key; this computer only fetches,
// opens and reads it. A plain value without a lock.
struct AISettings {
    struct SmartDictationSetting {
        bool enabled = false;
        bool operator==(const SmartDictationSetting&) const = default;
    };

    static QString blobID() { return QStringLiteral("pemzo-ai-settings"); }
    static QString defaultModel() { return QStringLiteral("openai/gpt-oss-120b"); }
    static QString defaultDevice() { return QStringLiteral("Dodu"); }

    int v = 1;
    qint64 updated = 0; // epoch milliseconds of the phone's last change
    QString device = defaultDevice();
    QList<AIProfile> profiles;
    QString model = defaultModel();
    QStringList myWords;
    std::optional<QString> groqKey; // never empty
    SmartDictationSetting smartDictation;
    QMap<QString, QStringList> heardAs;
    // The newest of this computer's word lists the phone has taken in.
    std::optional<qint64> wordsFromMac;
    QList<NeverRule> neverRules;

    bool operator==(const AISettings&) const = default;

    // Tolerant in the places the phone may vary: a malformed "heardAs",
    // "wordsFromMac" or "neverRules" falls back to its default; a malformed
    // value anywhere else makes the record unreadable (none).
    static std::optional<AISettings> fromJson(const QJsonObject& json);
    // "groqKey" and "wordsFromMac" only when present.
    QJsonObject toJson() const;

    // IV, then the AES-256-GCM ciphertext of the JSON and its tag, under the
    // link key. Throws ClipCrypto::CryptoError for a key that is not 32 bytes.
    [[nodiscard]] QByteArray seal(const LinkCode& link) const;
    // Throws ClipCrypto::CryptoError (badKey, truncated, authenticationFailed)
    // and SyncAPI::APIError::badResponse for a record that does not decode;
    // none for a record of another version.
    [[nodiscard]] static std::optional<AISettings> open(const QByteArray& sealed, const LinkCode& link);

    // The user's words, normalised, without repeats, in order, each with its
    // normalised heard-as spellings. Built anew on every call.
    [[nodiscard]] QList<std::pair<QString, QStringList>> vocabulary() const;

    // The one normal form of a user's word: trimmed, U+2019 as an ASCII
    // apostrophe, every run of white space one space; case kept.
    [[nodiscard]] static QString normalize(const QString& word);
};

} // namespace pemzo
