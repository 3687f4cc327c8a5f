/*
 * Derives the voice key from a link key with OpenSSL's HKDF and opens sealed blobs with it.
 * Opening runs derive(), which calls hkdf() with a fixed salt and info, and hands the result to
 * ClipCrypto; when that throws, the link key itself is tried. No state is kept between calls, and
 * a failed derivation ends the process instead of returning.
 */
#include "PemzoSyncCore/Voice/VoiceKey.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkCode.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace pemzo {

namespace {

struct KdfDeleter {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

// A derivation has no error result: without HKDF the voice key can't exist,
// and a made-up one would seal takes nobody can open.
[[noreturn]] void derivationFailed()
{
    std::fputs("pemzo: HKDF-SHA256 is not available; stopping\n", stderr);
    std::abort();
}

unsigned char* bytesOf(const QByteArray& bytes)
{
    // OSSL_PARAM takes a non-const pointer for input buffers it only reads.
    return reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.constData()));
}

} // namespace

QByteArray VoiceKey::hkdf(const QByteArray& key, const QByteArray& salt, const QByteArray& info, int length)
{
    const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf)
        derivationFailed();
    const std::unique_ptr<EVP_KDF_CTX, KdfDeleter> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        derivationFailed();

    char digest[] = "SHA256";
    // Room for digest, key, salt and info plus the end marker, so a further parameter needs a
    // larger array.
    OSSL_PARAM params[5];
    int count = 0;
    // A size of 0 tells OpenSSL to measure the text itself with strlen.
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, bytesOf(key), size_t(key.size()));
    if (!salt.isEmpty())
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, bytesOf(salt), size_t(salt.size()));
    if (!info.isEmpty())
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, bytesOf(info), size_t(info.size()));
    params[count] = OSSL_PARAM_construct_end();

    QByteArray out(length, '\0');
    // HKDF with SHA-256 gives at most 255 blocks of 32 bytes, so a length above 8160 fails here
    // and stops the process.
    if (EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), size_t(length), params) != 1)
        derivationFailed();
    return out;
}

QByteArray VoiceKey::derive(const QByteArray& linkKey)
{
    return hkdf(linkKey, QByteArray(keyLength, '\0'), info, keyLength);
}

QByteArray VoiceKey::open(const QByteArray& sealed, const QString& aad, const LinkCode& link)
{
    try {
        return ClipCrypto(derive(link.key)).openBlob(sealed, aad);
    } catch (const ClipCrypto::CryptoError&) {
        // Older objects were sealed with the link key itself.
    }
    return ClipCrypto(link.key).openBlob(sealed, aad);
}

} // namespace pemzo
