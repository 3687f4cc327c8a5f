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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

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

void requireDigest(const Sha256& hasher)
{
    if (!hasher.ok()) {
        // No error result exists, and a made-up checksum would mark every part as damaged.
        std::fputs("pemzo: SHA-256 is not available; stopping\n", stderr);
        std::abort();
    }
}

// Hashes a buffer on a thread of its own, as far as its bytes are ready,
// beside the work that makes or changes them.
class HashBeside {
    Q_DISABLE_COPY(HashBeside)
public:
    HashBeside(const char* data, qint64 ready) : m_data(data), m_ready(ready)
    {
        requireDigest(m_hasher);
        m_thread = std::thread([this] { run(); });
    }
    ~HashBeside()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    // The bytes below `end` may be hashed.
    void ready(qint64 end)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_ready = end;
        }
        m_changed.notify_all();
    }
    // Waits until the bytes below `end` are hashed: they may change then.
    void hashedTo(qint64 end)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done >= end; });
    }
    // The digest of the first `end` bytes.
    QString finish(qint64 end)
    {
        ready(end);
        hashedTo(end);
        return m_hasher.finish();
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || m_ready > m_done; });
            if (m_stop)
                return;
            // A chunk at a time, so whoever waits goes on soon.
            const qint64 from = m_done;
            const qint64 to = std::min(m_ready, from + chunkBytes);
            lock.unlock();
            m_hasher.add(m_data + from, size_t(to - from));
            lock.lock();
            m_done = to;
            m_changed.notify_all();
        }
    }

    const char* const m_data;
    Sha256 m_hasher;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_ready = 0;
    qint64 m_done = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// Opens the chunks in place as openPartInPlace does; `changing(end)` is told
// before the bytes below `end` change.
void openChunks(QByteArray& sealed, const QByteArray& key, const QString& date, qint64 part,
                const std::function<void(const char* plain, qsizetype size)>& take,
                const std::function<void(qint64 end)>& changing)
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
    char* bytes = sealed.data();
    quint32 index = 0;
    for (qint64 position = headerBytes; position != size; ++index) {
        // A broken length counts only once the chunks before it opened.
        const qint64 length = size - position < lengthBytes ? -1 : qFromBigEndian<quint32>(bytes + position);
        if (length < ClipCrypto::tagLength || position + lengthBytes + length > size)
            throw partDamage(part);
        char* chunk = bytes + position + lengthBytes;
        position += lengthBytes + length;
        const qint64 plainLength = length - ClipCrypto::tagLength;
        if (changing)
            changing(position);
        try {
            if (!crypto)
                throw ClipCrypto::CryptoError(ClipCrypto::CryptoError::badKey);
            crypto->openRaw(QByteArrayView(chunk, length), aad(date, part, position == size), nonce(prefix, index),
                            chunk);
        } catch (const ClipCrypto::CryptoError&) {
            // A backup of another link fails at its very first chunk.
            if (index == 0)
                throw Failure::wrongKey();
            throw partDamage(part);
        }
        take(chunk, plainLength);
    }
    // No chunk at all: the part was cut right after its header.
    if (index == 0)
        throw Failure::damaged(QStringLiteral("part ") + QString::number(part) + QStringLiteral(" cut short"));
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
    const auto copy = [&plaintext](char* into, qint64 offset, qint64 count) {
        std::memcpy(into, plaintext.constData() + offset, size_t(count));
    };
    return sealPart(plaintext.size(), copy, key, date, part, prefix ? *prefix : ClipCrypto::randomIV().left(prefixLength))
        .bytes;
}

SealedPart sealPart(qint64 size, const PartReader& read, const QByteArray& key, const QString& date, qint64 part,
                    const QByteArray& prefix)
{
    const ClipCrypto crypto(key);
    const qint64 chunks = std::max<qint64>(1, (size + chunkBytes - 1) / chunkBytes);
    // Each chunk is read where its ciphertext goes and sealed there; the
    // hash follows on a thread of its own.
    QByteArray out(headerBytes + size + chunks * (lengthBytes + ClipCrypto::tagLength), Qt::Uninitialized);
    char* at = out.data();
    std::memcpy(at, partMagic, 8);
    std::memcpy(at + 8, prefix.constData(), prefixLength);
    HashBeside hash(out.constData(), headerBytes);
    at += headerBytes;
    qint64 offset = 0;
    for (quint32 index = 0;; ++index) {
        const qint64 end = std::min(offset + chunkBytes, size);
        const bool last = end == size;
        const qint64 length = end - offset;
        qToBigEndian(quint32(length + ClipCrypto::tagLength), at);
        char* text = at + lengthBytes;
        read(text, offset, length);
        crypto.sealRaw(QByteArrayView(text, length), aad(date, part, last), nonce(prefix, index), text);
        at += lengthBytes + length + ClipCrypto::tagLength;
        hash.ready(at - out.constData());
        if (last) {
            QString digest = hash.finish(out.size());
            return SealedPart{std::move(out), std::move(digest)};
        }
        offset = end;
    }
}

QByteArray openPart(const QByteArray& sealed, const QByteArray& key, const QString& date, qint64 part)
{
    // Opened in a copy, each chunk's plaintext moved down over the headers
    // and tags before it.
    QByteArray plain = sealed;
    qsizetype size = 0;
    openPartInPlace(plain, key, date, part, [&plain, &size](const char* text, qsizetype length) {
        std::memmove(plain.data() + size, text, size_t(length));
        size += length;
    });
    plain.truncate(size);
    return plain;
}

void openPartInPlace(QByteArray& sealed, const QByteArray& key, const QString& date, qint64 part,
                     const std::function<void(const char* plain, qsizetype size)>& take)
{
    openChunks(sealed, key, date, part, take, {});
}

bool openCheckedPartInPlace(QByteArray& sealed, const QString& sha256, const QByteArray& key, const QString& date,
                            qint64 part, const std::function<void(const char* plain, qsizetype size)>& take)
{
    // The hash runs ahead of the opening, which changes only bytes hashed.
    const char* bytes = sealed.data();
    HashBeside hash(bytes, sealed.size());
    std::exception_ptr failure;
    try {
        openChunks(sealed, key, date, part, take, [&hash](qint64 end) { hash.hashedTo(end); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (hash.finish(sealed.size()) != sha256)
        return false;
    if (failure)
        std::rethrow_exception(failure);
    return true;
}

QString sha256(const QByteArray& bytes)
{
    Sha256 hasher;
    requireDigest(hasher);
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
