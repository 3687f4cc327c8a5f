#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pemzo {

// The account's 32-byte key with the id of the user it belongs to. Its text
// form carries the key from one device to another and is also the account's
// recovery key: "pemzop1:" and base64url of {"k": key, "u": user id}.
struct PairingCode {
    QByteArray key;
    QString userId;

    bool operator==(const PairingCode&) const = default;

    // Begins every pairing code; the clipboard capture never records a text holding it.
    inline static const QString prefix = QStringLiteral("pemzop1:");

    [[nodiscard]] QString encoded() const;
    // None for anything but a code with a 32-byte key and a user id that is
    // not blank and holds no control character. White space anywhere in the
    // text is ignored, so a code broken over lines still reads.
    [[nodiscard]] static std::optional<PairingCode> parse(const QString& text);
    // Whether the text should be offered as a pairing code: it holds the prefix anywhere.
    [[nodiscard]] static bool looksLikeOne(const std::optional<QString>& text);

    // 16 lowercase hex digits of the key's SHA-256: lets the server tell
    // whether two devices hold one key without learning it.
    [[nodiscard]] QString keyId() const;
    // 32 bytes from the system's secure random source.
    [[nodiscard]] static QByteArray newKey();
};

} // namespace pemzo
