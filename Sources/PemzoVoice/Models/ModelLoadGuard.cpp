#include "PemzoVoice/Models/ModelLoadGuard.h"

#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/VoiceLog.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <optional>

#include <unistd.h>

namespace pemzo {

const QStringList ModelLoadGuard::encoderNumbers{QStringLiteral("vocab_size"), QStringLiteral("subsampling_factor"),
                                                 QStringLiteral("pred_rnn_layers"), QStringLiteral("pred_hidden")};

namespace {

const QString encoderName = QStringLiteral("encoder.int8.onnx");
const QString tokensName = QStringLiteral("tokens.txt");
// The metadata entries of an ONNX model (ModelProto.metadata_props).
constexpr quint64 metadataField = 14;
// No metadata entry, and no tokens file, is anywhere near this.
constexpr qint64 largestKept = 16 * 1024 * 1024;

// Protobuf's wire types of a field.
enum WireType : quint64 { varintType = 0, fixed64Type = 1, lengthType = 2, fixed32Type = 5 };

// The top-level fields of one protobuf message, read from a device: the
// numbers are read, the length-delimited fields seeked over unless kept.
class FieldWalk {
public:
    explicit FieldWalk(QIODevice& device) : m_device(device), m_size(device.size()) {}

    // Every field, to the last byte; the bytes of the `kept` fields into `out`.
    bool walk(quint64 kept, QList<QByteArray>& out)
    {
        while (m_device.pos() < m_size) {
            const std::optional<quint64> tag = varint();
            if (!tag || (*tag >> 3) == 0)
                return false;
            switch (*tag & 7) {
            case varintType:
                if (!varint())
                    return false;
                break;
            case fixed64Type:
                if (!skip(8))
                    return false;
                break;
            case fixed32Type:
                if (!skip(4))
                    return false;
                break;
            case lengthType: {
                const std::optional<quint64> length = varint();
                if (!length || *length > quint64(m_size - m_device.pos()))
                    return false;
                if ((*tag >> 3) == kept && qint64(*length) <= largestKept) {
                    out.append(m_device.read(qint64(*length)));
                    if (out.last().size() != qint64(*length))
                        return false;
                } else if (!skip(qint64(*length))) {
                    return false;
                }
                break;
            }
            default: // groups, and what no encoder writes
                return false;
            }
        }
        return m_device.pos() == m_size;
    }

private:
    std::optional<quint64> varint()
    {
        quint64 value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            char byte = 0;
            if (!m_device.getChar(&byte))
                return std::nullopt;
            value |= quint64(quint8(byte) & 0x7f) << shift;
            if (!(quint8(byte) & 0x80))
                return value;
        }
        return std::nullopt;
    }

    bool skip(qint64 bytes) { return m_device.pos() + bytes <= m_size && m_device.seek(m_device.pos() + bytes); }

    QIODevice& m_device;
    const qint64 m_size;
};

// The file is a protobuf message from its first byte to its last; the kept
// fields' bytes into `out`.
bool wellFormed(const QString& path, quint64 kept, QList<QByteArray>& out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    return FieldWalk(file).walk(kept, out);
}

bool wellFormed(const QByteArray& message, quint64 kept, QList<QByteArray>& out)
{
    QByteArray copy = message;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return FieldWalk(buffer).walk(kept, out);
}

// The metadata entries, key to value; none when one doesn't read.
std::optional<QHash<QString, QString>> metadataOf(const QList<QByteArray>& entries)
{
    QHash<QString, QString> metadata;
    for (const QByteArray& entry : entries) {
        QList<QByteArray> keys;
        QList<QByteArray> values;
        if (!wellFormed(entry, 1, keys))
            return std::nullopt;
        (void)wellFormed(entry, 2, values);
        if (keys.size() != 1)
            return std::nullopt;
        metadata.insert(QString::fromUtf8(keys.first()),
                        values.isEmpty() ? QString() : QString::fromUtf8(values.last()));
    }
    return metadata;
}

// The count of tokens the encoder's "vocab_size" gives, which leaves out
// the blank; none when the numbers the library reads aren't all there.
std::optional<qint64> encoderVocabulary(const QString& path)
{
    QList<QByteArray> entries;
    if (!wellFormed(path, metadataField, entries))
        return std::nullopt;
    const std::optional<QHash<QString, QString>> metadata = metadataOf(entries);
    if (!metadata)
        return std::nullopt;
    for (const QString& key : ModelLoadGuard::encoderNumbers) {
        bool number = false;
        const qint64 value = metadata->value(key).trimmed().toLongLong(&number);
        if (!number || value < 1)
            return std::nullopt;
    }
    return metadata->value(QStringLiteral("vocab_size")).trimmed().toLongLong();
}

// Read as the library reads it, a symbol and an id at a time up to the first
// pair that isn't one: the blank last, and as many ids as the encoder counts
// with the blank.
bool tokensFit(const QString& path, qint64 vocabulary)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestKept)
        return false;
    const QList<QByteArray> words = file.readAll().simplified().split(' ');
    QSet<qint64> ids;
    std::optional<qint64> blank;
    for (qsizetype i = 0; i + 1 < words.size(); i += 2) {
        bool number = false;
        const qint64 id = words[i + 1].toLongLong(&number);
        if (!number)
            break;
        ids.insert(id);
        if (!blank && words[i] == "<blk>")
            blank = id;
    }
    return blank == vocabulary && ids.size() == vocabulary + 1;
}

QStringList beforeLoading(const QString& folder)
{
    const QDir dir(folder);
    QStringList damaged;
    std::optional<qint64> vocabulary;
    for (const QString& name : VoiceModelStore::needed) {
        const QString path = dir.filePath(name);
        if (name == tokensName) {
            // Without the encoder's count there is nothing to hold them to:
            // the encoder's repair comes first.
            if (vocabulary && !tokensFit(path, *vocabulary))
                damaged.append(name);
            continue;
        }
        if (name == encoderName) {
            vocabulary = encoderVocabulary(path);
            if (!vocabulary)
                damaged.append(name);
            continue;
        }
        QList<QByteArray> none;
        if (!wellFormed(path, 0, none))
            damaged.append(name);
    }
    return damaged;
}

QString key(const QString& folder)
{
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// The loads of each folder under way in this process.
QMutex registryLock;
QHash<QString, int> loadsUnderWay;

std::optional<QByteArray> contents(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(largestKept);
}

bool writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QByteArray stampOf(const QString& folder)
{
    return VoiceModelStore::stamp(folder, VoiceModelStore::needed).toUtf8();
}

// A marker holds the folder's stamp and, on a second line, the process that
// loads it.
QByteArray markerOf(const QString& folder)
{
    return stampOf(folder) + '\n' + QByteArray::number(qint64(::getpid()));
}

QByteArray stampIn(const QByteArray& marker)
{
    const qsizetype end = marker.indexOf('\n');
    return end < 0 ? marker : marker.left(end);
}

std::optional<pid_t> loaderIn(const QByteArray& marker)
{
    const qsizetype end = marker.indexOf('\n');
    bool ok = false;
    const qint64 pid = end < 0 ? 0 : marker.mid(end + 1).trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return std::nullopt;
    return pid_t(pid);
}

// Another program that shares the folder (a second copy, a check) and is
// loading it now.
bool loadingElsewhere(const QByteArray& marker)
{
    const std::optional<pid_t> pid = loaderIn(marker);
    return pid && *pid != ::getpid() && (::kill(*pid, 0) == 0 || errno == EPERM);
}

} // namespace

QStringList ModelLoadGuard::unloadable(const QString& folder)
{
    const QDir dir(folder);
    const QString marker = dir.filePath(loadingFile);
    const QString record = dir.filePath(endedRunFile);
    {
        QMutexLocker locker(&registryLock);
        // A marker no load of ours holds: a run ended while the folder loaded.
        if (!loadsUnderWay.contains(key(folder))) {
            const std::optional<QByteArray> loading = contents(marker);
            if (loading && !loadingElsewhere(*loading)) {
                qCCritical(voiceLog, "the voice model %s ended a run while it loaded; it isn't loaded again until "
                                     "its files are replaced",
                           qUtf8Printable(dir.dirName()));
                if (writeAtomically(record, stampIn(*loading)))
                    QFile::remove(marker);
            }
        }
    }
    if (const std::optional<QByteArray> ended = contents(record)) {
        if (*ended == stampOf(folder))
            return VoiceModelStore::needed;
        QFile::remove(record); // other files now
    }
    const QStringList damaged = beforeLoading(folder);
    if (!damaged.isEmpty())
        qCCritical(voiceLog, "the voice model %s can't be loaded: %s", qUtf8Printable(dir.dirName()),
                   qUtf8Printable(damaged.join(QLatin1Char(','))));
    return damaged;
}

ModelLoadGuard::Loading::Loading(QString folder) : m_folder(std::move(folder))
{
    QMutexLocker locker(&registryLock);
    if (loadsUnderWay[key(m_folder)]++ > 0)
        return;
    // Written before the library touches the files, so a run that ends in
    // there leaves it behind.
    if (!writeAtomically(QDir(m_folder).filePath(loadingFile), markerOf(m_folder)))
        qCWarning(voiceLog, "the voice model's load marker can't be written in %s", qUtf8Printable(m_folder));
}

ModelLoadGuard::Loading::~Loading()
{
    QMutexLocker locker(&registryLock);
    const QString folder = key(m_folder);
    if (--loadsUnderWay[folder] > 0)
        return;
    loadsUnderWay.remove(folder);
    // Left to another program that took the marker over for its own load.
    const QString marker = QDir(m_folder).filePath(loadingFile);
    const std::optional<QByteArray> held = contents(marker);
    if (!held || loaderIn(*held) == ::getpid())
        QFile::remove(marker);
}

void ModelLoadGuard::refused(const QString& folder)
{
    qCWarning(voiceLog, "the speech library refused the voice model %s; it's checked again before the next load",
              qUtf8Printable(QDir(folder).dirName()));
    QFile::remove(QDir(folder).filePath(VoiceModelStore::stampFile));
}

void ModelLoadGuard::forget(const QString& folder)
{
    QFile::remove(QDir(folder).filePath(endedRunFile));
    QMutexLocker locker(&registryLock);
    if (!loadsUnderWay.contains(key(folder)))
        QFile::remove(QDir(folder).filePath(loadingFile));
}

} // namespace pemzo
