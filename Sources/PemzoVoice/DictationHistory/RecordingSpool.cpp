/*
 * Writes a take's samples to disk in sealed pieces as they arrive, and reads such a file back
 * after a crash. append collects samples and writePiece seals and writes each full piece; finish
 * writes the remainder, and discard removes the file. The descriptor doubles as the state: once it
 * is -1, append and finish write nothing. A piece's index isn't stored but follows from its place
 * in the file, so writer and reader must count alike.
 */
#include "PemzoVoice/DictationHistory/RecordingSpool.h"

#include "PemzoPlatform/Settings/DataPaths.h"
#include "PemzoVoice/DictationHistory/DictationLabels.h"
#include "PemzoVoice/VoiceLog.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pemzo {

namespace {

constexpr float fullScale = 32767;

// Low byte first whatever the machine's byte order: 64,000 is 0xFA00 and becomes 00 FA 00 00.
void putLength(char* out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xff);
}

quint32 getLength(const char* in)
{
    quint32 value = 0;
    // char may be signed, so without the quint8 cast a byte such as 0xFA would spread ones over
    // the higher bytes.
    for (int i = 0; i < 4; ++i)
        value |= quint32(quint8(in[i])) << (8 * i);
    return value;
}

// Writes all of it, however many calls that takes; errno of the failure, or 0.
int writeAll(int descriptor, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(descriptor, bytes.constData() + done, size_t(bytes.size() - done));
        if (wrote < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR)
                continue;
            return errno;
        }
        // No progress and no errno: treated as an error, since retrying could loop forever.
        if (wrote == 0)
            return EIO;
        done += wrote;
    }
    return 0;
}

std::optional<QByteArray> readAll(int descriptor)
{
    QByteArray bytes;
    struct stat info {};
    // The size only saves reallocations; the loop below reads until the end, whatever fstat said.
    if (::fstat(descriptor, &info) == 0 && info.st_size > 0)
        bytes.reserve(qsizetype(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            return bytes;
        bytes.append(chunk, qsizetype(got));
    }
}

QByteArray encodePiece(std::span<const float> samples)
{
    QByteArray plain(qsizetype(samples.size()) * 2, Qt::Uninitialized);
    char* out = plain.data();
    for (const float sample : samples) {
        const quint16 value = quint16(RecordingSpool::toStored(sample));
        *out++ = char(value & 0xff);
        *out++ = char(value >> 8);
    }
    return plain;
}

} // namespace

RecordingSpool::RecordingSpool(int descriptor, QString path, QString id, const ClipCrypto& crypto)
    : m_path(std::move(path)), m_id(std::move(id)), m_crypto(crypto), m_descriptor(descriptor)
{
}

RecordingSpool::~RecordingSpool()
{
    const QMutexLocker locker(&m_lock);
    close();
}

std::unique_ptr<RecordingSpool> RecordingSpool::open(const QString& path, const QString& id, const ClipCrypto& crypto)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir())
        DataPaths::ensurePrivateFolder(folder);
    const QByteArray native = QFile::encodeName(path);
    // Not truncated at the open: that would empty a spool a live writer holds.
    const int descriptor = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (descriptor < 0)
        return nullptr;
    // The order matters: the short circuit lets ftruncate run only once the lock is held. LOCK_NB
    // makes a held lock fail at once instead of waiting for the other take to end.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(descriptor, 0) != 0) {
        ::close(descriptor);
        return nullptr;
    }
    ::fchmod(descriptor, S_IRUSR | S_IWUSR);
    return std::unique_ptr<RecordingSpool>(new RecordingSpool(descriptor, path, id, crypto));
}

void RecordingSpool::append(std::span<const float> samples)
{
    const QMutexLocker locker(&m_lock);
    if (m_descriptor < 0)
        return;
    m_buffer.insert(m_buffer.end(), samples.begin(), samples.end());
    // With 70,000 samples buffered, two pieces are written and 6,000 samples wait for the next
    // call. writePiece gets a view into the buffer, so the erase has to come after it.
    while (qsizetype(m_buffer.size()) >= pieceSamples) {
        writePiece(std::span<const float>(m_buffer).first(size_t(pieceSamples)));
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + pieceSamples);
    }
}

void RecordingSpool::finish()
{
    const QMutexLocker locker(&m_lock);
    // An empty remainder writes no piece: a take of exactly 64,000 samples has two. A second
    // finish finds nothing to write and nothing to close.
    if (!m_buffer.empty() && m_descriptor >= 0)
        writePiece(m_buffer);
    m_buffer.clear();
    close();
}

void RecordingSpool::discard()
{
    const QMutexLocker locker(&m_lock);
    // With the file closed and the buffer empty, an append or finish that comes later from another
    // thread has no effect.
    close();
    m_buffer.clear();
    QFile::remove(m_path);
}

qsizetype RecordingSpool::pieces() const
{
    const QMutexLocker locker(&m_lock);
    return m_pieces;
}

bool RecordingSpool::isOpen() const
{
    const QMutexLocker locker(&m_lock);
    return m_descriptor >= 0;
}

void RecordingSpool::writePiece(std::span<const float> samples)
{
    QByteArray blob;
    try {
        // The label binds the piece to this id and index, so a piece moved within the file or
        // taken from another spool doesn't open.
        blob = m_crypto.sealBlob(encodePiece(samples), pieceLabel(m_id, m_pieces));
    } catch (const std::exception&) {
        // Nothing was written and m_pieces is unchanged, so the next piece takes this index and
        // the file's indexes stay unbroken.
        return;
    }
    QByteArray record(lengthBytes, Qt::Uninitialized);
    putLength(record.data(), quint32(blob.size()));
    // Length and piece go out as one buffer, normally in a single write.
    record.append(blob);
    if (const int error = writeAll(m_descriptor, record); error != 0) {
        qCCritical(voiceLog, "dictations: the recording couldn't be written as it was made: %s", std::strerror(error));
        // The failed write may have left part of a record. Closing keeps anything from following
        // it, as read finds each record by adding up the lengths before it.
        close();
        return;
    }
    // Counted only once the whole record is written, because this is also the next piece's index.
    ++m_pieces;
}

void RecordingSpool::close()
{
    // Closing also releases the lock, which lets a reader in. The -1 makes a repeated call
    // harmless, such as the destructor's after finish.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}

std::optional<std::vector<float>> RecordingSpool::read(const QString& path, const QString& id, const ClipCrypto& crypto)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    // Stays empty when the lock is refused as well as when reading fails; either way the
    // descriptor is closed before decoding starts.
    std::optional<QByteArray> bytes;
    // A live writer holds the lock for as long as the take goes on.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        bytes = readAll(descriptor);
    ::close(descriptor);
    if (!bytes)
        return std::nullopt;

    std::vector<float> samples;
    qsizetype at = 0;
    // Ends when fewer than four bytes are left. An empty file therefore gives an empty list of
    // samples, not none.
    for (qsizetype index = 0; bytes->size() - at >= lengthBytes; ++index) {
        const quint32 length = getLength(bytes->constData() + at);
        // A length larger than what remains marks a record cut short, for instance by a crash; the
        // samples before it are kept.
        if (length == 0 || quint64(bytes->size() - at - lengthBytes) < length)
            break;
        QByteArray plain;
        try {
            plain = crypto.openBlob(bytes->mid(at + lengthBytes, qsizetype(length)), pieceLabel(id, index));
        } catch (const std::exception&) {
            // If even the first piece doesn't open, there is nothing to recover. A later failure
            // ends the loop with the pieces already opened, since those after it aren't tried.
            if (index == 0)
                return std::nullopt;
            break;
        }
        const char* in = plain.constData();
        // The bytes FF 7F make 0x7FFF, which is 32,767 and reads back as 1.0. An odd byte at the
        // end is ignored.
        for (qsizetype i = 0; i + 1 < plain.size(); i += 2)
            samples.push_back(fromStored(qint16(quint16(quint8(in[i])) | quint16(quint8(in[i + 1])) << 8)));
        at += lengthBytes + qsizetype(length);
    }
    return samples;
}

qint16 RecordingSpool::toStored(float sample)
{
    // Clamping lets NaN through, and converting that to an integer is undefined. Infinities become
    // 0 here too, not ±1.
    if (!std::isfinite(sample))
        return 0;
    // 0.5 gives 16,383.5 and is stored as 16,383; -2 is clamped to -1 and stored as -32,767.
    return qint16(std::clamp(sample, -1.0f, 1.0f) * fullScale);
}

float RecordingSpool::fromStored(qint16 value)
{
    return float(value) / fullScale;
}

// Sealing and opening both build the label here; changing its form would make existing spools
// unreadable.
QString RecordingSpool::pieceLabel(const QString& id, qsizetype index)
{
    return DictationLabels::spoolPrefix + id + QLatin1Char(':') + QString::number(index);
}

} // namespace pemzo
