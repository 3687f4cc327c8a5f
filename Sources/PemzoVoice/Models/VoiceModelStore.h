#pragma once

#include "PemzoVoice/Models/SpeechBase.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <optional>

namespace pemzo {

class Downloader;

// Owns the voice folder: the stock model in "stock" with its verified stamp
// ".verified" and partial downloads ("<name>.part"), and the trained versions
// in "versions". No lock: ensureStock runs one at a time under its caller's
// flag; the rest is synchronous and reads the disk.
class VoiceModelStore final {
    Q_DISABLE_COPY(VoiceModelStore)
public:
    using Part = ParakeetV2::Part;

    struct ModelError : std::exception {
        enum Kind { missingOriginal, badDownload, differentOriginal, mismatch, badStream };
        ModelError(Kind kind, QString text);
        Kind kind;
        QString text; // a part's or file's name
        QString description() const;
        const char* what() const noexcept override { return m_what.constData(); }
        bool operator==(const ModelError& other) const { return kind == other.kind && text == other.text; }

    private:
        QByteArray m_what;
    };

    // A model folder's state: fine, or the files to repair, in check order.
    struct Health {
        enum class Kind { ok, damaged };
        Kind kind = Kind::ok;
        QStringList files;

        static Health ok() { return {}; }
        static Health damaged(QStringList files) { return {Kind::damaged, std::move(files)}; }
        bool isOk() const { return kind == Kind::ok; }
        bool operator==(const Health&) const = default;
    };

    // Bytes done and the total; from the task running ensureStock and from
    // the downloader's thread.
    using Progress = std::function<void(qint64 done, qint64 total)>;

    // The files every model folder needs.
    static const QStringList needed;
    static constexpr qint64 hashPieceBytes = 4 * 1024 * 1024;
    inline static const QString stampFile = QStringLiteral(".verified");
    inline static const QString partSuffix = QStringLiteral(".part");

    // The data folder's "Voice".
    static QString defaultRoot();

    // Creates the root (and its parents) owner-only; a failure shows later.
    VoiceModelStore(QString root, QList<Part> stockParts);

    const QString& root() const { return m_root; }
    const QList<Part>& stockParts() const { return m_stockParts; }
    QString stockDir() const;
    QString versionDir(const QString& key) const;
    qint64 stockBytes() const;
    // Every stock file has its size and the stamp matches: nothing is hashed.
    bool stockReady() const;

    // The file's size; -1 when it can't be read.
    static qint64 fileSize(const QString& path);
    // The file's SHA-256 in lower-case hex, read in 4 MiB pieces. Throws FileError.
    static QString sha256(const QString& path);
    // "<name>:<size>:<mtime>" per name, joined by spaces: size -1 and mtime
    // 0.0 when unreadable; mtime as seconds since 1970 in the shortest form
    // that reads back, always with a fraction.
    static QString stamp(const QString& folder, const QStringList& names);
    // Writes the stamp of the names to ".verified" in the folder, atomically.
    // Throws FileError.
    static void writeStamp(const QString& folder, const QStringList& names);
    // Opens, reads 16 bytes and finds a protobuf's first field tag (0x08).
    static bool looksLikeONNX(const QString& path);

    // Brings the stock model in: parts already valid stay, the others come
    // from the seed folder when it holds them, else from the downloader, and
    // are verified; then the stamp is written. Throws FileError, the
    // downloader's errors, or ModelError (missingOriginal when a part can't
    // be had, or has no digest to check it by; badDownload). Hashing and
    // copying run on the thread pool.
    [[nodiscard]] QCoro::Task<> ensureStock(std::optional<QString> seed, Downloader* download,
                                            Progress progress = {});

    // The stock folder by digests (or its stamp), a folder in "versions" by
    // its version check, any other folder by the files' shapes. Never throws.
    Health health(const QString& folder) const;
    // A trained version's folder, given its key.
    Health versionHealth(const QString& key) const;
    // Removes the named stock files and the stamp, or a whole version folder;
    // leaves any other folder alone. Never throws.
    void discard(const QString& folder, const QStringList& files) const;

    // 64 lower-case hexadecimal characters.
    static bool isDigest(const QString& text);

private:
    Health stockHealth() const;
    // Three files that look like ONNX models, then "tokens.txt" present.
    static Health shapeHealth(const QString& folder);
    QStringList stockNames() const;
    bool isStockDir(const QString& folder) const;
    bool isVersionDir(const QString& folder) const;

    QString m_root;
    QList<Part> m_stockParts;
};

} // namespace pemzo
