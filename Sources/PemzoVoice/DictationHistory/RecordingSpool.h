#pragma once

#include "PemzoSyncCore/ClipCrypto.h"

#include <QMutex>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pemzo {

// The sealed file of one take's raw samples, written while the user talks,
// so that a crash loses less than one piece (2 s). The file has no header:
// records of a 32-bit little-endian length and a piece sealed under the
// history's key with the spool label, the id and the piece's index; each
// piece is 16-bit little-endian mono samples at 16 kHz, 32,000 of them but
// for the last.
//
// The open file holds an exclusive flock, so a second writer or a reader
// (recovery) keeps off a live take. append, finish and discard take the
// spool's lock: the session appends on its queue while the controller may
// discard from another thread.
class RecordingSpool final {
    Q_DISABLE_COPY(RecordingSpool)
public:
    static constexpr qsizetype pieceSamples = 32000;
    static constexpr qsizetype lengthBytes = 4;
    // A full piece's record: the length, the nonce, 64,000 bytes and the tag.
    static constexpr qsizetype fullRecordBytes =
        lengthBytes + ClipCrypto::ivLength + 2 * pieceSamples + ClipCrypto::tagLength;

    // Creates or opens the file (mode 0600, its folder 0700), takes its lock
    // and only then empties it. None when it can't be opened or another
    // handle holds its lock; the file is then left as it was.
    [[nodiscard]] static std::unique_ptr<RecordingSpool> open(const QString& path, const QString& id,
                                                              const ClipCrypto& crypto);
    // Closes the file, which stays on disk.
    ~RecordingSpool();

    // The id of the record the take will have.
    [[nodiscard]] const QString& id() const { return m_id; }
    [[nodiscard]] const QString& path() const { return m_path; }

    // Writes every full piece; does nothing once the file is closed.
    void append(std::span<const float> samples);
    // Writes the rest as the last piece and closes the file.
    void finish();
    // Closes and deletes the file.
    void discard();

    // Pieces written so far.
    [[nodiscard]] qsizetype pieces() const;
    [[nodiscard]] bool isOpen() const;

    // The samples of a spool no one holds open; none when the file can't be
    // read, is held by a live writer, or its first piece doesn't open. A
    // damaged tail costs only the pieces from it on.
    [[nodiscard]] static std::optional<std::vector<float>> read(const QString& path, const QString& id,
                                                                const ClipCrypto& crypto);

    // A non-finite sample is 0; others are clamped to ±1 and truncated
    // toward zero, so -32,768 never occurs.
    [[nodiscard]] static qint16 toStored(float sample);
    [[nodiscard]] static float fromStored(qint16 value);
    // The associated data of piece `index` of the spool `id`.
    [[nodiscard]] static QString pieceLabel(const QString& id, qsizetype index);

private:
    RecordingSpool(int descriptor, QString path, QString id, const ClipCrypto& crypto);

    // With m_lock held.
    void writePiece(std::span<const float> samples);
    void close();

    const QString m_path;
    const QString m_id;
    const ClipCrypto m_crypto;

    mutable QMutex m_lock;
    int m_descriptor = -1;
    std::vector<float> m_buffer;
    qsizetype m_pieces = 0;
};

} // namespace pemzo
