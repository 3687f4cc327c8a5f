#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <exception>
#include <optional>

namespace pemzo {

// AES-256-GCM sealing bound to a caller's id string (the associated data).
// Immutable after construction; safe to share between threads.
class ClipCrypto {
public:
    static constexpr int keyLength = 32;
    static constexpr int ivLength = 12;
    static constexpr int tagLength = 16;

    struct CryptoError : std::exception {
        enum Code { badKey, badIV, truncated, authenticationFailed };
        explicit CryptoError(Code c) : code(c) {}
        const char* what() const noexcept override;
        Code code;
    };

    // The sealed wire form: Base64URL texts of the IV and of ciphertext ‖ tag.
    struct Wire {
        QString iv;
        QString ct;
    };

    // Throws CryptoError{badKey} unless the key is exactly 32 bytes.
    explicit ClipCrypto(const QByteArray& key);
    ~ClipCrypto();
    ClipCrypto(const ClipCrypto&) = default;
    ClipCrypto& operator=(const ClipCrypto&) = default;

    [[nodiscard]] QByteArray sealBlob(const QByteArray& plaintext, const QString& clipId,
                                      const std::optional<QByteArray>& iv = std::nullopt) const;
    [[nodiscard]] QByteArray openBlob(const QByteArray& blob, const QString& clipId) const;

    [[nodiscard]] Wire seal(const QByteArray& plaintext, const QString& clipId,
                            const std::optional<QByteArray>& iv = std::nullopt) const;
    [[nodiscard]] QByteArray open(const QString& iv, const QString& ct, const QString& clipId) const;

    // The same cipher over associated data of any bytes: ciphertext ‖ tag,
    // without the IV, which the caller keeps. Throws CryptoError{badIV}
    // unless the IV is 12 bytes; opening throws authenticationFailed.
    [[nodiscard]] QByteArray sealRaw(const QByteArray& plaintext, const QByteArray& aad, const QByteArray& iv) const;
    [[nodiscard]] QByteArray openRaw(const QByteArray& sealed, const QByteArray& aad, const QByteArray& iv) const;
    // The same between the caller's buffers, for large payloads sealed piece
    // by piece: `out` takes the plaintext's length and then the tag when
    // sealing, the sealed length less the tag when opening. A failed opening
    // leaves `out` wiped.
    void sealRaw(QByteArrayView plaintext, const QByteArray& aad, const QByteArray& iv, char* out) const;
    void openRaw(QByteArrayView sealed, const QByteArray& aad, const QByteArray& iv, char* out) const;

    [[nodiscard]] const QByteArray& key() const { return m_key; }

    // Fresh bytes from the system's secure random source; the process aborts
    // rather than hand out a predictable buffer.
    [[nodiscard]] static QByteArray randomKey();
    [[nodiscard]] static QByteArray randomIV();

private:
    QByteArray m_key;
};

// URL-safe base64 without padding.
namespace Base64URL {
[[nodiscard]] QString encode(const QByteArray& bytes);
// Absent when the text is not valid; standard base64, padded or not, also decodes.
[[nodiscard]] std::optional<QByteArray> decode(const QString& text);
}

// Milliseconds since 1970-01-01 00:00 UTC, the unit of every record's times.
[[nodiscard]] qint64 nowMillis();

} // namespace pemzo
