#include "PemzoClipboardKit/SelfChecks/NoiseBench.h"

#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include "Support/OwnerHome.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <numeric>
#include <optional>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// What a condition must give: the output of `like` ("take" for the take
// itself) times `factor`; or, with `noise`, the take with that noise added
// `db` below it.
struct Expected {
    QString like = QStringLiteral("take");
    float factor = 1;
    std::vector<float> noise;
    float db = 0;
};

// One second of a take, its first tenth joined silence.
std::vector<float> smallTake()
{
    std::vector<float> samples(20'000, 0.0f);
    for (size_t i = 2'000; i < samples.size(); ++i)
        samples[i] = 0.2f * float(std::sin(double(i) * 0.17));
    return samples;
}

float rms(std::span<const float> samples)
{
    double squares = 0;
    for (const float sample : samples)
        squares += double(sample) * sample;
    return samples.empty() ? 0 : float(std::sqrt(squares / double(samples.size())));
}

// A kept recording of room noise at the room's level, broken by noise
// 12 dB louder and by speech.
struct Layout {
    float room = -40;
    qsizetype length = 48'001;
};

constexpr size_t frame = 512;
// Frames [from, to) of a recording.
using Pieces = QList<QPair<qsizetype, qsizetype>>;

Expected same(const QString& like = QStringLiteral("take"), float factor = 1)
{
    return {like, factor, {}, 0};
}

Expected noisy(std::vector<float> noise, float db)
{
    return {QString(), 1, std::move(noise), db};
}

float quantized(float value)
{
    return float(std::lrint(double(value) * 32768.0)) / 32768.0f;
}

} // namespace

Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(NoiseBench::Bank)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Layout)

class TestNoiseBench : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void generator_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<std::vector<float>>("first");
        // The first draws for seed 1 are 1901763, 111733 and 1653610: white
        // 0.901763, -0.888267 and 0.653610, through each filter by hand.
        QTest::newRow("brown") << "brown" << quint64(1) << std::vector<float>{0.0179992f, 0.000233382f, 0.0132790f};
        QTest::newRow("pink") << "pink" << quint64(1) << std::vector<float>{1.4853709f, -0.5883704f, 0.8087180f};
        QTest::newRow("an unknown kind is pink") << "white" << quint64(1)
                                                 << std::vector<float>{1.4853709f, -0.5883704f, 0.8087180f};
    }

    void generator()
    {
        QFETCH(QString, kind);
        QFETCH(quint64, seed);
        QFETCH(std::vector<float>, first);
        const std::vector<float> samples = NoiseBench::noise(kind, 4'000, seed);
        QCOMPARE(samples.size(), size_t(4'000));
        for (size_t i = 0; i < first.size(); ++i)
            QVERIFY2(std::abs(samples[i] - first[i]) < 1e-6f, qPrintable(QString::number(samples[i], 'g', 9)));
        QCOMPARE(NoiseBench::noise(kind, 4'000, seed), samples);
        QVERIFY(NoiseBench::noise(kind, 4'000, seed + 1) != samples);
        QCOMPARE(NoiseBench::noise(kind, 0, seed), std::vector<float>());
    }

    void conditions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::vector<float>>("take");
        QTest::addColumn<int>("index");
        QTest::addColumn<NoiseBench::Bank>("bank");
        QTest::addColumn<Expected>("expected");

        const std::vector<float> take = smallTake();
        const size_t n = take.size();
        const std::vector<float> zeros(n, 0.0f);
        std::vector<float> washing(10'000);
        for (size_t i = 0; i < washing.size(); ++i)
            washing[i] = float(std::sin(double(i) * 0.031) + 0.5 * std::sin(double(i) * 0.0071)) * 0.3f;
        // Doubled to 40,000 samples, past the take and 16,000 more, the noise
        // of the take at index i starts at i × 48611 mod (40,000 - its length).
        const auto washingFrom = [&](size_t offset, size_t length) {
            std::vector<float> noise(length);
            for (size_t i = 0; i < length; ++i)
                noise[i] = washing[(offset + i) % washing.size()];
            return noise;
        };
        const NoiseBench::Bank bank{{"DWASHING", washing}, {"ROOM", {}}};

        QTest::newRow("clean") << "clean" << take << 0 << bank << same();
        QTest::newRow("quiet") << "quiet" << take << 0 << bank << same("take", 0.1f);
        QTest::newRow("brown@10") << "brown@10" << take << 0 << bank
                                  << noisy(NoiseBench::noise("brown", qsizetype(n), 1), 10);
        QTest::newRow("pink@5, seeded by the index") << "pink@5" << take << 2 << bank
                                                      << noisy(NoiseBench::noise("pink", qsizetype(n), 3), 5);
        QTest::newRow("quiet+brown@10") << "quiet+brown@10" << take << 0 << bank << same("brown@10", 0.1f);
        QTest::newRow("no level is 10 dB") << "brown" << take << 0 << bank << same("brown@10");
        QTest::newRow("a level not a number is 10 dB") << "brown@loud" << take << 0 << bank << same("brown@10");
        QTest::newRow("an empty bank key is clean") << "ROOM@5" << take << 0 << bank << same();
        QTest::newRow("a missing bank key is clean") << "TCAR@5" << take << 0 << bank << same();
        QTest::newRow("a short recording doubled, index 0")
            << "DWASHING@10" << take << 0 << bank << noisy(washingFrom(0, n), 10);
        QTest::newRow("a short recording doubled, index 1")
            << "DWASHING@10" << take << 1 << bank << noisy(washingFrom(8'611, n), 10);
        const std::vector<float> shorter(take.begin(), take.begin() + 13'000);
        QTest::newRow("a short recording doubled for a shorter take")
            << "DWASHING@10" << shorter << 1 << bank << noisy(washingFrom(21'611, shorter.size()), 10);
        QTest::newRow("zeros stay with brown") << "brown@10" << zeros << 0 << bank << same();
        QTest::newRow("zeros stay with a bank key") << "DWASHING@5" << zeros << 0 << bank << same();
    }

    void conditions()
    {
        QFETCH(QString, name);
        QFETCH(std::vector<float>, take);
        QFETCH(int, index);
        QFETCH(NoiseBench::Bank, bank);
        QFETCH(Expected, expected);
        const NoiseBench::Take source{QStringLiteral("t1"), take, QStringLiteral("what was said")};
        const std::vector<float> out = NoiseBench::condition(name, source, index, bank);
        QCOMPARE(out.size(), take.size());

        if (expected.noise.empty()) {
            std::vector<float> like =
                expected.like == QLatin1String("take") ? take : NoiseBench::condition(expected.like, source, index, bank);
            for (float& sample : like)
                sample *= expected.factor;
            QCOMPARE(out, like);
            return;
        }
        // The added part is that noise, scaled to sit `db` below the take's
        // samples that aren't silence.
        std::vector<float> added(out.size());
        for (size_t i = 0; i < out.size(); ++i)
            added[i] = out[i] - take[i];
        const double gain = std::inner_product(added.begin(), added.end(), expected.noise.begin(), 0.0)
            / std::inner_product(expected.noise.begin(), expected.noise.end(), expected.noise.begin(), 0.0);
        for (size_t i = 0; i < out.size(); ++i)
            QVERIFY2(std::abs(added[i] - gain * expected.noise[i]) < 1e-6, qPrintable(QString::number(i)));
        std::vector<float> speech;
        std::copy_if(take.begin(), take.end(), std::back_inserter(speech), [](float s) { return s != 0; });
        const double ratio = 20 * std::log10(rms(speech) / (gain * rms(expected.noise)));
        QVERIFY2(std::abs(ratio - expected.db) < 0.01, qPrintable(QString::number(ratio)));
    }

    void sets_data()
    {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<QStringList>("conditions");
        const QStringList first{"clean",      "brown@10", "brown@5",     "pink@10", "DWASHING@10",
                                "DWASHING@5", "TCAR@5",   "PCAFETER@10", "quiet",   "quiet+brown@10"};
        QTest::newRow("not set") << std::optional<QString>() << first;
        QTest::newRow("junk") << std::optional<QString>("fast") << first;
        QTest::newRow("1") << std::optional<QString>("1") << first;
        QTest::newRow("2") << std::optional<QString>("2")
                           << QStringList{"clean", "brown@5", "pink@10", "DWASHING@5", "PCAFETER@10", "quiet",
                                          "quiet+brown@10", "quiet+brown@5", "quiet+DWASHING@10"};
        QTest::newRow("3") << std::optional<QString>("3") << QStringList{"clean", "brown@5", "quiet+brown@10"};
        QTest::newRow("4") << std::optional<QString>("4")
                           << QStringList{"clean", "ROOM@10", "ROOM@5", "ROOM@0", "quiet", "quiet+ROOM@5",
                                          "DLIVING@5", "brown@0"};
        QTest::newRow("5") << std::optional<QString>("5")
                           << QStringList{"clean", "ROOM@10", "ROOM@5", "ROOM@0", "quiet+ROOM@5", "quiet+ROOM@0",
                                          "DLIVING@0"};
        QTest::newRow("6") << std::optional<QString>("6") << QStringList{"clean", "ROOM@10", "ROOM@5"};
        QTest::newRow("7") << std::optional<QString>("7")
                           << QStringList{"clean", "ROOM@10", "ROOM@5", "ROOM@0", "quiet+ROOM@5", "DLIVING@5"};
    }

    void sets()
    {
        QFETCH(std::optional<QString>, value);
        QFETCH(QStringList, conditions);
        const std::optional<QByteArray> saved = qEnvironmentVariableIsSet(NoiseBench::setVariable)
            ? std::optional(qgetenv(NoiseBench::setVariable))
            : std::nullopt;
        if (value)
            qputenv(NoiseBench::setVariable, value->toUtf8());
        else
            qunsetenv(NoiseBench::setVariable);
        const QStringList chosen = NoiseBench::conditions();
        if (saved)
            qputenv(NoiseBench::setVariable, *saved);
        else
            qunsetenv(NoiseBench::setVariable);
        QCOMPARE(chosen, conditions);
    }

    // Each recording under its key, and none for what the reader refuses.
    void bank()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        write("DWASHING.wav", WavFiles::riff(WavFiles::fmt(1, 1, 16000, 16) + WavFiles::chunk("data", WavFiles::pcm16({16384, -8192}))));
        write("TCAR.wav", WavFiles::riff(WavFiles::fmt(1, 1, 44100, 16) + WavFiles::chunk("data", WavFiles::pcm16({1, 2}))));
        write("PCAFETER.wav", "not a WAV file at all");
        const NoiseBench::Bank bank = NoiseBench::loadBank(folder.path());
        QCOMPARE(bank, (NoiseBench::Bank{{"DWASHING", {0.5f, -0.25f}}, {"TCAR", {}}, {"PCAFETER", {}}, {"DLIVING", {}}}));
    }

    void roomNoise_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<Pieces>("pieces"); // frames [from, to)
        const Pieces both{{4, 10}, {23, 29}};
        QTest::newRow("48,001 samples") << Layout{} << both;
        QTest::newRow("48,000 samples") << Layout{-40, 48'000} << Pieces();
        QTest::newRow("a floor at -47.3 dBFS") << Layout{-47.3f} << Pieces();
        QTest::newRow("a floor at -46.7 dBFS") << Layout{-46.7f} << both;
    }

    void roomNoise()
    {
        QFETCH(Layout, layout);
        QFETCH(Pieces, pieces);
        OwnerHome owner;
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const VoiceAssets::Speech speech = VoiceAssets::speak({QStringLiteral("hello there")});
        const VoiceAssets::Speech room =
            VoiceAssets::sox({}, {QStringLiteral("synth"), QStringLiteral("4"), QStringLiteral("pinknoise")});
        if (!speech.ok() || !room.ok())
            QSKIP(qPrintable(speech.failure + room.failure));

        // Frames of room noise (r), of noise 12 dB above it (B) and of speech
        // over the room (S): runs of 6, 5 and 6 quiet frames, the speech,
        // and 10 quiet frames the detector still hears as the speech's end.
        const qsizetype spoken = qsizetype((speech.samples.size() + frame - 1) / frame);
        const QString frames = QStringLiteral("BBBBrrrrrrBBBBrrrrrBBBBrrrrrrBBBB") + QString(spoken, u'S')
            + QString(10, u'r') + u'B';
        const qsizetype speechAt = frames.indexOf(u'S');
        QVERIFY(qsizetype(frames.size() * frame) <= layout.length);
        std::vector<float> samples(size_t(layout.length), 0.0f);
        QVERIFY(samples.size() <= room.samples.size());
        const float quiet = std::pow(10.0f, layout.room / 20);
        for (size_t f = 0; f * frame < samples.size(); ++f) {
            const QChar kind = frames.at(std::min(qsizetype(f), frames.size() - 1));
            const std::span<const float> noise(room.samples.data() + f * frame, frame);
            const float scale = (kind == u'B' ? quiet * 3.981f : quiet) / rms(noise);
            for (size_t i = f * frame; i < std::min(samples.size(), (f + 1) * frame); ++i)
                samples[i] = noise[i - f * frame] * scale;
        }
        for (size_t i = 0; i < speech.samples.size(); ++i)
            samples[size_t(speechAt) * frame + i] += 0.5f * speech.samples[i];
        for (float& sample : samples)
            sample = quantized(sample);
        const DictationRecord record{.id = QStringLiteral("rec1"), .text = QStringLiteral("spoken"),
                                     .created = 1'750'000'000'000};
        const QList<OwnerHome::Kept> kept{{record, samples, false, true}};
        std::vector<float> expected;
        QCOMPARE(owner.keep(kept), QString());

        // The pieces in order, each after the first faded in over 256 samples.
        for (const auto& [from, to] : std::as_const(pieces)) {
            const std::span<const float> piece(samples.data() + from * frame, size_t(to - from) * frame);
            if (expected.empty()) {
                expected.assign(piece.begin(), piece.end());
                continue;
            }
            const size_t n = expected.size();
            for (size_t k = 0; k < 256; ++k)
                expected[n - 256 + k] = (1 - float(k) / 256) * expected[n - 256 + k] + float(k) / 256 * piece[k];
            expected.insert(expected.end(), piece.begin() + 256, piece.end());
        }

        const std::vector<float> noise = NoiseBench::roomNoise(Sherpa::shared(), *VoiceEngineHost::vadModel());
        QCOMPARE(noise.size(), expected.size());
        for (size_t i = 0; i < noise.size(); ++i)
            QVERIFY2(std::abs(noise[i] - expected[i]) < 1e-6f, qPrintable(QString::number(i)));
    }
};

QTEST_GUILESS_MAIN(TestNoiseBench)
#include "TestNoiseBench.moc"
