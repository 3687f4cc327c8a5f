// A 30-second espeak-ng dictation fed at real-time pace, frame by frame, on
// the heavier generated model, with the input gain on: how long the session
// takes from stop() to its text, against decoding the same recording whole
// with the same engine in the same run. Decoding while the user talks
// leaves only the last piece for the end.
// After its figures it prints one "goal <name>: <value> <= <limit>" line per goal.

#include "PemzoVoice/Dictation/DictationSession.h"

#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include "Support/VoiceAssets.h"

#include "Clocks.h"
#include "Goal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace pemzo;
namespace VoiceAssets = pemzo::test::VoiceAssets;

namespace {

constexpr int sampleRate = 16000;
constexpr size_t frame = 512;

Dictation builder()
{
    return Dictation({}, [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::mt19937 random(30);

    QString failure;
    if (!VoiceAssets::ensureModel(QStringLiteral("heavy"), &failure)) {
        std::fprintf(stderr, "dictation-session: no model: %s\n", qPrintable(failure));
        return 1;
    }
    std::shared_ptr<const Sherpa> sherpa;
    try {
        sherpa = Sherpa::load({VoiceAssets::sherpaFolder()});
    } catch (const Sherpa::LoadError& error) {
        std::fprintf(stderr, "dictation-session: %s\n", qPrintable(error.description()));
        return 1;
    }
    const VoiceAssets::Speech speech = VoiceAssets::speak(VoiceAssets::madeUpSentences(random, 14, 8, 14), 0.6, 0.3, 0.0);
    if (!speech.ok()) {
        std::fprintf(stderr, "dictation-session: no speech: %s\n", qPrintable(speech.failure));
        return 1;
    }
    // 30 seconds in whole frames (938 of them), the last phrase cut where it
    // stands, as a user letting go of the key mid-sentence.
    if (speech.samples.size() <= size_t(30 * sampleRate)) {
        std::fprintf(stderr, "dictation-session: the speech is shorter than 30 s\n");
        return 1;
    }
    std::vector<float> audio = speech.samples;
    audio.resize((size_t(30 * sampleRate) + frame - 1) / frame * frame);
    const double seconds = double(audio.size()) / sampleRate;

    QTemporaryDir work;
    const auto engine = std::make_shared<VoiceEngine>(VoiceAssets::modelFolder(QStringLiteral("heavy")),
                                                      QList<VocabEntry>{}, false, 1, work.path(), sherpa,
                                                      [](const QString& word) { return WordLists::isLowercase(word); },
                                                      false, 4, std::nullopt);
    const VoiceSegmenter::Options options = VoiceSegmenter::Options::standard();

    DictationSession session(NoiseReduction::vad(VoiceAssets::sileroModel(), sherpa), builder(), nullptr, false,
                             nullptr, false, true, options);
    QEventLoop loop;
    QString text;
    int finals = 0;
    double doneAt = 0;
    session.onState = [&](const DictationSession::State& state) {
        if (state.kind != DictationSession::State::Kind::done && state.kind != DictationSession::State::Kind::failed)
            return;
        doneAt = bench::wallSeconds();
        text = state.text;
        ++finals;
        loop.quit();
    };
    session.start();
    session.use(engine);

    // The microphone's pace: one frame every 32 ms.
    const auto begin = std::chrono::steady_clock::now();
    for (size_t at = 0, n = 0; at < audio.size(); at += frame, ++n) {
        std::this_thread::sleep_until(begin + std::chrono::microseconds(int64_t(n) * 32000));
        const size_t end = std::min(at + frame, audio.size());
        session.feed(std::vector<float>(audio.begin() + ptrdiff_t(at), audio.begin() + ptrdiff_t(end)));
        QCoreApplication::processEvents();
    }
    const double stoppedAt = bench::wallSeconds();
    session.stop();
    if (finals == 0)
        loop.exec();
    const double tail = doneAt - stoppedAt;

    const double wholeStart = bench::wallSeconds();
    const OfflineTranscriber::Result whole = OfflineTranscriber::transcribe(
        *engine, NoiseReduction::vad(VoiceAssets::sileroModel(), sherpa), audio, true, {}, options, true, nullptr);
    const double wholeSeconds = bench::wallSeconds() - wholeStart;

    std::printf("audio: %.0f s of %.1f s of speech, %lld segments when decoded whole\n", seconds,
                double(speech.samples.size()) / sampleRate, static_cast<long long>(whole.segments.size()));
    std::printf("stop to text: %.3f s\n", tail);
    std::printf("whole recording: %.3f s, %.0fx real time\n", wholeSeconds, seconds / wholeSeconds);
    std::printf("same text: %s\n", text == whole.text ? "yes" : "no");
    const double ratio = tail / wholeSeconds;
    std::printf("stop to text / whole recording: %.3fx\n", ratio);
    bench::goalAtMost("stop-to-text-over-whole-decode", ratio, 0.15);
    return 0;
}
