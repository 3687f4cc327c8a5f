#pragma once
// What the transcription benchmarks decode: the heavier generated model with
// a 500-word vocabulary (beam search with hotwords, as dictation with the
// user's words does), the real speech library and exactly ten minutes of
// espeak-ng speech with pauses.

#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include "Support/VoiceAssets.h"

#include <QList>
#include <QString>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace bench {

struct HeavySpeech {
    std::shared_ptr<const pemzo::Sherpa> sherpa;
    std::vector<float> audio; // 16 kHz mono
    QList<pemzo::VocabEntry> vocabulary;

    double seconds() const { return double(audio.size()) / 16000; }

    // An engine of the model that writes its files into `work`.
    std::shared_ptr<const pemzo::VoiceEngine> engine(const QString& work) const
    {
        return std::make_shared<pemzo::VoiceEngine>(
            pemzo::test::VoiceAssets::modelFolder(QStringLiteral("heavy")), vocabulary, false, 1, work, sherpa,
            [](const QString& word) { return pemzo::WordLists::isLowercase(word); }, true, 4, std::nullopt);
    }
};

// Nothing, with the reason printed after the benchmark's name, when a part is missing.
inline std::optional<HeavySpeech> heavySpeech(const char* name, std::mt19937& random)
{
    namespace VoiceAssets = pemzo::test::VoiceAssets;
    QString failure;
    if (!VoiceAssets::ensureModel(QStringLiteral("heavy"), &failure)) {
        std::fprintf(stderr, "%s: no model: %s\n", name, qPrintable(failure));
        return std::nullopt;
    }
    HeavySpeech made;
    try {
        made.sherpa = pemzo::Sherpa::load({VoiceAssets::sherpaFolder()});
    } catch (const pemzo::Sherpa::LoadError& error) {
        std::fprintf(stderr, "%s: %s\n", name, qPrintable(error.description()));
        return std::nullopt;
    }
    const VoiceAssets::Speech speech = VoiceAssets::speak(VoiceAssets::madeUpSentences(random, 60, 8, 37), 0.8, 0.5, 0.5);
    if (!speech.ok()) {
        std::fprintf(stderr, "%s: no speech: %s\n", name, qPrintable(speech.failure));
        return std::nullopt;
    }
    made.audio = speech.samples;
    made.audio.resize(size_t(600 * 16000), 0.0f);
    for (int i = 0; i < 500; ++i)
        made.vocabulary.append(
            pemzo::VocabEntry{VoiceAssets::madeUpWord(random), {VoiceAssets::madeUpWord(random).toLower()}, true});
    return made;
}

} // namespace bench
