#pragma once

#include "PemzoVoice/Models/ModelManifest.h"
#include "PemzoVoice/Models/SpeechBase.h"

#include <QByteArray>
#include <QList>
#include <QSet>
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
        // unverifiable: a stock part without a digest, so it is never fetched.
        enum Kind { missingOriginal, badDownload, differentOriginal, mismatch, badStream, unverifiable };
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

    // Bytes done and the total; from the task running ensureStock or
    // install, the thread pool while a trained file is rebuilt, and the
    // downloader's thread.
    using Progress = std::function<void(qint64 done, qint64 total)>;
    // The plain bytes of a trained version's piece, by its name: the file's
    // name, ".", and the piece's number.
    using PieceSource = std::function<QCoro::Task<QByteArray>(QString name)>;

    // The files every model folder needs.
    static const QStringList needed;
    static constexpr qint64 hashPieceBytes = 4 * 1024 * 1024;
    inline static const QString stampFile = QStringLiteral(".verified");
    inline static const QString partSuffix = QStringLiteral(".part");
    inline static const QString manifestFile = QStringLiteral("manifest.json");
    // A version's manifest lists a few files in a few kilobytes; one past
    // this is taken for a damaged one and never read.
    static constexpr qint64 mostManifestBytes = qint64(256) << 10;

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
    // The file has the size and the digest; a file that can't be hashed has not.
    static bool fileMatches(const QString& path, qint64 size, const QString& digest);
    // "<name>:<size>:<mtime>" per name, joined by spaces: size -1 and mtime
    // 0.0 when unreadable; mtime as seconds since 1970 in the shortest form
    // that reads back, always with a fraction.
    static QString stamp(const QString& folder, const QStringList& names);
    // One file's "<size>:<mtime>", as each entry of stamp() gives it after the name.
    static QString fileStamp(const QString& path);
    // Writes the stamp of the names to ".verified" in the folder, atomically.
    // Throws FileError.
    static void writeStamp(const QString& folder, const QStringList& names);
    // Opens, reads 16 bytes and finds a protobuf's first field tag (0x08).
    static bool looksLikeONNX(const QString& path);

    // Brings the stock model in: parts already valid stay, the others come
    // from the seed folder when it holds them, else from the downloader, and
    // are verified; then the stamp is written. Throws FileError, the
    // downloader's errors, or ModelError (unverifiable before anything is
    // done when a part has no digest to check it by; missingOriginal when a
    // part can't be had; badDownload). Hashing and copying run on the thread pool.
    [[nodiscard]] QCoro::Task<> ensureStock(std::optional<QString> seed, Downloader* download,
                                            Progress progress = {});

    // The stock folder by digests (or its stamp), a folder in "versions" by
    // its version check, any other folder by the files' shapes. Never throws.
    Health health(const QString& folder) const;
    // The health, then what the speech library couldn't load of files that
    // are sound (ModelLoadGuard): the check before every load.
    Health loadHealth(const QString& folder) const;
    // A trained version by its manifest: ok when its stamp matches, else by
    // the sizes and digests of its needed files (and then stamped).
    Health versionHealth(const QString& key) const;
    // Removes the named stock files and the stamp, or a whole version folder;
    // leaves any other folder alone. Never throws.
    void discard(const QString& folder, const QStringList& files) const;

    // 64 lower-case hexadecimal characters.
    static bool isDigest(const QString& text);
    // The first stock part without a digest: the stock model can't be brought in.
    std::optional<QString> unverifiablePart() const;

    // Trained versions: "versions/<key>" holds the installed files, the
    // whole "manifest.json" and the stamp of the installed files; an install
    // builds it in "<key>.part" first.

    // 1 to 96 ASCII letters, digits, ".", "_" and "-", not beginning with
    // ".": a version key or file name, which can name nothing outside its
    // folder.
    static bool isVersionName(const QString& name);
    // The version's manifest when every needed file it lists has its size;
    // nothing is hashed. Never throws.
    std::optional<ModelManifest> installed(const QString& key) const;
    // The installed versions, in the folder's order. Never throws.
    QStringList installedKeys() const;
    // Installs the manifest's entries named in `files`: stock files copied
    // from "stock", the others rebuilt from their pieces, fetched one at a
    // time through `piece` and let go once fed to the rebuild; then the
    // manifest and the stamp, and the finished folder takes the place of an
    // older install of the key. Gives the version's folder. Throws ModelError
    // (missingOriginal, badStream, differentOriginal, mismatch), FileError,
    // or what `piece` throws; after a failure nothing of this install is left.
    [[nodiscard]] QCoro::Task<QString> install(ModelManifest manifest, QStringList files, PieceSource piece,
                                               Progress progress = {});
    // Removes everything in "versions" whose name isn't kept, unfinished
    // installs and stray files too. Never throws.
    void prune(const QSet<QString>& keep) const;

    // Rebuilds one file from all its pieces (see DeltaRebuild) and gives its
    // SHA-256. Throws as DeltaRebuild does.
    static QString rebuild(const QList<QByteArray>& pieces, const std::optional<QString>& base, qint64 size,
                           const QString& out, const std::function<void(qint64 written)>& progress = {});

private:
    Health stockHealth() const;
    // Three files that look like ONNX models, then "tokens.txt" present.
    static Health shapeHealth(const QString& folder);
    QStringList stockNames() const;
    QString versionsDir() const;
    // A stock part of that name, digest and size; or, by digest alone, the
    // stock file a delta is made against.
    bool hasStockPart(const ModelManifest::Entry& entry) const;
    std::optional<QString> stockFileWithDigest(const QString& digest) const;
    static std::optional<ModelManifest> readManifest(const QString& folder);
    static void writeStampText(const QString& folder, const QString& text);
    // Removes a file, a link (never what it points to) or a folder with all
    // it holds; errors are ignored.
    static void removeEntry(const QString& path);
    bool isStockDir(const QString& folder) const;
    bool isVersionDir(const QString& folder) const;

    QString m_root;
    QList<Part> m_stockParts;
};

} // namespace pemzo
