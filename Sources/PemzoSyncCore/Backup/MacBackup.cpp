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
#include <cstring>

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
    // Sealed chunk by chunk in place: a part is sealed without a copy of it.
    QByteArray out(headerBytes + size + chunks * (lengthBytes + ClipCrypto::tagLength), Qt::Uninitialized);
    char* at = out.data();
    std::memcpy(at, partMagic, 8);
    std::memcpy(at + 8, chosen.constData(), prefixLength);
    at += headerBytes;
    qint64 offset = 0;
    for (quint32 index = 0;; ++index) {
        const qint64 end = std::min(offset + chunkBytes, size);
        const bool last = end == size;
        qToBigEndian(quint32(end - offset + ClipCrypto::tagLength), at);
        crypto.sealRaw(QByteArrayView(plaintext.constData() + offset, end - offset), aad(date, part, last),
                       nonce(chosen, index), at + lengthBytes);
        at += lengthBytes + (end - offset) + ClipCrypto::tagLength;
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

    // The chunks' lengths first, so the plaintext is made once at its size.
    // A broken length counts only after the chunks before it opened, as if
    // they were read one by one: another link's part fails at its first.
    struct Chunk {
        qint64 at = 0; // its sealed bytes
        qint64 length = 0;
        bool last = false; // it ends the bytes
    };
    QList<Chunk> chunks;
    qint64 plainSize = 0;
    bool broken = false;
    for (qint64 position = headerBytes; position != size;) {
        const qint64 length = size - position < lengthBytes ? -1 : qFromBigEndian<quint32>(sealed.constData() + position);
        if (length < ClipCrypto::tagLength || position + lengthBytes + length > size) {
            broken = true;
            break;
        }
        position += lengthBytes + length;
        chunks.append(Chunk{position - length, length, position == size});
        plainSize += length - ClipCrypto::tagLength;
    }

    QByteArray out(plainSize, Qt::Uninitialized);
    qint64 written = 0;
    for (qsizetype index = 0; index < chunks.size(); ++index) {
        const Chunk& chunk = chunks[index];
        try {
            if (!crypto)
                throw ClipCrypto::CryptoError(ClipCrypto::CryptoError::badKey);
            crypto->openRaw(QByteArrayView(sealed.constData() + chunk.at, chunk.length), aad(date, part, chunk.last),
                            nonce(prefix, quint32(index)), out.data() + written);
        } catch (const ClipCrypto::CryptoError&) {
            // A backup of another link fails at its very first chunk.
            if (index == 0)
                throw Failure::wrongKey();
            throw partDamage(part);
        }
        written += chunk.length - ClipCrypto::tagLength;
    }
    if (broken)
        throw partDamage(part);
    // No chunk at all: the part was cut right after its header.
    if (chunks.isEmpty())
        throw Failure::damaged(QStringLiteral("part ") + QString::number(part) + QStringLiteral(" cut short"));
    return out;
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
