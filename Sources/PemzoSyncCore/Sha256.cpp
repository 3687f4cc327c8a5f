/*
 * Wraps an OpenSSL digest context that is started on construction, fed in order by add() and
 * turned into hex text by finish(). ok() must be checked first, as add() and finish() report no
 * failure.
 */
#include "PemzoSyncCore/Sha256.h"

#include <QByteArray>

#include <openssl/evp.h>

namespace pemzo {

Sha256::Sha256() : m_context(EVP_MD_CTX_new(), EVP_MD_CTX_free)
{
    m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::add(const void* data, std::size_t size)
{
    EVP_DigestUpdate(m_context.get(), data, size);
}

QString Sha256::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context.get(), digest, &length);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

} // namespace pemzo
