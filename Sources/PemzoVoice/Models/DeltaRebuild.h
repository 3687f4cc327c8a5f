#pragma once

#include "PemzoSyncCore/Sha256.h"
#include "PemzoVoice/Models/Inflater.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

// One file of a trained version rebuilt from its pieces, which together are
// one zlib stream (RFC 1950). Inflated, the stream is either the file itself
// or, with a base, a delta added byte by byte (modulo 256) to the base file,
// whose bytes past its end count as 0. Pieces are taken one at a time as
// they arrive; the file is written, the base read and the digest computed
// in one sequential pass, and only the piece at hand is held.
class DeltaRebuild final {
    Q_DISABLE_COPY(DeltaRebuild)
public:
    // Bytes of the file written so far.
    using Progress = std::function<void(qint64 written)>;

    // Creates (or empties) `out` and opens the base. Throws ModelError
    // mismatch with the file's name when `out` can't be created, FileError
    // when the base can't be opened, and ModelError badStream "zlib" when the
    // decoder can't be started.
    DeltaRebuild(const std::optional<QString>& base, qint64 size, QString out, Progress progress = {});
    // Closes the base, then the file; the file stays as far as it was written.
    ~DeltaRebuild();

    // The next piece. Piece 0 starts with the zlib header, checked here.
    // Throws ModelError badStream: "zlib header", "inflate", or the file's
    // name when the file would grow past its size; FileError when the base
    // can't be read or the file written.
    void add(QByteArrayView piece);
    // Ends the stream and gives the written file's SHA-256 in lower-case
    // hex. Throws ModelError badStream "inflate" when the stream doesn't end,
    // or with the file's name when the file is shorter than its size.
    QString finish();

private:
    void take(QByteArray block);
    void closeFiles();

    QString m_out;
    QString m_name;
    std::optional<QString> m_basePath;
    qint64 m_size = 0;
    Progress m_progress;
    int m_outFile = -1;
    int m_baseFile = -1;
    qint64 m_written = 0;
    qint64 m_pieces = 0;
    Sha256 m_hasher;
    std::unique_ptr<Inflater> m_inflater;
    QByteArray m_baseBlock;
};

} // namespace pemzo
