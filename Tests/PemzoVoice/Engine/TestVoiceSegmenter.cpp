#include "PemzoVoice/Engine/VoiceSegmenter.h"

#include "PemzoVoice/Engine/NoiseReduction.h"

#include "Support/AudioSignals.h"
#include "Support/SherpaSession.h"

#include <QTest>

#include <cmath>

using namespace pemzo;
using pemzo::test::FakeSherpaControl;
using Piece = VoiceSegmenter::Piece;

namespace {

constexpr int64_t block = 512;
constexpr double rate = 16000;

int64_t at(double seconds)
{
    return qRound64(seconds * rate);
}

// A detector segment: where it starts, how long it is, and when the detector
// finishes it (by default 0.3 s after its end, so the piece gets its whole tail).
struct Scripted {
    double start = 0;
    double length = 0;
    double readyAt = -1;
};

// A piece as samples on the time line.
struct Cut {
    int64_t start = 0;
    int64_t end = 0;
    double keepFrom = 0;

    bool operator==(const Cut& other) const = default;
};

// Blocks of a level, from a block on.
struct Stretch {
    int64_t from = 0;
    int64_t blocks = 0;
    double dB = 0;
};

using Scripts = QList<Scripted>;
using Cuts = QList<Cut>;
using Stretches = QList<Stretch>;

char* toString(const Cut& cut)
{
    return QTest::toString(QStringLiteral("(%1, %2, keep %3)").arg(cut.start).arg(cut.end).arg(cut.keepFrom));
}

Cuts cuts(const QList<Piece>& pieces)
{
    Cuts out;
    for (const Piece& piece : pieces)
        out.append(Cut{at(piece.start), at(piece.end), piece.keepFrom});
    return out;
}

// Audio made of 500 Hz tones: `blocks` blocks of a quiet room at -80 dB,
// with the stretches laid over it. A block holds whole periods and every
// block of a tone is the same, so blocks of one level score exactly alike.
std::vector<float> recording(int64_t blocks, const Stretches& stretches = {})
{
    std::vector<float> samples(size_t(blocks * block));
    const auto lay = [&samples](int64_t from, int64_t count, double dB) {
        const float amplitude = float(std::sqrt(2.0) * std::pow(10.0, dB / 20));
        const QList<float> tone = pemzo::test::sine(500, amplitude, rate, 1, block);
        for (int64_t b = from; b < from + count; ++b)
            std::copy(tone.begin(), tone.end(), samples.begin() + b * block);
    };
    lay(0, blocks, -80);
    for (const Stretch& stretch : stretches)
        lay(stretch.from, stretch.blocks, stretch.dB);
    return samples;
}

int64_t blocksFor(double seconds)
{
    return (at(seconds) + block - 1) / block;
}

void feed(VoiceSegmenter& segmenter, std::span<const float> samples, std::span<const float> cleaned = {})
{
    for (size_t i = 0; i + block <= samples.size(); i += block)
        segmenter.accept(samples.subspan(i, block), {}, cleaned.empty() ? cleaned : cleaned.subspan(i, block));
}

std::vector<bool> speechFrom(int64_t first, int64_t last, int64_t frames)
{
    std::vector<bool> flags(size_t(frames), false);
    for (int64_t i = first; i < last && i < frames; ++i)
        flags[size_t(i)] = true;
    return flags;
}

} // namespace

Q_DECLARE_METATYPE(Scripts)
Q_DECLARE_METATYPE(Cuts)
Q_DECLARE_METATYPE(Stretches)

class TestVoiceSegmenter : public QObject {
    Q_OBJECT

    pemzo::test::SherpaSession m_libraries;

    const FakeSherpaControl& control() const { return *m_libraries.control; }

    std::shared_ptr<VoiceActivityDetector> detector() const
    {
        return NoiseReduction::vad(QStringLiteral("/r/silero_vad.onnx"), m_libraries.fake);
    }

    void script(const Scripts& segments) const
    {
        for (const Scripted& s : segments) {
            const double ready = s.readyAt >= 0 ? s.readyAt : s.start + s.length + 0.3;
            control().scriptSegment(at(ready), int32_t(at(s.start)), int32_t(at(s.length)));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_libraries.openFake());
    }

    void init()
    {
        control().reset();
    }

    void cutting_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<Scripts>("segments");
        QTest::addColumn<Stretches>("loud");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<Cuts>("expected");
        QTest::addColumn<int>("caught");

        // The first piece starts a second before its segment, with all 1.2 s
        // before it as context, and ends 0.3 s after it: 1.2 to 3.3 s.
        const Cut first{at(1.2), at(3.3), 1.2};
        // Ten and six loud blocks from 4 s on, in the gap after the first piece.
        const Stretches ten{{125, 10, -30}};
        const Stretches six{{125, 6, -30}};
        QTest::newRow("half a second after a piece: from its end")
            << false << Scripts{{2.2, 0.8}, {3.8, 0.5}} << Stretches{} << 6.0
            << Cuts{first, {at(3.3), at(4.6), 3.0}} << 0;
        QTest::newRow("three seconds after, ten loud blocks between: from the last cut")
            << false << Scripts{{2.2, 0.8}, {6.3, 0.5}} << ten << 8.0 << Cuts{first, {at(3.3), at(7.1), 3.0}} << 1;
        QTest::newRow("three seconds after, six loud blocks between: a second before it")
            << false << Scripts{{2.2, 0.8}, {6.3, 0.5}} << six << 8.0 << Cuts{first, {at(5.3), at(7.1), 3.0}} << 0;
        QTest::newRow("legacy options catch nothing")
            << true << Scripts{{2.2, 0.8}, {6.3, 0.5}} << ten << 8.0 << Cuts{first, {at(5.3), at(7.1), 3.0}} << 0;
        // Finished after 97 blocks (3.104 s), before its tail is there.
        QTest::newRow("the tail stops where the audio ends")
            << false << Scripts{{2.2, 0.8, 3.1}} << Stretches{} << 5.0 << Cuts{{at(1.2), at(3.104), 1.2}} << 0;
        QTest::newRow("a piece at 10 s carries 3 s of context")
            << false << Scripts{{2.2, 0.8}, {11.0, 0.5}} << Stretches{} << 13.0
            << Cuts{first, {at(10.0), at(11.8), 3.0}} << 0;
    }

    void cutting()
    {
        QFETCH(bool, legacy);
        QFETCH(Scripts, segments);
        QFETCH(Stretches, loud);
        QFETCH(double, seconds);
        QFETCH(Cuts, expected);
        QFETCH(int, caught);

        script(segments);
        VoiceSegmenter segmenter(detector(), legacy ? VoiceSegmenter::Options::legacy()
                                                    : VoiceSegmenter::Options::standard());
        const std::vector<float> audio = recording(blocksFor(seconds), loud);
        feed(segmenter, audio);
        QCOMPARE(cuts(segmenter.pending()), expected);
        QCOMPARE(segmenter.caught(), caught);
        QCOMPARE(segmenter.longCuts(), 0);
        const QList<Piece> taken = segmenter.take();
        QCOMPARE(taken.size(), expected.size());
        QVERIFY(segmenter.pending().isEmpty());
        // Each piece holds its context and itself.
        for (const Piece& piece : taken) {
            const int64_t from = at(piece.start - piece.keepFrom);
            QCOMPARE(int64_t(piece.samples.size()), at(piece.end) - from);
            QVERIFY(std::equal(piece.samples.begin(), piece.samples.end(), audio.begin() + from));
        }
    }

    // Speech the detector reports throughout: 50 s of a -20 dB tone with
    // 3-block dips to -40 dB, its one segment finished only at the flush.
    void longSpeech_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int64_t>("blocks");
        QTest::addColumn<int64_t>("speechBlocks");
        QTest::addColumn<Stretches>("dips");
        QTest::addColumn<Scripts>("segments");
        QTest::addColumn<Cuts>("expected");
        QTest::addColumn<int>("longCuts");
        QTest::addColumn<int64_t>("firstCutAt");

        const int64_t fifty = 1563;
        // Dips at 16.992 s and 33.984 s; their windows' middle blocks start at
        // 272384 and 544256.
        const Stretches dips{{531, 3, -40}, {1062, 3, -40}};
        const Scripts whole{{0, 49.5, -2}};
        // More than 22 s gathered first after 688 blocks (352256 samples).
        QTest::newRow("forced cuts at the quietest point 15 to 20 s on")
            << false << fifty << fifty << dips << whole
            << Cuts{{0, 272384, 0}, {272384, 544256, 3}, {544256, 796800, 3}} << 2 << int64_t(352256);
        // Every window scores alike: each cut is at the first window from 15 s
        // after the last cut, rounded down to a block, plus a block.
        QTest::newRow("steady speech: the earliest window")
            << false << fifty << fifty << Stretches{} << whole
            << Cuts{{0, 240128, 0}, {240128, 480256, 3}, {480256, 796800, 3}} << 2 << int64_t(352256);
        QTest::newRow("legacy options: one piece of any length")
            << true << fifty << fifty << dips << whole << Cuts{{0, 796800, 0}} << 0 << int64_t(-1);
        // A segment of 21.8 s with its tail, finished before a forced cut is due.
        QTest::newRow("a segment over 20 s is cut at its quietest point")
            << false << int64_t(690) << int64_t(682) << Stretches{{531, 3, -40}} << Scripts{{0.5, 21.0, 21.8}}
            << Cuts{{0, 272384, 0}, {272384, 348800, 3}} << 1 << int64_t(349184);
    }

    void longSpeech()
    {
        QFETCH(bool, legacy);
        QFETCH(int64_t, blocks);
        QFETCH(int64_t, speechBlocks);
        QFETCH(Stretches, dips);
        QFETCH(Scripts, segments);
        QFETCH(Cuts, expected);
        QFETCH(int, longCuts);
        QFETCH(int64_t, firstCutAt);

        for (const Scripted& s : segments)
            control().scriptSegment(s.readyAt == -2 ? -1 : at(s.readyAt), int32_t(at(s.start)), int32_t(at(s.length)));
        control().scriptSpeech(speechFrom(0, speechBlocks, blocks));
        Stretches stretches{{0, speechBlocks, -20}};
        stretches += dips;
        const std::vector<float> audio = recording(blocks, stretches);

        VoiceSegmenter segmenter(detector(), legacy ? VoiceSegmenter::Options::legacy()
                                                    : VoiceSegmenter::Options::standard());
        int64_t cutAt = -1;
        for (size_t i = 0; i < audio.size(); i += block) {
            segmenter.accept(std::span<const float>(audio).subspan(i, block));
            if (cutAt < 0 && !segmenter.pending().isEmpty())
                cutAt = segmenter.total();
        }
        QCOMPARE(cutAt, firstCutAt);
        segmenter.finish();
        const QList<Piece> pieces = segmenter.take();
        QCOMPARE(cuts(pieces), expected);
        QCOMPARE(segmenter.longCuts(), longCuts);
        for (const Piece& piece : pieces) {
            if (!legacy)
                QVERIFY2(piece.end - piece.start <= 20, qPrintable(QString::number(piece.end - piece.start)));
            QCOMPARE(int64_t(piece.samples.size()), at(piece.end) - at(piece.start - piece.keepFrom));
        }
    }

    void levelRule_data()
    {
        QTest::addColumn<Stretches>("loud");
        QTest::addColumn<int64_t>("blocks");
        QTest::addColumn<bool>("detectorSpeech");
        QTest::addColumn<bool>("heardSpeech");
        QTest::addColumn<bool>("heardByLevel");
        QTest::addColumn<bool>("isSpeech");

        QTest::newRow("eight loud frames after the first half second")
            << Stretches{{20, 8, -30}} << int64_t(28) << false << true << true << true;
        QTest::newRow("seven loud, a quiet one, seven loud")
            << Stretches{{20, 7, -30}, {28, 7, -30}} << int64_t(35) << false << false << false << false;
        // Frames 8 to 15 end at 7680 samples at most, within the first 8000.
        QTest::newRow("eight loud frames within the first half second")
            << Stretches{{7, 8, -30}} << int64_t(15) << false << false << false << false;
        QTest::newRow("the detector heard it first")
            << Stretches{{20, 8, -30}} << int64_t(28) << true << true << false << true;
    }

    void levelRule()
    {
        QFETCH(Stretches, loud);
        QFETCH(int64_t, blocks);
        QFETCH(bool, detectorSpeech);
        QFETCH(bool, heardSpeech);
        QFETCH(bool, heardByLevel);
        QFETCH(bool, isSpeech);

        control().scriptSpeech(speechFrom(0, detectorSpeech ? blocks : 0, blocks));
        VoiceSegmenter segmenter(detector(), VoiceSegmenter::Options::standard());
        const std::vector<float> audio = recording(blocks, loud);
        feed(segmenter, std::span<const float>(audio).first(audio.size() - block));
        QVERIFY(!segmenter.heardByLevel());
        feed(segmenter, std::span<const float>(audio).last(block));
        QCOMPARE(segmenter.heardSpeech(), heardSpeech);
        QCOMPARE(segmenter.heardByLevel(), heardByLevel);
        QCOMPARE(segmenter.isSpeech(), isSpeech);
    }

    void floorAndGap_data()
    {
        QTest::addColumn<Stretches>("levels");
        QTest::addColumn<int64_t>("blocks");
        QTest::addColumn<float>("floor");
        QTest::addColumn<float>("gap");

        QTest::newRow("no levels") << Stretches{} << int64_t(0) << -90.0f << 99.0f;
        QTest::newRow("a silent room at -80 dB") << Stretches{} << int64_t(100) << -70.0f << 0.0f;
        QTest::newRow("a room at -50 dB") << Stretches{{0, 100, -50}} << int64_t(100) << -50.0f << 0.0f;
        QTest::newRow("fifteen levels: no gap yet") << Stretches{{0, 15, -50}} << int64_t(15) << -50.0f << 99.0f;
        QTest::newRow("sixteen levels") << Stretches{{0, 8, -60}, {8, 8, -20}} << int64_t(16) << -60.0f << 40.0f;
        // Sorted, entry 10 of 100 is the eleventh lowest.
        QTest::newRow("the tenth percentile") << Stretches{{0, 10, -60}, {10, 90, -30}} << int64_t(100) << -30.0f
                                              << 0.0f;
        // Of 100 loud and 300 quieter levels only the last 312 count: 12 loud.
        QTest::newRow("only the last 312 levels count")
            << Stretches{{0, 100, -20}, {100, 300, -60}} << int64_t(400) << -60.0f << 0.0f;
    }

    void floorAndGap()
    {
        QFETCH(Stretches, levels);
        QFETCH(int64_t, blocks);
        QFETCH(float, floor);
        QFETCH(float, gap);

        VoiceSegmenter segmenter(detector(), VoiceSegmenter::Options::standard());
        feed(segmenter, recording(blocks, levels));
        QVERIFY2(std::abs(segmenter.noiseFloor() - floor) < 0.01f, qPrintable(QString::number(segmenter.noiseFloor())));
        QVERIFY2(std::abs(segmenter.speechGap() - gap) < 0.01f, qPrintable(QString::number(segmenter.speechGap())));
    }

    // After a first piece that ends at 3.3 s (52800), what `finish` cuts.
    void finishing_data()
    {
        QTest::addColumn<bool>("legacy");
        QTest::addColumn<int64_t>("blocks");
        QTest::addColumn<Stretches>("loud");
        QTest::addColumn<bool>("speechAtEnd");
        QTest::addColumn<Cuts>("tail");
        QTest::addColumn<int>("caught");

        const int64_t six = 188; // 6.016 s
        QTest::newRow("seven loud blocks after the last cut: nothing")
            << false << six << Stretches{{125, 7, -30}} << false << Cuts{} << 0;
        QTest::newRow("eight loud blocks: the tail, caught")
            << false << six << Stretches{{125, 8, -30}} << false << Cuts{{52800, six * block, 3}} << 1;
        QTest::newRow("legacy options: nothing")
            << true << six << Stretches{{125, 8, -30}} << false << Cuts{} << 0;
        QTest::newRow("speech still going on: the tail")
            << false << six << Stretches{} << true << Cuts{{52800, six * block, 3}} << 0;
        // 56320 is 3520 samples after the cut, 56832 is 4032.
        QTest::newRow("a quarter second or less left: nothing")
            << false << int64_t(110) << Stretches{} << true << Cuts{} << 0;
        QTest::newRow("just over a quarter second left: the tail")
            << false << int64_t(111) << Stretches{} << true << Cuts{{52800, 56832, 3}} << 0;
    }

    void finishing()
    {
        QFETCH(bool, legacy);
        QFETCH(int64_t, blocks);
        QFETCH(Stretches, loud);
        QFETCH(bool, speechAtEnd);
        QFETCH(Cuts, tail);
        QFETCH(int, caught);

        script({{2.2, 0.8}});
        // The detector hears speech again from the frame after the segment.
        control().scriptSpeech(speechFrom(speechAtEnd ? 104 : blocks, blocks, blocks));
        VoiceSegmenter segmenter(detector(), legacy ? VoiceSegmenter::Options::legacy()
                                                    : VoiceSegmenter::Options::standard());
        feed(segmenter, recording(blocks, loud));
        QCOMPARE(cuts(segmenter.take()), (Cuts{{at(1.2), at(3.3), 1.2}}));
        segmenter.finish();
        QCOMPARE(control().count("vadFlush"), 1);
        QCOMPARE(cuts(segmenter.take()), tail);
        QCOMPARE(segmenter.caught(), caught);
    }

    void cleanCopy_data()
    {
        QTest::addColumn<double>("cleanBelowGap"); // NaN: none
        QTest::addColumn<int64_t>("blocks");
        QTest::addColumn<int64_t>("withoutTwin"); // a frame fed without its clean copy, or -1
        QTest::addColumn<bool>("clean");

        const double none = qQNaN();
        // A steady tone: a speech gap of 0 once there are 16 levels.
        QTest::newRow("gap below the threshold: the clean copy") << 10.0 << int64_t(40) << int64_t(-1) << true;
        QTest::newRow("gap equal to the threshold: the audio") << 0.0 << int64_t(40) << int64_t(-1) << false;
        QTest::newRow("no threshold: the audio") << none << int64_t(40) << int64_t(-1) << false;
        QTest::newRow("fewer than 16 levels: a gap of 99") << 99.0 << int64_t(10) << int64_t(-1) << false;
        QTest::newRow("fewer than 16 levels, a threshold over 99") << 99.5 << int64_t(10) << int64_t(-1) << true;
        QTest::newRow("a frame without its clean copy: the audio from then on")
            << 10.0 << int64_t(40) << int64_t(3) << false;
    }

    void cleanCopy()
    {
        QFETCH(double, cleanBelowGap);
        QFETCH(int64_t, blocks);
        QFETCH(int64_t, withoutTwin);
        QFETCH(bool, clean);

        // One segment over everything, finished with the last frame.
        control().scriptSegment(blocks * block, 0, int32_t(blocks * block - 4800));
        VoiceSegmenter::Options options = VoiceSegmenter::Options::standard();
        if (!qIsNaN(cleanBelowGap))
            options.cleanBelowGap = float(cleanBelowGap);
        VoiceSegmenter segmenter(detector(), options);
        const std::vector<float> audio = recording(blocks, {{0, blocks, -30}});
        std::vector<float> denoised(audio);
        for (float& sample : denoised)
            sample *= 0.5f;
        for (int64_t i = 0; i < blocks; ++i) {
            const auto frame = std::span<const float>(audio).subspan(size_t(i * block), block);
            const auto twin = std::span<const float>(denoised).subspan(size_t(i * block), block);
            segmenter.accept(frame, {}, i == withoutTwin ? std::span<const float>() : twin);
        }
        const QList<Piece> pieces = segmenter.take();
        QCOMPARE(pieces.size(), 1);
        QVERIFY(pieces[0].samples == (clean ? denoised : audio));
        QCOMPARE(segmenter.cleanedPieces(), clean ? 1 : 0);
    }

    // The detector and the level meter listen to the heard copy; pieces are
    // cut from the samples themselves.
    void heardCopyIsListenedTo()
    {
        control().scriptSegment(40 * block, 0, 40 * block - 4800);
        VoiceSegmenter segmenter(detector(), VoiceSegmenter::Options::standard());
        const std::vector<float> quiet = recording(40);
        const std::vector<float> heard = recording(40, {{20, 8, -30}});
        for (size_t i = 0; i < quiet.size(); i += block) {
            segmenter.accept(std::span<const float>(quiet).subspan(i, block),
                             std::span<const float>(heard).subspan(i, block));
            QVERIFY(control().lastVadFrame() == std::vector<float>(heard.begin() + ptrdiff_t(i),
                                                                   heard.begin() + ptrdiff_t(i + block)));
        }
        QVERIFY(segmenter.heardByLevel());
        const QList<Piece> pieces = segmenter.take();
        QCOMPARE(pieces.size(), 1);
        QVERIFY(pieces[0].samples == quiet);
    }

    // Without a longest piece nothing moves the last cut on, so a piece that
    // catches a minute of murmur begins before the audio still held: it
    // carries what is held, with no context to drop.
    void pieceBeforeTheHeldAudio()
    {
        script({{5.0, 1.0}, {75.0, 1.0}});
        // A loud block every second over a quiet room.
        Stretches murmur;
        for (int64_t b = 250; b < blocksFor(75); b += 31)
            murmur.append({b, 1, -30});
        const std::vector<float> audio = recording(blocksFor(78), murmur);
        VoiceSegmenter segmenter(detector(), VoiceSegmenter::Options{std::nullopt, true, 9, std::nullopt});
        feed(segmenter, audio);
        const QList<Piece> pieces = segmenter.take();
        QCOMPARE(pieces.size(), 2);
        QCOMPARE(segmenter.caught(), 1);
        const Piece& late = pieces[1];
        QCOMPARE(at(late.start), at(6.3));
        QCOMPARE(late.keepFrom, 0.0);
        const int64_t held = at(late.end) - int64_t(late.samples.size());
        QVERIFY2(held > at(6.3 + 3), qPrintable(QString::number(held)));
        QVERIFY(std::equal(late.samples.begin(), late.samples.end(), audio.begin() + held));
    }

    // Twenty minutes of audio whose every sample differs from its
    // neighbours, with a segment every 7 s but for a minute of speech the
    // detector never finishes (from 600 s) with a dip at 615 s. Memory stays
    // bounded, and after many trims every piece still holds exactly its slice
    // of the recording, from the clean copy when there is one.
    void trimKeepsSlicesExact_data()
    {
        QTest::addColumn<bool>("withClean");
        QTest::newRow("audio") << false;
        QTest::newRow("with a clean copy") << true;
    }

    void trimKeepsSlicesExact()
    {
        QFETCH(bool, withClean);

        const int64_t frames = 20 * 60 * int64_t(rate) / block;
        // The forced cut after the last segment before the speech (done at
        // 598.3 s) looks from 613.3 to 618.3 s; the dip's window starts at block 19219.
        const int64_t dip = 19219;
        const auto sample = [dip](int64_t i) {
            const float amplitude = i / block >= dip && i / block < dip + 3 ? 0.001f : 0.1f;
            return amplitude * float(std::sin(double(i) * 0.01)) * (1.0f + float(i % 7) * 0.01f);
        };
        for (int k = 0; 7 * k + 3.3 < 1200; ++k) {
            const double start = 7 * k + 1;
            if (start + 2.3 >= 600 && start < 660)
                continue;
            control().scriptSegment(at(start + 2.3), int32_t(at(start)), int32_t(at(2)));
        }
        control().scriptSpeech(speechFrom(at(600) / block, at(660) / block, frames));

        VoiceSegmenter::Options options = VoiceSegmenter::Options::standard();
        if (withClean)
            options.cleanBelowGap = 200;
        VoiceSegmenter segmenter(detector(), options);
        std::vector<float> frame(block), twin(block);
        qsizetype mostHeld = 0;
        int pieces = 0;
        bool cutAtDip = false;
        for (int64_t f = 0; f < frames; ++f) {
            for (int64_t j = 0; j < block; ++j) {
                frame[size_t(j)] = sample(f * block + j);
                twin[size_t(j)] = 0.5f * frame[size_t(j)];
            }
            segmenter.accept(frame, {}, withClean ? std::span<const float>(twin) : std::span<const float>());
            mostHeld = std::max(mostHeld, segmenter.bufferedSamples());
            for (const Piece& piece : segmenter.take()) {
                ++pieces;
                const int64_t end = at(piece.end);
                const int64_t from = end - int64_t(piece.samples.size());
                QCOMPARE(from, at(piece.start - piece.keepFrom));
                for (size_t j = 0; j < piece.samples.size(); ++j) {
                    const float expected = withClean ? 0.5f * sample(from + int64_t(j)) : sample(from + int64_t(j));
                    if (piece.samples[j] != expected)
                        QFAIL(qPrintable(QStringLiteral("piece ending at %1: sample %2 differs").arg(end).arg(j)));
                }
                cutAtDip = cutAtDip || end == (dip + 1) * block;
            }
        }
        QVERIFY2(mostHeld < 960000 + block, qPrintable(QString::number(mostHeld)));
        QVERIFY(pieces > 150);
        QCOMPARE(segmenter.cleanedPieces(), withClean ? pieces : 0);
        QVERIFY2(cutAtDip, "the forced cut missed the dip: the levels moved out of step with the audio");
    }
};

QTEST_GUILESS_MAIN(TestVoiceSegmenter)
#include "TestVoiceSegmenter.moc"
