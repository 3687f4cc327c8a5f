#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <random>
#include <utility>
#include <vector>

// The voice tests' assets, none of them kept in the repository:
// - models written by make-tiny-transducer.py into <build>/voice-models/<variant>
//   ("tiny" by the ctest fixture VoiceModels, "heavy" for benchmarks and
//   memory checks, made on first use);
// - the speech library and silero_vad.onnx, copied by the build into "lib"
//   and "resources" beside the test programs of Tests/PemzoVoice;
// - speech and room sounds made on the spot with espeak-ng and sox.
namespace pemzo::test::VoiceAssets {

QString modelFolder(const QString& variant = QStringLiteral("tiny"));
// Writes the variant's model unless it is already there; false, with the
// reason in failure, when it can't.
bool ensureModel(const QString& variant, QString* failure = nullptr);

// The folder holding the real speech library.
QString sherpaFolder();
// The silero voice-activity model.
QString sileroModel();

struct Speech {
    std::vector<float> samples; // 16 kHz mono
    // Where each phrase's audio sits, in seconds.
    QList<std::pair<double, double>> phrases;
    QString failure; // why there is no speech (no espeak-ng or sox)

    bool ok() const { return failure.isEmpty(); }
};

// The phrases spoken one after another, with `pause` seconds of digital
// silence between them, `lead` before and `tail` after.
Speech speak(const QStringList& phrases, double pause = 0, double lead = 0, double tail = 0,
             int wordsPerMinute = 175);

// The samples through sox's effects, or, with none, what the effects make
// from nothing (synth); 16 kHz mono floats, in repeatable mode.
Speech sox(const std::vector<float>& samples, const QStringList& effects);

// Sentences of common English words drawn at random, of `fewest` to `most`
// words each, for speaking at length.
QStringList madeUpSentences(std::mt19937& random, int count, int fewest, int most);
// A capitalised word of two to four made-up syllables, for vocabularies.
QString madeUpWord(std::mt19937& random);

} // namespace pemzo::test::VoiceAssets
