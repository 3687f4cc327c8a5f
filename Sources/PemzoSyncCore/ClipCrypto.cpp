/*
 * Encrypts and opens data with AES-256-GCM under one key. Each form of sealing ends in sealInto
 * and each form of opening in openInto, which checks the tag; the forms differ in what surrounds
 * the ciphertext. Raw output is ciphertext and tag with the IV kept apart, a blob carries its IV
 * in front, and the wire form is two base64url texts. Blobs and wire texts bind the clip id as
 * associated data, so they open only under the id they were sealed with.
 */
#include "PemzoSyncCore/ClipCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace pemzo {

namespace {

// EVP takes int lengths; larger inputs go through in chunks.
constexpr qsizetype maxUpdate = qsizetype(1) << 30;

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// Fetched once: an implicit fetch on every call costs a lock and a lookup,
// which shows on small payloads.
const EVP_CIPHER* aes256gcm()
{
    // Set up once even when several threads call, and held until the process ends. A failed fetch
    // leaves null, which callers test for.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

CtxPtr newContext()
{
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw std::runtime_error("AES-GCM: cannot allocate a cipher context");
    return ctx;
}

[[noreturn]] void cipherFailed(const char* step)
{
    throw std::runtime_error(std::string("AES-GCM sealing failed: ") + step);
}

// Encrypts into out (plaintext's length) and writes the tag to tag.
void sealInto(const QByteArray& key, const char* iv, const QByteArray& aad, QByteArrayView plaintext, char* out,
              char* tag)
{
    const EVP_CIPHER* cipher = aes256gcm();
    if (!cipher)
        cipherFailed("AES-256-GCM is not available");
    CtxPtr ctx = newContext();
    // OpenSSL gets the key and IV as bare pointers and reads the sizes the cipher prescribes, so
    // both lengths must have been checked by the callers.
    if (EVP_EncryptInit_ex2(ctx.get(), cipher, reinterpret_cast<const unsigned char*>(key.constData()),
                            reinterpret_cast<const unsigned char*>(iv), nullptr) != 1)
        cipherFailed("init");
    int written = 0;
    // With no output buffer the bytes go into the tag only, and they must go in before any
    // plaintext.
    if (!aad.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), nullptr, &written, reinterpret_cast<const unsigned char*>(aad.constData()),
                             int(aad.size())) != 1)
        cipherFailed("associated data");
    const auto* in = reinterpret_cast<const unsigned char*>(plaintext.constData());
    auto* dst = reinterpret_cast<unsigned char*>(out);
    // An input of 2.5 GiB goes through as 1, 1 and 0.5 GiB. GCM gives out as many bytes as it
    // takes in, so another count means failure. An empty plaintext skips the loop and yields a tag
    // alone.
    for (qsizetype done = 0; done < plaintext.size();) {
        const int chunk = int(std::min(plaintext.size() - done, maxUpdate));
        if (EVP_EncryptUpdate(ctx.get(), dst + done, &written, in + done, chunk) != 1 || written != chunk)
            cipherFailed("update");
        done += chunk;
    }
    // Adds no ciphertext in GCM but completes the tag, which can be fetched only afterwards.
    if (EVP_EncryptFinal_ex(ctx.get(), dst + plaintext.size(), &written) != 1)
        cipherFailed("final");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, ClipCrypto::tagLength, tag) != 1)
        cipherFailed("tag");
}

// Opens sealed (ciphertext ‖ tag, at least tagLength bytes) into dst, which
// takes the ciphertext's length; any failure is authenticationFailed, with dst wiped.
void openInto(const QByteArray& key, const char* iv, const QByteArray& aad, const char* sealed, qsizetype sealedLength,
              char* out)
{
    using Error = ClipCrypto::CryptoError;
    if (sealedLength < ClipCrypto::tagLength)
        throw Error(Error::authenticationFailed);
    const qsizetype length = sealedLength - ClipCrypto::tagLength;
    const EVP_CIPHER* cipher = aes256gcm();
    if (!cipher)
        throw Error(Error::authenticationFailed);
    CtxPtr ctx = newContext();
    auto* dst = reinterpret_cast<unsigned char*>(out);
    // Each step that fails returns false, so all of them reach the one wipe and the one error
    // below.
    const auto decrypt = [&]() {
        if (EVP_DecryptInit_ex2(ctx.get(), cipher, reinterpret_cast<const unsigned char*>(key.constData()),
                                reinterpret_cast<const unsigned char*>(iv), nullptr) != 1)
            return false;
        int written = 0;
        if (!aad.isEmpty()
            && EVP_DecryptUpdate(ctx.get(), nullptr, &written,
                                 reinterpret_cast<const unsigned char*>(aad.constData()), int(aad.size())) != 1)
            return false;
        const auto* in = reinterpret_cast<const unsigned char*>(sealed);
        for (qsizetype done = 0; done < length;) {
            const int chunk = int(std::min(length - done, maxUpdate));
            // Plaintext reaches dst before the tag has been checked; it must not be used until the
            // final call succeeds.
            if (EVP_DecryptUpdate(ctx.get(), dst + done, &written, in + done, chunk) != 1 || written != chunk)
                return false;
            done += chunk;
        }
        // The control call only copies the tag in; it does not write through the pointer.
        if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, ClipCrypto::tagLength,
                                const_cast<char*>(sealed + length)) != 1)
            return false;
        // Compares the given tag with the one computed on the way. A wrong key, IV or associated
        // data, or a changed byte, shows up only here.
        return EVP_DecryptFinal_ex(ctx.get(), dst + length, &written) == 1;
    };
    if (!decrypt()) {
        // Unverified plaintext must not linger in freed memory.
        OPENSSL_cleanse(out, size_t(length));
        throw Error(Error::authenticationFailed);
    }
}

QByteArray openFrom(const QByteArray& key, const char* iv, const QByteArray& aad, const char* sealed,
                    qsizetype sealedLength)
{
    using Error = ClipCrypto::CryptoError;
    // openInto makes the same test, but the subtraction below needs it first, or the array's size
    // could be negative.
    if (sealedLength < ClipCrypto::tagLength)
        throw Error(Error::authenticationFailed);
    QByteArray plaintext(sealedLength - ClipCrypto::tagLength, Qt::Uninitialized);
    openInto(key, iv, aad, sealed, sealedLength, plaintext.data());
    return plaintext;
}

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        // No error result exists, and a predictable key or IV would break every seal made with it.
        std::fputs("pemzo: the secure random source failed; stopping\n", stderr);
        std::abort();
    }
    return bytes;
}

// Tests for the standard alphabet, since decode() has already replaced - and _. Letters are
// compared by range, so those outside ASCII are refused.
bool isBase64Char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/';
}

} // namespace

const char* ClipCrypto::CryptoError::what() const noexcept
{
    switch (code) {
    case badKey:
        return "badKey";
    case badIV:
        return "badIV";
    case truncated:
        return "truncated";
    case authenticationFailed:
        return "authenticationFailed";
    }
    return "CryptoError";
}

ClipCrypto::ClipCrypto(const QByteArray& key)
{
    if (key.size() != keyLength)
        throw CryptoError(CryptoError::badKey);
    // A private copy, so the destructor of the last holder can wipe it
    // without touching the caller's buffer.
    m_key = QByteArray(key.constData(), key.size());
}

// The test must come before data(): on shared bytes data() would make a fresh copy, and only that
// copy would be wiped.
ClipCrypto::~ClipCrypto()
{
    // Copies of this object share the key bytes; the last one wipes them.
    if (m_key.isDetached())
        OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
}

// The result is the ciphertext followed by the tag, without the IV, which the caller must keep for
// opening. An IV must not serve twice under the same key, since GCM then loses both secrecy and
// authenticity.
QByteArray ClipCrypto::sealRaw(const QByteArray& plaintext, const QByteArray& aad, const QByteArray& iv) const
{
    if (iv.size() != ivLength)
        throw CryptoError(CryptoError::badIV);
    QByteArray sealed(plaintext.size() + tagLength, Qt::Uninitialized);
    sealInto(m_key, iv.constData(), aad, plaintext, sealed.data(), sealed.data() + plaintext.size());
    return sealed;
}

QByteArray ClipCrypto::openRaw(const QByteArray& sealed, const QByteArray& aad, const QByteArray& iv) const
{
    if (iv.size() != ivLength)
        throw CryptoError(CryptoError::badIV);
    return openFrom(m_key, iv.constData(), aad, sealed.constData(), sealed.size());
}

// Writes into the caller's memory, which must have room for the plaintext's size plus tagLength.
void ClipCrypto::sealRaw(QByteArrayView plaintext, const QByteArray& aad, const QByteArray& iv, char* out) const
{
    if (iv.size() != ivLength)
        throw CryptoError(CryptoError::badIV);
    sealInto(m_key, iv.constData(), aad, plaintext, out, out + plaintext.size());
}

// The caller's `out` needs room for the sealed size less tagLength. After a failed tag check it
// holds no plaintext, as openInto wipes it.
void ClipCrypto::openRaw(QByteArrayView sealed, const QByteArray& aad, const QByteArray& iv, char* out) const
{
    if (iv.size() != ivLength)
        throw CryptoError(CryptoError::badIV);
    openInto(m_key, iv.constData(), aad, sealed.data(), sealed.size(), out);
}

QByteArray ClipCrypto::sealBlob(const QByteArray& plaintext, const QString& clipId,
                                const std::optional<QByteArray>& iv) const
{
    // Without a given IV each seal draws its own, so sealing the same plaintext twice gives
    // different blobs.
    const QByteArray nonce = iv ? *iv : randomIV();
    if (nonce.size() != ivLength)
        throw CryptoError(CryptoError::badIV);
    // Sealed in place behind the IV: a second copy of a large payload costs more than the cipher.
    QByteArray blob(ivLength + plaintext.size() + tagLength, Qt::Uninitialized);
    char* out = blob.data();
    std::memcpy(out, nonce.constData(), ivLength);
    sealInto(m_key, nonce.constData(), clipId.toUtf8(), plaintext, out + ivLength,
             out + ivLength + plaintext.size());
    return blob;
}

QByteArray ClipCrypto::openBlob(const QByteArray& blob, const QString& clipId) const
{
    // Even an empty plaintext yields an IV and a tag, so anything shorter can't be a blob.
    if (blob.size() < ivLength + tagLength)
        throw CryptoError(CryptoError::truncated);
    return openFrom(m_key, blob.constData(), clipId.toUtf8(), blob.constData() + ivLength,
                    blob.size() - ivLength);
}

ClipCrypto::Wire ClipCrypto::seal(const QByteArray& plaintext, const QString& clipId,
                                  const std::optional<QByteArray>& iv) const
{
    const QByteArray nonce = iv ? *iv : randomIV();
    const QByteArray sealed = sealRaw(plaintext, clipId.toUtf8(), nonce);
    return Wire{Base64URL::encode(nonce), Base64URL::encode(sealed)};
}

// The errors tell the cases apart: an IV that doesn't decode or has the wrong size is badIV, a
// ciphertext that doesn't decode or is shorter than a tag is truncated, and a tag that doesn't
// match is authenticationFailed.
QByteArray ClipCrypto::open(const QString& iv, const QString& ct, const QString& clipId) const
{
    const std::optional<QByteArray> nonce = Base64URL::decode(iv);
    if (!nonce || nonce->size() != ivLength)
        throw CryptoError(CryptoError::badIV);
    const std::optional<QByteArray> sealed = Base64URL::decode(ct);
    if (!sealed || sealed->size() < tagLength)
        throw CryptoError(CryptoError::truncated);
    return openRaw(*sealed, clipId.toUtf8(), *nonce);
}

QByteArray ClipCrypto::randomKey()
{
    return randomBytes(keyLength);
}

QByteArray ClipCrypto::randomIV()
{
    return randomBytes(ivLength);
}

namespace Base64URL {

// Uses - and _ in place of + and / and leaves out padding: the bytes FB FF give -_8, where
// standard base64 has +/8=.
QString encode(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Takes either alphabet, with or without padding, and ignores blanks around the text. An empty
// text gives an empty array, not none.
std::optional<QByteArray> decode(const QString& text)
{
    QString s = text.trimmed();
    s.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    if (s.contains(QLatin1Char('=')) && !s.endsWith(QLatin1Char('=')))
        return std::nullopt;
    s.remove(QLatin1Char('='));
    const qsizetype r = s.size() % 4;
    // A character holds 6 bits, so one left over is too few for a byte; two give 1 byte and three
    // give 2.
    if (r == 1)
        return std::nullopt;
    // Qt's decoder skips or tolerates characters outside the alphabet, so check them here.
    for (const QChar c : std::as_const(s)) {
        if (!isBase64Char(c))
            return std::nullopt;
    }
    // Padding is put back up to a multiple of four: -_8 has by now become +/8 and gets one =.
    if (r != 0)
        s.append(QString(4 - r, QLatin1Char('=')));
    auto decoded = QByteArray::fromBase64Encoding(s.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

} // namespace Base64URL

// Wall-clock time since 1970, which can jump when the system clock is set, so it doesn't suit
// measuring durations.
qint64 nowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace pemzo
