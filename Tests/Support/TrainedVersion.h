#pragma once

// For voice tests only: they link PemzoVoice, which the rest of the support
// code doesn't.

#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Models/ModelManifest.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/ModelFiles.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <zlib.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace pemzo::test {

// What the rebuild adds back: (file − base) modulo 256, byte by byte, as
// long as the file; base bytes past its end count as 0.
inline QByteArray byteDelta(const QByteArray& file, const QByteArray& base)
{
    QByteArray delta(file.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < file.size(); ++i)
        delta[i] = char(uint8_t(file[i]) - (i < base.size() ? uint8_t(base[i]) : 0));
    return delta;
}

// A zlib stream (RFC 1950) of the bytes at the level (0 stores them).
inline QByteArray zlibStream(const QByteArray& bytes, int level = Z_DEFAULT_COMPRESSION)
{
    uLongf length = compressBound(uLong(bytes.size()));
    QByteArray stream(qsizetype(length), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(stream.data()), &length, reinterpret_cast<const Bytef*>(bytes.constData()),
                  uLong(bytes.size()), level)
        != Z_OK)
        throw std::runtime_error("zlib can't compress");
    stream.truncate(qsizetype(length));
    return stream;
}

// The stream cut at the offsets, in ascending order: piece k runs from
// offset k − 1 (0 for the first) to offset k, the last piece to the end.
inline QList<QByteArray> cutAt(const QByteArray& stream, const QList<qsizetype>& offsets)
{
    QList<QByteArray> pieces;
    qsizetype from = 0;
    for (const qsizetype offset : offsets) {
        pieces.append(stream.mid(from, offset - from));
        from = offset;
    }
    pieces.append(stream.mid(from));
    return pieces;
}

// Offsets every `size` bytes of a stream of `length` bytes.
inline QList<qsizetype> everyBytes(qsizetype length, qsizetype size)
{
    QList<qsizetype> offsets;
    for (qsizetype offset = size; offset < length; offset += size)
        offsets.append(offset);
    return offsets;
}

// A copy of the same length with every `stride`-th byte raised by one.
inline QByteArray changedCopy(QByteArray bytes, qsizetype stride = 61)
{
    for (qsizetype i = 0; i < bytes.size(); i += stride)
        bytes[i] = char(uint8_t(bytes[i]) + 1);
    return bytes;
}

// A failure as "<kind>: <text>": the ModelError's kind and text, "file: "
// and the path of a FileError; empty for none.
inline QString failureText(std::exception_ptr failure)
{
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const VoiceModelStore::ModelError& error) {
        static const char* const kinds[] = {"missingOriginal", "badDownload", "differentOriginal", "mismatch",
                                            "badStream",       "unverifiable"};
        return QLatin1String(kinds[error.kind]) + QStringLiteral(": ") + error.text;
    } catch (const FileError& error) {
        return QStringLiteral("file: ") + error.path;
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
}

namespace detail {
inline QCoro::Task<QByteArray> givePiece(QHash<QString, QByteArray> pieces, QString name)
{
    const auto found = pieces.constFind(name);
    if (found == pieces.constEnd())
        throw FileError(name, QStringLiteral("no such piece"));
    // A fresh buffer, as a fetch gives: what the install keeps of it shows
    // in its memory.
    co_return QByteArray(found->constData(), found->size());
}
} // namespace detail

// A trained version as the trainer hands it out: the manifest, and the
// pieces by their object names ("<file>.<k>"). Made from the generated model
// (or any stock folder) for the install and the updater's tests:
//
//     TrainedVersion version(QStringLiteral("k1"));
//     version.addStock(stockFolder, "encoder.int8.onnx");
//     version.addRebuilt("joiner.int8.onnx", changedJoiner, fileBytes(stockFolder + "/joiner.int8.onnx"), {100});
//     store.install(version.manifest, VoiceModelStore::needed, version.source());
struct TrainedVersion {
    ModelManifest manifest;
    QHash<QString, QByteArray> pieces;
    // Each file as an install must leave it.
    QHash<QString, QByteArray> contents;

    explicit TrainedVersion(const QString& key)
    {
        manifest.key = key;
        manifest.version = QStringLiteral("1");
        manifest.model = QStringLiteral("tiny");
        manifest.created = 1'700'000'000'000;
    }

    // An entry whose file is the stock folder's file of the same name.
    ModelManifest::Entry& addStock(const QString& stockFolder, const QString& name)
    {
        const QByteArray bytes = fileBytes(stockFolder + u'/' + name);
        return add({name, bytes.size(), sha256Hex(bytes), QStringLiteral("stock"), {}, {}, {}}, bytes);
    }

    // An entry rebuilt from pieces: the delta of `file` against `base` (the
    // stock file's bytes; none: the file itself), as a zlib stream at the
    // level, cut at the offsets into the stream.
    ModelManifest::Entry& addRebuilt(const QString& name, const QByteArray& file, const std::optional<QByteArray>& base,
                                     const QList<qsizetype>& cuts = {}, int level = Z_DEFAULT_COMPRESSION)
    {
        const QByteArray stream = zlibStream(base ? byteDelta(file, *base) : file, level);
        return addPieces(name, file, base ? std::optional(sha256Hex(*base)) : std::nullopt, cutAt(stream, cuts));
    }

    // An entry rebuilt from the pieces given, which need not be sound.
    ModelManifest::Entry& addPieces(const QString& name, const QByteArray& file, const std::optional<QString>& baseDigest,
                                    const QList<QByteArray>& given)
    {
        for (qsizetype k = 0; k < given.size(); ++k)
            pieces.insert(name + u'.' + QString::number(k), given[k]);
        return add({name, file.size(), sha256Hex(file), QStringLiteral("delta"), baseDigest, given.size(), {}}, file);
    }

    // Gives a fresh copy of the named piece; a name it doesn't hold throws FileError.
    VoiceModelStore::PieceSource source() const
    {
        return [pieces = pieces](QString name) { return detail::givePiece(pieces, std::move(name)); };
    }

private:
    ModelManifest::Entry& add(ModelManifest::Entry entry, const QByteArray& bytes)
    {
        contents.insert(entry.name, bytes);
        manifest.bytes += entry.size;
        manifest.files.append(std::move(entry));
        return manifest.files.last();
    }
};

} // namespace pemzo::test
