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

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>

using namespace pemzo;
namespace VoiceAssets = pemzo::test::VoiceAssets;

namespace {

constexpr int pieces = 200;
constexpr int sampleRate = 16000;

double processSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double wallSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QString madeUpWord(std::mt19937& random)
{
    static const QString consonants = QStringLiteral("bdfgklmnprstvz");
    static const QString vowels = QStringLiteral("aeiou");
    QString word;
    const int syllables = 2 + int(random() % 3);
    for (int i = 0; i < syllables; ++i) {
        word += consonants[int(random() % consonants.size())];
        word += vowels[int(random() % vowels.size())];
    }
    word[0] = word[0].toUpper();
    return word;
}

QStringList sentences(std::mt19937& random)
{
    const QStringList words = QStringLiteral(
        "the of and to a in is you that it he was for on are as with his they at be this have from or one had by "
        "word but not what all were we when your can said there use an each which she do how their if will up "
        "other about out many then them these so some her would make like him into time has look two more write "
        "go see number no way could people my than first water been call who oil its now find long down day did")
                                  .split(u' ');
    QStringList out;
    for (int s = 0; s < 24; ++s) {
        QStringList sentence;
        for (int w = 0; w < 40; ++w)
            sentence.append(words[int(random() % words.size())]);
        out.append(sentence.join(u' '));
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
    const VoiceAssets::Speech speech = VoiceAssets::speak(sentences(random), 0.3);
    if (!speech.ok()) {
        std::fprintf(stderr, "voice-engine: no speech: %s\n", qPrintable(speech.failure));
        return 1;
    }

    QList<VocabEntry> vocabulary;
    for (int i = 0; i < 500; ++i)
        vocabulary.append(VocabEntry{madeUpWord(random), {madeUpWord(random).toLower()}, true});

    QTemporaryDir work;
    const QString model = VoiceAssets::modelFolder(QStringLiteral("heavy"));
    const VoiceEngine engine(model, vocabulary, false, 1, work.path(), sherpa, [](const QString& word) { return WordLists::isLowercase(word); }, true, 4,
                             std::nullopt);

    // The same record, made from the files the engine wrote.
    const QDir dir(model);
    OfflineRecognizer::Config config(dir.filePath("encoder.int8.onnx"), dir.filePath("decoder.int8.onnx"),
                                     dir.filePath("joiner.int8.onnx"), dir.filePath("tokens.txt"));
    config.threads = 1;
    config.provider = QStringLiteral("cpu:") + work.filePath("ort.cfg");
    config.hotwordsFile = work.filePath("hotwords.txt");
    config.bpeVocab = work.filePath("bpe.vocab");
    config.maxActivePaths = 4;
    CStrings strings;
    const sherpa_c::OfflineRecognizerConfig record = OfflineRecognizer::record(config, strings);
    const sherpa_c::Recognizer* bare = sherpa->createRecognizer(&record);
    if (!bare) {
        std::fprintf(stderr, "voice-engine: the bare recognizer didn't load\n");
        return 1;
    }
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

    std::uniform_int_distribution<size_t> lengths(2 * sampleRate, 8 * sampleRate);
    double audio = 0, engineCpu = 0, bareCpu = 0, engineWall = 0, bareWall = 0;
    size_t characters = 0;
    for (int i = 0; i < pieces; ++i) {
        const size_t length = lengths(random);
        const size_t start = random() % (speech.samples.size() - length);
        const std::span<const float> piece(speech.samples.data() + start, length);
        audio += double(length) / sampleRate;
        for (int turn = 0; turn < 2; ++turn) {
            const bool engineNow = (turn == 0) == (i % 2 == 0);
            const double cpu = processSeconds();
            const double wall = wallSeconds();
            if (engineNow)
                characters += size_t(engine.decode(piece, 0).size());
            else
                bareDecode(piece);
            (engineNow ? engineCpu : bareCpu) += processSeconds() - cpu;
            (engineNow ? engineWall : bareWall) += wallSeconds() - wall;
        }
    }
    sherpa->destroyRecognizer(bare);

    const double ratio = engineCpu / bareCpu;
    std::printf("pieces: %d, %.1f s of speech, %zu characters of text\n", pieces, audio, characters);
    std::printf("engine decode: %.3f s CPU, %.3f s wall, %.1fx real time\n", engineCpu, engineWall, audio / engineWall);
    std::printf("bare C loop: %.3f s CPU, %.3f s wall, %.1fx real time\n", bareCpu, bareWall, audio / bareWall);
    std::printf("engine / bare: %.3fx\n", ratio);
    std::printf("goal engine-over-bare: %.3f <= 1.05\n", ratio);
    return 0;
}
