#pragma once

#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Engine/OfflineRecognizer.h"
#include "PemzoVoice/TextRules/VocabEntry.h"
#include "PemzoVoice/TextRules/VocabFixer.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace pemzo {

// One loaded speech model, ready to turn pieces of 16 kHz audio into text,
// with the user's vocabulary fixer. Immutable after construction; decode may
// be called from any thread, one decoding at a time.
class VoiceEngine final {
    Q_DISABLE_COPY(VoiceEngine)
public:
    static constexpr int32_t sampleRate = 16000;
    // Pieces shorter than this (0.1 s) never reach the library.
    static constexpr qsizetype shortestPiece = 1600;

    // The files of a model folder; all four must be there.
    static constexpr const char* encoderFile = "encoder.int8.onnx";
    static constexpr const char* decoderFile = "decoder.int8.onnx";
    static constexpr const char* joinerFile = "joiner.int8.onnx";
    static constexpr const char* tokensFile = "tokens.txt";
    // The files written into the work folder.
    static constexpr const char* runtimeConfigFile = "ort.cfg";
    static constexpr const char* bpeVocabFile = "bpe.vocab";
    static constexpr const char* hotwordsFile = "hotwords.txt";

    // A folder or file operation of the work files failed.
    using FileError = pemzo::FileError;

    // Throws FileError, or the recognizer's OfflineRecognizer::Failure.
    // Without hotwordScale, the scale is 0.5 for a personal model or the
    // public edition, else 1.0.
    VoiceEngine(const QString& modelDir, const QList<VocabEntry>& vocab, bool personal, int32_t threads,
                const QString& work, std::shared_ptr<const Sherpa> sherpa, VocabFixer::CommonWordTest isCommon,
                bool hotwords, int32_t beams, std::optional<float> hotwordScale);

    // The text of one piece. keepFrom is the seconds of context decoded in
    // front of the piece, whose words are dropped. Never fails.
    QString decode(std::span<const float> samples, double keepFrom) const;

    // Writes "ort.cfg" into the work folder unless it already holds exactly
    // the settings; returns its path. Throws FileError.
    static QString runtimeConfig(const QString& work);
    // Writes "bpe.vocab" from the model's tokens and "hotwords.txt" from the
    // vocabulary's texts; returns (hotwords path, BPE vocabulary path).
    // Throws FileError.
    static std::pair<QString, QString> hotwordFiles(const QString& modelDir, const QList<VocabEntry>& vocab,
                                                    float scale, const QString& work);

    const OfflineRecognizer& recognizer() const { return *m_recognizer; }
    // Present when the vocabulary given was not empty.
    const VocabFixer* fixer() const { return m_fixer.get(); }
    const QString& modelDir() const { return m_modelDir; }
    bool personal() const { return m_personal; }
    // Seconds the constructor took.
    double loadSeconds() const { return m_loadSeconds; }

private:
    mutable QMutex m_decoding;
    QString m_modelDir;
    bool m_personal = false;
    std::unique_ptr<OfflineRecognizer> m_recognizer;
    std::unique_ptr<VocabFixer> m_fixer;
    double m_loadSeconds = 0;
};

} // namespace pemzo
