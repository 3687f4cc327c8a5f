#include "PemzoSyncCore/Cloud/PKCE.h"

#include "PemzoSyncCore/ClipCrypto.h"

#include <QCryptographicHash>

namespace pemzo::PKCE {

namespace {

QByteArray sha256(const QString& text) { return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256); }

} // namespace

QString verifier() { return Base64URL::encode(ClipCrypto::randomKey()); }

QString challenge(const QString& verifier) { return Base64URL::encode(sha256(verifier)); }

QString sha256Hex(const QString& text) { return QString::fromLatin1(sha256(text).toHex()); }

} // namespace pemzo::PKCE
