// Decoding speed of VoiceEngine::decode (hotwords and the fixer over a
// 500-word vocabulary) against a bare loop over the speech library's C
// functions with the same recognizer record, on 200 pieces of 2 to 8 s of
// espeak-ng speech and the heavier generated model. The two are timed piece
// by piece, alternating which goes first, so load on the machine falls on
// both alike.

#include "PemzoVoice/Engine/CStrings.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/TextRules/WordLists.h"

#include "Support/VoiceAssets.h"

#include "Clocks.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <random>

using namespace pemzo;
namespace VoiceAssets = pemzo::test::VoiceAssets;

namespace {

constexpr int pieces = 200;
constexpr int sampleRate = 16000;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // One generator serves the sentences, the vocabulary and the choice of pieces, in that order.
    // An extra draw anywhere shifts all that follow, and figures from before and after no longer
    // cover the same work.
    std::mt19937 random(27);

    QString failure;
    if (!VoiceAssets::ensureModel(QStringLiteral("heavy"), &failure)) {
        std::fprintf(stderr, "voice-engine: no model: %s\n", qPrintable(failure));
        return 1;
    }
    std::shared_ptr<const Sherpa> sherpa;
    try {
        sherpa = Sherpa::load({VoiceAssets::sherpaFolder()});
    } catch (const Sherpa::LoadError& error) {
        std::fprintf(stderr, "voice-engine: %s\n", qPrintable(error.description()));
        return 1;
    }
    const VoiceAssets::Speech speech = VoiceAssets::speak(VoiceAssets::madeUpSentences(random, 24, 40, 40), 0.3);
    if (!speech.ok()) {
        std::fprintf(stderr, "voice-engine: no speech: %s\n", qPrintable(speech.failure));
        return 1;
    }

    // Braced initializers are evaluated left to right, so the two words of an entry are drawn in a
    // fixed order.
    QList<VocabEntry> vocabulary;
    for (int i = 0; i < 500; ++i)
        vocabulary.append(VocabEntry{VoiceAssets::madeUpWord(random), {VoiceAssets::madeUpWord(random).toLower()}, true});

    // Declared before the engine so that it is destroyed after it; the folder and the files in it
    // go at that point.
    QTemporaryDir work;
    const QString model = VoiceAssets::modelFolder(QStringLiteral("heavy"));
    // Has to be built before the bare recognizer, whose record names the ort.cfg, hotwords.txt and
    // bpe.vocab found in this work folder.
    const VoiceEngine engine(model, vocabulary, false, 1, work.path(), sherpa, [](const QString& word) { return WordLists::isLowercase(word); }, true, 4,
                             std::nullopt);

    // The same record, made from the files the engine wrote.
    const QDir dir(model);
    OfflineRecognizer::Config config(dir.filePath("encoder.int8.onnx"), dir.filePath("decoder.int8.onnx"),
                                     dir.filePath("joiner.int8.onnx"), dir.filePath("tokens.txt"));
    // The thread count here and maxActivePaths below must stay equal to what the engine uses, or
    // the ratio would compare two different decodings.
    config.threads = 1;
    config.provider = QStringLiteral("cpu:") + work.filePath("ort.cfg");
    config.hotwordsFile = work.filePath("hotwords.txt");
    config.bpeVocab = work.filePath("bpe.vocab");
    config.maxActivePaths = 4;
    // Holds the C strings the record points to, so it must last until createRecognizer has read
    // them.
    CStrings strings;
    const sherpa_c::OfflineRecognizerConfig record = OfflineRecognizer::record(config, strings);
    const sherpa_c::Recognizer* bare = sherpa->createRecognizer(&record);
    if (!bare) {
        std::fprintf(stderr, "voice-engine: the bare recognizer didn't load\n");
        return 1;
    }
    // Decodes one piece on a fresh stream, so nothing carries over from the piece before. The
    // length is measured before destroyResult, because the text belongs to the result; a missing
    // result or text counts as 0.
    const auto bareDecode = [&](std::span<const float> samples) {
        const sherpa_c::Stream* stream = sherpa->createStream(bare);
        sherpa->acceptWaveform(stream, sampleRate, samples.data(), int32_t(samples.size()));
        sherpa->decodeStream(bare, stream);
        const sherpa_c::OfflineRecognizerResult* result = sherpa->getResult(stream);
        const size_t length = result && result->text ? std::strlen(result->text) : 0;
        if (result)
            sherpa->destroyResult(result);
        sherpa->destroyStream(stream);
        return length;
    };

    // Both bounds are included: 32,000 to 128,000 samples.
    std::uniform_int_distribution<size_t> lengths(2 * sampleRate, 8 * sampleRate);
    double audio = 0, engineCpu = 0, bareCpu = 0, engineWall = 0, bareWall = 0;
    size_t characters = 0;
    for (int i = 0; i < pieces; ++i) {
        const size_t length = lengths(random);
        // Keeps the whole piece inside the recording. With 1,000,000 samples and a length of
        // 50,000, start is at most 949,999. The speech must be longer than the longest piece, 8 s,
        // as the unsigned difference would otherwise be zero or wrap round.
        const size_t start = random() % (speech.samples.size() - length);
        const std::span<const float> piece(speech.samples.data() + start, length);
        audio += double(length) / sampleRate;
        for (int turn = 0; turn < 2; ++turn) {
            // Even pieces go to the engine first, odd ones to the bare loop first.
            const bool engineNow = (turn == 0) == (i % 2 == 0);
            const double cpu = bench::processSeconds();
            const double wall = bench::wallSeconds();
            if (engineNow)
                characters += size_t(engine.decode(piece, 0).size());
            else
                bareDecode(piece);
            (engineNow ? engineCpu : bareCpu) += bench::processSeconds() - cpu;
            (engineNow ? engineWall : bareWall) += bench::wallSeconds() - wall;
        }
    }
    // Nothing owns the raw handle, so it is released by hand, while the library is still loaded.
    sherpa->destroyRecognizer(bare);

    // Compares CPU time, which other programs' load disturbs less than wall time; the wall times
    // serve for the real-time figures, so 1000 s of audio decoded in 20 s prints as 50x.
    const double ratio = engineCpu / bareCpu;
    std::printf("pieces: %d, %.1f s of speech, %zu characters of text\n", pieces, audio, characters);
    std::printf("engine decode: %.3f s CPU, %.3f s wall, %.1fx real time\n", engineCpu, engineWall, audio / engineWall);
    std::printf("bare C loop: %.3f s CPU, %.3f s wall, %.1fx real time\n", bareCpu, bareWall, audio / bareWall);
    std::printf("engine / bare: %.3fx\n", ratio);
    std::printf("goal engine-over-bare: %.3f <= 1.05\n", ratio);
    // The exit code stays 0 even when the ratio is over the limit; the goal line is the only place
    // that shows it.
    return 0;
}
