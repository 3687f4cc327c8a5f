#include "PemzoSyncCore/Backup/MacBackup.h"

#include "PemzoSyncCore/Backup/BackupLabels.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sha256.h"
#include "PemzoSyncCore/Voice/VoiceKey.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace pemzo::MacBackup {

namespace {

constexpr qint64 headerBytes = 16;   // magic and prefix
constexpr qint64 lengthBytes = 4;    // a chunk's sealed length
constexpr int keyBytes = 32;

void appendBigEndian32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    out.append(bytes, 4);
}

QByteArray nonce(const QByteArray& prefix, quint32 index)
{
    QByteArray iv = prefix;
    appendBigEndian32(iv, index);
    return iv;
}

Failure partDamage(qint64 part)
{
    return Failure::damaged(QStringLiteral("part ") + QString::number(part));
}

} // namespace

QByteArray key(const QByteArray& linkKey)
{
    return VoiceKey::hkdf(linkKey, QByteArray(), QByteArray(BackupLabels::keyInfo), keyBytes);
}

QByteArray aad(const QString& date, qint64 part, bool last)
{
    QByteArray label = QByteArray(BackupLabels::sealPrefix) + date.toUtf8() + QByteArray::number(part);
    label.append(last ? '\x01' : '\x00');
    return label;
}

QString manifestLabel(const QString& date)
{
    return QString::fromUtf8(BackupLabels::sealPrefix) + date + QString::fromUtf8(BackupLabels::manifestEnding);
}

QByteArray sealPart(const QByteArray& plaintext, const QByteArray& key, const QString& date, qint64 part,
                    const std::optional<QByteArray>& prefix)
{
    const QByteArray chosen = prefix ? *prefix : ClipCrypto::randomIV().left(prefixLength);
    const ClipCrypto crypto(key);
    const qint64 size = plaintext.size();
    const qint64 chunks = std::max<qint64>(1, (size + chunkBytes - 1) / chunkBytes);
    QByteArray out;
    out.reserve(headerBytes + size + chunks * (lengthBytes + ClipCrypto::tagLength));
    out.append(partMagic, 8);
    out.append(chosen);
    qint64 offset = 0;
    for (quint32 index = 0;; ++index) {
        const qint64 end = std::min(offset + chunkBytes, size);
        const bool last = end == size;
        const QByteArray chunk = QByteArray::fromRawData(plaintext.constData() + offset, end - offset);
        const QByteArray sealed = crypto.sealRaw(chunk, aad(date, part, last), nonce(chosen, index));
        appendBigEndian32(out, quint32(sealed.size()));
        out.append(sealed);
        if (last)
            return out;
        offset = end;
    }
}

QByteArray openPart(const QByteArray& sealed, const QByteArray& key, const QString& date, qint64 part)
{
    const qint64 size = sealed.size();
    if (size < headerBytes || !sealed.startsWith(QByteArrayView(partMagic, 8)))
        throw partDamage(part);
    const QByteArray prefix = sealed.mid(8, prefixLength);
    // A key of the wrong size opens nothing, like any other wrong key.
    std::optional<ClipCrypto> crypto;
    try {
        crypto.emplace(key);
    } catch (const ClipCrypto::CryptoError&) {
    }

    QByteArray out;
    qint64 position = headerBytes;
    bool sawLast = false;
    for (quint32 index = 0;; ++index) {
        if (position == size) {
            if (sawLast)
                return out;
            throw Failure::damaged(QStringLiteral("part ") + QString::number(part) + QStringLiteral(" cut short"));
        }
        if (size - position < lengthBytes)
            throw partDamage(part);
        const qint64 length = qFromBigEndian<quint32>(sealed.constData() + position);
        if (length < ClipCrypto::tagLength || position + lengthBytes + length > size)
            throw partDamage(part);
        const qint64 end = position + lengthBytes + length;
        const bool last = end == size;
        sawLast = last;
        try {
            if (!crypto)
                throw ClipCrypto::CryptoError(ClipCrypto::CryptoError::badKey);
            const QByteArray box = QByteArray::fromRawData(sealed.constData() + position + lengthBytes, length);
            out.append(crypto->openRaw(box, aad(date, part, last), nonce(prefix, index)));
        } catch (const ClipCrypto::CryptoError&) {
            // A backup of another link fails at its very first chunk.
            if (index == 0)
                throw Failure::wrongKey();
            throw partDamage(part);
        }
        position = end;
    }
}

QString sha256(const QByteArray& bytes)
{
    Sha256 hasher;
    if (!hasher.ok()) {
        // No error result exists, and a made-up checksum would mark every part as damaged.
        std::fputs("pemzo: SHA-256 is not available; stopping\n", stderr);
        std::abort();
    }
    hasher.add(bytes.constData(), std::size_t(bytes.size()));
    return hasher.finish();
}

QString dateName(qint64 millisSince1970)
{
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(millisSince1970, Qt::UTC);
    return QLocale::c().toString(time, QStringLiteral("yyyy-MM-dd'T'HH-mm-ss-zzz'Z'"));
}

bool isDateName(const QString& text)
{
    // Anchored whole: "$" alone would also pass a line break at the end.
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{3}Z")));
    return shape.match(text).hasMatch();
}

} // namespace pemzo::MacBackup
