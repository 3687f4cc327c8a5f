#pragma once

#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Models/VoiceModelUpdater.h"
#include "PemzoVoice/TextRules/VocabEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pemzo {

class CheckOutput;
class Keychain;
class Sherpa;
class UserDefaults;
class VoiceEngine;

// The owner's installed data as the audits and benches read it, beside the
// running program and without changing a byte of it or of the keyring: the
// speech library, the detector's model, the active voice model, the kept
// dictations with their recordings, and the owner's words. Main thread only.
class OwnerData {
    Q_DISABLE_COPY(OwnerData)
public:
    struct Seams {
        // Where the detector's model is; none when it isn't among the resources.
        std::function<std::optional<QString>()> vadModel = &VoiceEngineHost::vadModel;
        // How kept recordings are decoded, and encoded again by the codec check.
        RecordingCodec codec;
        Keychain* keychain = nullptr; // none: the system's
        std::shared_ptr<const Sherpa> sherpa; // none: the process's own
    };

    // A kept recording as an audit takes it.
    struct Recording {
        DictationRecord record;
        QByteArray encoded;         // as kept, opened
        std::vector<float> samples; // 16 kHz mono, never empty

        double seconds() const;
    };

    // One piece of a whole recording, by sample index: [start, end).
    struct Piece {
        qsizetype start = 0;
        qsizetype end = 0;

        bool operator==(const Piece&) const = default;
    };

    // The whole-recording pieces end every 20 s and at the end; each after
    // the first starts 2 s before the one before it ends.
    static constexpr qsizetype pieceEnd = 320'000;
    static constexpr qsizetype pieceOverlap = 32'000;
    static constexpr int threads = 2;
    static inline const QString badLimit = QStringLiteral("the limit must be 0 or more");

    OwnerData();
    explicit OwnerData(Seams seams);
    ~OwnerData();

    // The process's speech library, no extra folders (or the seam's). Throws Sherpa::LoadError.
    std::shared_ptr<const Sherpa> sherpa();
    std::optional<QString> vadModel() const;
    // The library loaded (it throws), then what an audit can't run without:
    // "no VAD" without the detector's model, "no voice model" without an
    // active one; none when both are there.
    std::optional<QString> missing();
    // The active voice model, chosen as the program chooses it from an
    // in-memory copy of the owner's settings; none when none is installed.
    const std::optional<VoiceModelUpdater::Snapshot>& model();
    // A recognizer of the active model (there must be one) working in
    // `work`: 2 threads, hotwords on unless told, the engine's own hotword
    // scale. Throws what the engine throws.
    std::unique_ptr<VoiceEngine> recognizer(const QList<VocabEntry>& vocab, int beams, const QString& work,
                                            bool hotwords = true);

    // The kept dictations, newest first.
    QList<DictationRecord> records();
    // The first `limit` records that name a recording, newest first.
    QList<DictationRecord> withRecordings(std::optional<qint64> limit);
    // The record's recording, opened and decoded; none when it is missing,
    // can't be opened or decoded, or holds no samples. Throws what the
    // codec throws.
    std::optional<Recording> recording(const DictationRecord& record);
    // The phone's words and this computer's, merged, each the owner's own.
    QList<VocabEntry> vocabulary();

    const RecordingCodec& codec() const { return m_seams.codec; }

    static QList<Piece> wholePieces(qsizetype samples);
    // A negative limit is refused with "not run: …"; false then.
    [[nodiscard]] static bool acceptsLimit(const std::optional<qint64>& limit, CheckOutput& out);

private:
    DictationHistory& history();
    Keychain& keychain() const;

    Seams m_seams;
    std::unique_ptr<UserDefaults> m_settings;
    std::optional<std::optional<VoiceModelUpdater::Snapshot>> m_model;
    std::unique_ptr<DictationHistory> m_history;
};

} // namespace pemzo
