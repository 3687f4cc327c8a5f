/*
 * Checks the noise bench piece by piece: word error scoring, input gain, windowing of long takes,
 * the uses of a denoiser, the lists of variants and conditions, noise synthesis and mixing, and
 * the gathering of room noise from kept recordings. Most inputs are synthetic signals whose right
 * output can be worked out by hand, and small helpers turn results into something easy to compare,
 * such as a variant into one line of text. The condition test works backwards, recovering the
 * added noise and its level from the output. The room noise test alone needs a prepared home,
 * speech and sox, and skips itself when they can't be had. The test of condition sets changes an
 * environment variable and puts it back before comparing.
 */
#include "PemzoClipboardKit/SelfChecks/NoiseBench.h"

#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"

#include "Support/OwnerHome.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include "AuditFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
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
    // Used while `noise` is empty. Besides "take" it can name another condition, which the test
    // runs first: "quiet+brown@10" is expected as `like` "brown@10" with `factor` 0.1.
    QString like = QStringLiteral("take");
    float factor = 1;
    // Decides which form applies: when it holds samples, `like` and `factor` aren't read.
    std::vector<float> noise;
    float db = 0;
};

// One second of a take, its first tenth joined silence.
std::vector<float> smallTake()
{
    // The first 2,000 samples are exact zeros and the sine after them doesn't hit zero, so
    // conditions() can tell speech from silence by comparing with 0.
    std::vector<float> samples(20'000, 0.0f);
    for (size_t i = 2'000; i < samples.size(); ++i)
        samples[i] = 0.2f * float(std::sin(double(i) * 0.17));
    return samples;
}

// Root mean square, summed in double so that thousands of small squares don't lose precision. An
// empty span gives 0 instead of a division by zero.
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
    // The level of the quiet frames in dBFS; -40 is an rms of 0.01.
    float room = -40;
    // In samples. The default is one more than 48,000, the length at which roomNoise_data()
    // expects nothing to be taken.
    qsizetype length = 48'001;
};

// Samples in one frame of the room noise layout; Pieces count in this unit.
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

// These let the types be columns of the data tables. The macro has to stand at global scope, which
// is why the unnamed namespace is closed here and opened again below.
Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(std::vector<float>)
Q_DECLARE_METATYPE(NoiseBench::Bank)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(Layout)
Q_DECLARE_METATYPE(NoiseBench::Use)
Q_DECLARE_METATYPE(NoiseBench::Score)
Q_DECLARE_METATYPE(NoiseBench::Breakdown)

namespace {

// Sample i is i / 2^20, so a piece tells where it starts.
std::vector<float> ramp(qsizetype n)
{
    // A float holds whole numbers exactly up to 2^24, and scaling by a power of two loses nothing,
    // so the start can be read back without error. A piece cut at 288,000 begins with 288,000 /
    // 2^20, about 0.27466.
    std::vector<float> samples(static_cast<size_t>(n), 0.0f);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::ldexp(float(i), -20);
    return samples;
}

// Frames of 512 samples at two levels, `gap` dB apart: half loud, half quiet.
std::vector<float> twoLevels(float gap)
{
    // Ten frames, five loud at 0.1 and five quiet; a gap of 20 dB puts the quiet ones at 0.01. The
    // first frame is loud, so front() is 0.1 whatever the gap, which the expected values in
    // denoiserUses_data() rely on.
    std::vector<float> samples;
    for (int f = 0; f < 10; ++f)
        samples.insert(samples.end(), 512, f % 2 == 0 ? 0.1f : 0.1f / std::pow(10.0f, gap / 20));
    return samples;
}

// `gap` leaves the switch for the last return, so the function returns a value on each path
// without a default case.
QString useName(NoiseBench::Use use)
{
    switch (use) {
    case NoiseBench::Use::model:
        return QStringLiteral("model");
    case NoiseBench::Use::blend:
        return QStringLiteral("blend");
    case NoiseBench::Use::detector:
        return QStringLiteral("detector");
    case NoiseBench::Use::gap:
        break;
    }
    return QStringLiteral("gap");
}

// A variant as one line: label | engine | front | denoiser use | threshold | max speech | options | shape.
QString dump(const NoiseBench::Variant& v)
{
    // These three lists are indexed by the enum's number, so their order must follow the enums in
    // NoiseBench. A new enumerator needs its name at the same place here and, for denoisers, in
    // variants() too.
    static const QStringList fronts{"none", "gain", "AGC"};
    static const QStringList denoisers{"none", "GTCRN", "DPDFNet", "DPDFNet 18", "DPDFNet 12"};
    static const QStringList shapes{"pipeline", "raw", "whole", "whole, clean-up"};
    const VoiceSegmenter::Options& o = v.options;
    // Options equal to a named preset print as its name; others are spelled out, as in "20 s,
    // catch, 6 dB". A piece length that isn't set would show as -1.
    const QString options = o == VoiceSegmenter::Options::standard() ? QStringLiteral("standard")
                            : o == VoiceSegmenter::Options::legacy()
                                ? QStringLiteral("legacy")
                                : QStringLiteral("%1 s, %2, %3 dB")
                                      .arg(o.maxPiece.value_or(-1))
                                      .arg(o.catchMissed ? "catch" : "no catch")
                                      .arg(double(o.aboveFloor));
    // Without a denoiser the use has no effect on the line, so it is left out.
    const QString denoiser = v.denoiser == NoiseBench::Denoiser::none
                                 ? QStringLiteral("none")
                                 : denoisers[int(v.denoiser)] + u' ' + useName(v.use);
    // The first call fills four places at once, and the later ones take the lowest place left, so
    // the order of the calls is the order of the columns. Numbers print with six digits, which
    // shows the float 0.3, about 0.300000012 as a double, as 0.3.
    return QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7 | %8")
        .arg(v.label, NoiseBench::engineName(v.engine), fronts[int(v.front)], denoiser)
        .arg(double(v.threshold))
        .arg(double(v.maxSpeech))
        .arg(options, shapes[int(v.shape)]);
}

} // namespace

// In whole_data() a call reads as start sample, length in samples and the second from which the
// text is kept.
Q_DECLARE_METATYPE(QList<Call>)

class TestNoiseBench : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A score is errors, then words in the reference. A breakdown is words left out, added and
    // replaced, in that order.
    void wer_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("hypothesis");
        QTest::addColumn<NoiseBench::Score>("score");
        QTest::addColumn<NoiseBench::Breakdown>("breakdown");
        // Case and punctuation are dropped before counting, so this is two matching words and no
        // error.
        QTest::newRow("case and punctuation") << "Hello, world." << "hello world" << NoiseBench::Score{0, 2}
                                              << NoiseBench::Breakdown{0, 0, 0};
        QTest::newRow("a word replaced") << "a b c" << "a x c" << NoiseBench::Score{1, 3}
                                         << NoiseBench::Breakdown{0, 0, 1};
        QTest::newRow("a word left out") << "a b c" << "a c" << NoiseBench::Score{1, 3}
                                         << NoiseBench::Breakdown{1, 0, 0};
        QTest::newRow("a word added") << "a c" << "a b c" << NoiseBench::Score{1, 2} << NoiseBench::Breakdown{0, 1, 0};
        QTest::newRow("empty hypothesis") << "one two three four five" << "" << NoiseBench::Score{5, 5}
                                          << NoiseBench::Breakdown{5, 0, 0};
        // Added words are still errors when there is nothing to compare them with: 3 errors over 0
        // words. The score keeps that 0, and Cell::rate() has to cope with it.
        QTest::newRow("empty reference") << "" << "x y z" << NoiseBench::Score{3, 0} << NoiseBench::Breakdown{0, 3, 0};
        QTest::newRow("both empty") << " " << "." << NoiseBench::Score{0, 0} << NoiseBench::Breakdown{0, 0, 0};
        QTest::newRow("order matters") << "a b" << "b a" << NoiseBench::Score{2, 2} << NoiseBench::Breakdown{0, 0, 1};
        // "the" became "a" and "down" was added: 2 errors over 3 words.
        QTest::newRow("replaced and added") << "the cat sat" << "a cat sat down" << NoiseBench::Score{2, 3}
                                            << NoiseBench::Breakdown{0, 1, 1};
    }

    void wer()
    {
        QFETCH(QString, reference);
        QFETCH(QString, hypothesis);
        QFETCH(NoiseBench::Score, score);
        QFETCH(NoiseBench::Breakdown, breakdown);
        QCOMPARE(NoiseBench::wer(reference, hypothesis), score);
        QCOMPARE(NoiseBench::breakdown(reference, hypothesis), breakdown);
    }

    void cells()
    {
        // A cell without takes has a rate of 0, not a division by zero.
        QCOMPARE(NoiseBench::Cell{}.rate(), 0.0);
        NoiseBench::Cell unreferenced;
        // Neither reference has a word, "..." being punctuation only. The 2 + 1 added words over 0
        // give 300 percent, as if divided by one word.
        unreferenced.add(QString(), QStringLiteral("x y"), false);
        unreferenced.add(QStringLiteral("..."), QStringLiteral("z"), false);
        QCOMPARE(unreferenced.rate(), 300.0);
        // The last argument was false, so the words count towards the rate but not towards the
        // breakdown.
        QCOMPARE(unreferenced.breakdown, NoiseBench::Breakdown{});

        // Summed over the takes before dividing: 1 of 3, 1 of 2 and 0 of 2 make 2 of 7.
        NoiseBench::Cell summed;
        summed.add(QStringLiteral("a b c"), QStringLiteral("a x c"), true);
        summed.add(QStringLiteral("d e"), QStringLiteral("d"), true);
        summed.add(QStringLiteral("f g"), QStringLiteral("f g"), true);
        QCOMPARE(summed.rate(), 100.0 * 2 / 7);
        // The left out "e" and the replaced "b"; the third take adds nothing.
        QCOMPARE(summed.breakdown, (NoiseBench::Breakdown{1, 0, 1}));

        // Only the exact name "clean" is left out of the mean. "quiet" and "Clean" count, so it is
        // (10 + 20 + 30) / 3 = 20; with the 90 it would be 37.5.
        const QStringList names{"clean", "quiet", "brown@5", "Clean"};
        QCOMPARE(NoiseBench::noisyMean(names, {90, 10, 20, 30}), 20.0);
        // With nothing but the clean condition there is no value to average, and the result is 0.
        QCOMPARE(NoiseBench::noisyMean({"clean"}, {5}), 0.0);
    }

    void agc()
    {
        // A hundred blocks of 512 samples, enough for the gain to settle near 0.07 / 0.01 = 7.
        const std::vector<float> constant(100 * 512, 0.01f);
        const std::vector<float> raised = NoiseBench::agc(constant);
        QCOMPARE(raised.size(), constant.size());
        // Level 0.003 + 0.007 × 0.3 = 0.0051; target 0.07 / 0.0051; gain 1 + (13.7255 − 1) × 0.05.
        QCOMPARE(raised.front(), 0.01f * 1.6362745f);
        // The gain changes from block to block and not inside one, so looking at the first sample
        // of a block is enough in the loop below.
        QCOMPARE(raised[511], raised.front());
        float before = 0;
        // The output has to climb with each block and may not pass the target of 0.07 on the way,
        // so an overshoot fails as much as a stall.
        for (size_t block = 0; block < raised.size(); block += 512) {
            QVERIFY2(raised[block] > before && raised[block] <= 0.07f, qPrintable(QString::number(block)));
            before = raised[block];
        }
        QVERIFY2(before > 0.069f, qPrintable(QString::number(before)));

        // After a long silence the gain is near 16: a loud block is clamped, not passed at 8.
        std::vector<float> loud(200 * 512, 0.0f);
        loud.insert(loud.end(), 512, 0.5f);
        const std::vector<float> clamped = NoiseBench::agc(loud);
        QCOMPARE(clamped.back(), 0.99f);
        // Silence stays exactly zero however far the gain has risen, since it is a plain product.
        QVERIFY(std::all_of(clamped.begin(), clamped.end() - 512, [](float s) { return s == 0; }));

        // Never attenuates; a short last block is scaled too.
        const std::vector<float> strong(1'000, -0.9f);
        QCOMPARE(NoiseBench::agc(strong), strong);
        QCOMPARE(NoiseBench::agc({}), std::vector<float>());
    }

    void whole_data()
    {
        QTest::addColumn<qsizetype>("samples");
        QTest::addColumn<QList<Call>>("calls");
        // An empty take makes no decode call at all.
        QTest::newRow("none") << qsizetype(0) << QList<Call>{};
        QTest::newRow("20 s in one window") << qsizetype(320'000) << QList<Call>{{0, 320'000, 0}};
        // A later window starts 32,000 samples, or 2 s at 16 kHz, before the end of the one
        // before: 320,000 - 32,000 = 288,000. Here it holds that overlap and one new sample, and
        // the 2 tells the decoder to keep text from after the overlap.
        QTest::newRow("one sample more") << qsizetype(320'001)
                                         << QList<Call>{{0, 320'000, 0}, {288'000, 32'001, 2}};
        // The second window is the overlap and 320,000 new samples, 352,000 in all, and ends at
        // 640,000. The third starts at 608,000 and takes the 92,000 that are left.
        QTest::newRow("three windows") << qsizetype(700'000)
                                       << QList<Call>{{0, 320'000, 0}, {288'000, 352'000, 2}, {608'000, 92'000, 2}};
    }

    void whole()
    {
        QFETCH(qsizetype, samples);
        QFETCH(QList<Call>, calls);
        QList<Call> seen;
        // The second window decodes to nothing and still keeps its space.
        const QStringList texts{"one two", "", "three"};
        const std::vector<float> take = ramp(samples);
        const QString text = NoiseBench::whole(take, [&](std::span<const float> piece, double keepFrom) {
            // The ramp lets Call::of tell from the samples where the piece was cut, so the windows
            // are checked without the bench reporting them.
            seen.append(Call::of(piece, keepFrom));
            // The call has been appended already, so its number is size - 1.
            return texts.value(seen.size() - 1);
        });
        QCOMPARE(seen, calls);
        // For three windows this is "one two", two spaces and "three": an empty text is joined
        // like any other. No calls give an empty string.
        QCOMPARE(text, QStringList(texts.mid(0, calls.size())).join(u' '));
    }

    void denoiserUses_data()
    {
        QTest::addColumn<NoiseBench::Use>("use");
        QTest::addColumn<float>("gap");
        QTest::addColumn<float>("decoded"); // the first sample, of a front stage at 0.1
        QTest::addColumn<float>("heard");   // 0: the detector hears what is decoded
        QTest::newRow("to the model") << NoiseBench::Use::model << 20.0f << 0.05f << 0.0f;
        // Half of the front stage and half of the denoised samples: (0.1 + 0.05) / 2 = 0.075.
        QTest::newRow("half-blend") << NoiseBench::Use::blend << 20.0f << 0.075f << 0.0f;
        // The two outputs part here: the model gets the untouched 0.1 while the detector hears the
        // denoised 0.05.
        QTest::newRow("for the detector only") << NoiseBench::Use::detector << 20.0f << 0.1f << 0.05f;
        // These two rows enclose the limit of 12 dB between loud and quiet frames: just under it
        // the take is denoised, just over it the take passes as it is.
        QTest::newRow("gap just under 12 dB") << NoiseBench::Use::gap << 11.9f << 0.05f << 0.0f;
        QTest::newRow("gap just over 12 dB") << NoiseBench::Use::gap << 12.1f << 0.1f << 0.0f;
    }

    void denoiserUses()
    {
        QFETCH(NoiseBench::Use, use);
        QFETCH(float, gap);
        QFETCH(float, decoded);
        QFETCH(float, heard);
        const std::vector<float> front = twoLevels(gap);
        int runs = 0;
        const NoiseBench::Heard out = NoiseBench::denoised(use, front, [&runs](std::span<const float> samples) {
            ++runs;
            std::vector<float> halved(samples.begin(), samples.end());
            for (float& sample : halved)
                sample *= 0.5f;
            return halved;
        });
        QCOMPARE(out.decoded.size(), front.size());
        QCOMPARE(out.decoded.front(), decoded);
        // An empty `heard` is the sign that the detector gets the decoded samples; otherwise both
        // must have the same length, so that times found in one fit the other.
        QCOMPARE(out.heard.size(), heard == 0 ? size_t(0) : front.size());
        if (heard != 0)
            QCOMPARE(out.heard.front(), heard);
        // With a gap over 12 dB the denoiser must not run at all, not merely have its output
        // thrown away. In the other rows it runs once.
        QCOMPARE(runs, use == NoiseBench::Use::gap && gap > 12 ? 0 : 1);
    }

    // The blend is the mean of two signals and ends with the shorter: (0.2 + 0) / 2 = 0.1 and (0.4
    // - 0.4) / 2 = 0, while the 1.0 without a partner is dropped. The order of the two doesn't
    // matter.
    void blend()
    {
        const std::vector<float> a{0.2f, 0.4f, 1.0f};
        const std::vector<float> b{0.0f, -0.4f};
        QCOMPARE(NoiseBench::blend(a, b), (std::vector<float>{0.1f, 0.0f}));
        QCOMPARE(NoiseBench::blend(b, a), (std::vector<float>{0.1f, 0.0f}));
    }

    // Each row gives a set's variants in the form dump() prints. The lines are compared as a whole
    // list, so a change to a label, a number or the order of variants has to be made here too.
    void variants_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("made"); // the denoisers and later engines, in order
        // "Mine" is the name variants() passes in. Among these sets it appears just in this first
        // label.
        QTest::newRow("7") << "7"
                           << QStringList{
                                  "Mine (as shipped) | shipped | gain | none | 0.3 | 12 | standard | pipeline",
                                  "the original model | original | gain | none | 0.3 | 12 | standard | pipeline"}
                           << "shipped original";
        QTest::newRow("6") << "6"
                           << QStringList{
                                  "as shipped | shipped | gain | none | 0.3 | 12 | standard | pipeline",
                                  "as shipped, without the clean-up | shipped | gain | none | 0.3 | 12 | standard | raw",
                                  "whole recording, no VAD | shipped | none | none | 0.3 | 12 | standard | whole",
                                  "whole recording, input gain | shipped | gain | none | 0.3 | 12 | standard | whole",
                                  "whole recording, input gain, clean-up | shipped | gain | none | 0.3 | 12 | standard | "
                                  "whole, clean-up"}
                           << "shipped";
        // From the second line on the detector's pieces may last 20 s. The lines with 6, 3 and
        // -200 dB change the options, so they no longer print as "standard".
        QTest::newRow("5")
            << "5"
            << QStringList{
                   "0.8.1 as shipped (VAD 0.3, speech-like 9 dB over the floor decoded too) | shipped | gain | none | 0.3 "
                   "| 12 | standard | pipeline",
                   "9 dB, VAD pieces to 20 s | shipped | gain | none | 0.3 | 20 | standard | pipeline",
                   "6 dB | shipped | gain | none | 0.3 | 20 | 20 s, catch, 6 dB | pipeline",
                   "3 dB | shipped | gain | none | 0.3 | 20 | 20 s, catch, 3 dB | pipeline",
                   "everything decoded | shipped | gain | none | 0.3 | 20 | 20 s, catch, -200 dB | pipeline",
                   "VAD 0.15 | shipped | gain | none | 0.15 | 20 | standard | pipeline",
                   "no input gain | shipped | none | none | 0.3 | 20 | standard | pipeline"}
            << "shipped";
        // The denoisers are listed once each and not in order of first use: GTCRN comes first
        // although the DPDFNet variants stand before it.
        QTest::newRow("4")
            << "4"
            << QStringList{
                   "0.8.1 as shipped | shipped | gain | none | 0.3 | 12 | standard | pipeline",
                   "VAD pieces to 20 s | shipped | gain | none | 0.3 | 20 | standard | pipeline",
                   "+ DPDFNet to the model | shipped | gain | DPDFNet model | 0.3 | 20 | standard | pipeline",
                   "+ DPDFNet max 12 dB to the model | shipped | gain | DPDFNet 12 model | 0.3 | 20 | standard | pipeline",
                   "+ GTCRN to the model | shipped | gain | GTCRN model | 0.3 | 20 | standard | pipeline",
                   "+ DPDFNet half-blend to the model | shipped | gain | DPDFNet blend | 0.3 | 20 | standard | pipeline",
                   "+ DPDFNet for the VAD only | shipped | gain | DPDFNet detector | 0.3 | 20 | standard | pipeline",
                   "+ DPDFNet to the model when the gap is under 12 dB | shipped | gain | DPDFNet gap | 0.3 | 20 | "
                   "standard | pipeline"}
            << "GTCRN DPDFNet DPDFNet12 shipped";
        // Of the three engines only beam1 is named in the last column: "beam" and "greedy" don't
        // count as later engines. The same holds for the next rows, which name no engine.
        QTest::newRow("3") << "3"
                           << QStringList{
                                  "beam ×4 + hotwords, new cuts | beam | gain | none | 0.3 | 12 | standard | pipeline",
                                  "greedy + fixer, new cuts | greedy | gain | none | 0.3 | 12 | standard | pipeline",
                                  "1 beam + hotwords, new cuts | beam1 | gain | none | 0.3 | 12 | standard | pipeline"}
                           << "beam1";
        QTest::newRow("2")
            << "2"
            << QStringList{
                   "before (0.8.0) | beam | none | none | 0.45 | 12 | legacy | pipeline",
                   "greedy, old cuts | greedy | none | none | 0.45 | 12 | legacy | pipeline",
                   "beam, new cuts | beam | none | none | 0.45 | 12 | standard | pipeline",
                   "greedy, new cuts | greedy | none | none | 0.45 | 12 | standard | pipeline",
                   "+ VAD 0.3 | greedy | none | none | 0.3 | 12 | standard | pipeline",
                   "+ AGC + VAD 0.3 | greedy | AGC | none | 0.3 | 12 | standard | pipeline",
                   "+ AGC + VAD 0.3, GTCRN for the VAD | greedy | AGC | GTCRN detector | 0.3 | 12 | standard | pipeline",
                   "+ AGC + VAD 0.3, 6 dB catch | greedy | AGC | none | 0.3 | 12 | 20 s, catch, 6 dB | pipeline"}
            << "GTCRN";
        // The list for set 1, and also for an empty or unknown value, as the three rows below
        // show.
        const QStringList first{
            "before (0.8.0) | beam | none | none | 0.45 | 12 | legacy | pipeline",
            "greedy, new cuts | greedy | none | none | 0.45 | 12 | standard | pipeline",
            "+ AGC | greedy | AGC | none | 0.45 | 12 | standard | pipeline",
            "+ VAD 0.3 | greedy | none | none | 0.3 | 12 | standard | pipeline",
            "+ GTCRN | greedy | none | GTCRN model | 0.45 | 12 | standard | pipeline",
            "GTCRN for the VAD only | greedy | none | GTCRN detector | 0.45 | 12 | standard | pipeline",
            "+ DPDFNet | greedy | none | DPDFNet model | 0.45 | 12 | standard | pipeline",
            "+ DPDFNet ≤18 dB | greedy | none | DPDFNet 18 model | 0.45 | 12 | standard | pipeline",
            "DPDFNet for the VAD only | greedy | none | DPDFNet detector | 0.45 | 12 | standard | pipeline",
            "+ AGC + DPDFNet ≤18 dB | greedy | AGC | DPDFNet 18 model | 0.45 | 12 | standard | pipeline"};
        QTest::newRow("none") << "" << first << "GTCRN DPDFNet DPDFNet18";
        QTest::newRow("1") << "1" << first << "GTCRN DPDFNet DPDFNet18";
        // The value isn't trimmed: " 3" with its space is unknown and doesn't mean set 3.
        QTest::newRow("junk") << " 3" << first << "GTCRN DPDFNet DPDFNet18";
    }

    void variants()
    {
        QFETCH(QString, set);
        QFETCH(QStringList, lines);
        QFETCH(QString, made);
        const QList<NoiseBench::Variant> variants = NoiseBench::variants(set, QStringLiteral("Mine"));
        QStringList dumped;
        for (const NoiseBench::Variant& variant : variants)
            dumped.append(dump(variant));
        QCOMPARE(dumped, lines);
        // Unlike in dump() these names have no spaces, since they are joined with spaces below.
        static const QStringList denoiserNames{"none", "GTCRN", "DPDFNet", "DPDFNet18", "DPDFNet12"};
        QStringList names;
        // Denoisers first, then engines, the order the "made" column is written in.
        for (const NoiseBench::Denoiser denoiser : NoiseBench::denoisersUsed(variants))
            names.append(denoiserNames[int(denoiser)]);
        for (const NoiseBench::Engine engine : NoiseBench::laterEngines(variants))
            names.append(NoiseBench::engineName(engine));
        QCOMPARE(names.join(u' '), made);
    }
    void generator_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<std::vector<float>>("first");
        // The first draws for seed 1 are 1901763, 111733 and 1653610: white
        // 0.901763, -0.888267 and 0.653610, through each filter by hand.
        QTest::newRow("brown") << "brown" << quint64(1) << std::vector<float>{0.0179992f, 0.000233382f, 0.0132790f};
        QTest::newRow("pink") << "pink" << quint64(1) << std::vector<float>{1.4853709f, -0.5883704f, 0.8087180f};
        // "white" is no kind of its own, so it must give the same numbers as the pink row.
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
        // The values worked out by hand have few digits, so they are compared within 1e-6. The
        // repeat below, from the same seed, must be exactly equal.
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
        // 10,000 samples are fewer than the take's 20,000, which forces the bench to repeat the
        // recording.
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
        // ROOM is present without samples and TCAR is missing, for the two rows that must both
        // come out clean.
        const NoiseBench::Bank bank{{"DWASHING", washing}, {"ROOM", {}}};

        QTest::newRow("clean") << "clean" << take << 0 << bank << same();
        QTest::newRow("quiet") << "quiet" << take << 0 << bank << same("take", 0.1f);
        QTest::newRow("brown@10") << "brown@10" << take << 0 << bank
                                  << noisy(NoiseBench::noise("brown", qsizetype(n), 1), 10);
        // The seed is the index plus one: index 2 takes seed 3, and index 0 above takes seed 1.
        // Takes thus get different noise that is the same on each run.
        QTest::newRow("pink@5, seeded by the index") << "pink@5" << take << 2 << bank
                                                      << noisy(NoiseBench::noise("pink", qsizetype(n), 3), 5);
        // The noise is mixed in first and the sum is then made quiet, so take and noise shrink
        // together and their ratio stays 10 dB.
        QTest::newRow("quiet+brown@10") << "quiet+brown@10" << take << 0 << bank << same("brown@10", 0.1f);
        QTest::newRow("no level is 10 dB") << "brown" << take << 0 << bank << same("brown@10");
        QTest::newRow("a level not a number is 10 dB") << "brown@loud" << take << 0 << bank << same("brown@10");
        QTest::newRow("an empty bank key is clean") << "ROOM@5" << take << 0 << bank << same();
        QTest::newRow("a missing bank key is clean") << "TCAR@5" << take << 0 << bank << same();
        QTest::newRow("a short recording doubled, index 0")
            << "DWASHING@10" << take << 0 << bank << noisy(washingFrom(0, n), 10);
        // 1 × 48,611 mod (40,000 - 20,000) = 8,611.
        QTest::newRow("a short recording doubled, index 1")
            << "DWASHING@10" << take << 1 << bank << noisy(washingFrom(8'611, n), 10);
        const std::vector<float> shorter(take.begin(), take.begin() + 13'000);
        // 13,000 + 16,000 = 29,000 still needs the doubling to 40,000, but the range for the start
        // is now 27,000: 48,611 mod 27,000 = 21,611.
        QTest::newRow("a short recording doubled for a shorter take")
            << "DWASHING@10" << shorter << 1 << bank << noisy(washingFrom(21'611, shorter.size()), 10);
        // A silent take has no speech level to set the noise against, so nothing is added.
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

        // Rows without noise are compared sample for sample with no tolerance.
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
        // The gain that fits best: the product of added part and noise over the noise's product
        // with itself. Starting from 0.0 keeps the sums in double.
        const double gain = std::inner_product(added.begin(), added.end(), expected.noise.begin(), 0.0)
            / std::inner_product(expected.noise.begin(), expected.noise.end(), expected.noise.begin(), 0.0);
        // One gain must explain each sample. This also proves that the noise runs through the
        // silent start of the take and isn't limited to the speech.
        for (size_t i = 0; i < out.size(); ++i)
            QVERIFY2(std::abs(added[i] - gain * expected.noise[i]) < 1e-6, qPrintable(QString::number(i)));
        // The level is that of the 18,000 samples that aren't zero. Counting the 2,000 zeros too
        // would lower it by about 0.46 dB, far more than the 0.01 dB allowed below.
        std::vector<float> speech;
        std::copy_if(take.begin(), take.end(), std::back_inserter(speech), [](float s) { return s != 0; });
        // Positive when the speech is louder: at 10 dB the noise has about 0.316 of the speech's
        // rms.
        const double ratio = 20 * std::log10(rms(speech) / (gain * rms(expected.noise)));
        QVERIFY2(std::abs(ratio - expected.db) < 0.01, qPrintable(QString::number(ratio)));
    }

    void sets_data()
    {
        // Optional, so that a variable that isn't set can be told from one that is.
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<QStringList>("conditions");
        // The default list, used for no value, for an unknown one and for "1".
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
        // Remembers whether the variable was set as well as its value, so that it can be removed
        // again and isn't left behind empty.
        const std::optional<QByteArray> saved = qEnvironmentVariableIsSet(NoiseBench::setVariable)
            ? std::optional(qgetenv(NoiseBench::setVariable))
            : std::nullopt;
        if (value)
            qputenv(NoiseBench::setVariable, value->toUtf8());
        else
            qunsetenv(NoiseBench::setVariable);
        const QStringList chosen = NoiseBench::conditions();
        // Put back before the comparison: a failing QCOMPARE returns at once and would leave the
        // row's value in place for the tests that follow.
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
        // The file is closed when the lambda ends, so its bytes are on disk before loadBank()
        // reads the folder.
        const auto write = [&](const QString& name, const QByteArray& bytes) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        // One channel of 16 bits at 16,000 Hz, the form the reader takes. 16384 / 32768 = 0.5 and
        // -8192 / 32768 = -0.25.
        write("DWASHING.wav", WavFiles::riff(WavFiles::fmt(1, 1, 16000, 16) + WavFiles::chunk("data", WavFiles::pcm16({16384, -8192}))));
        // Well formed, but at 44,100 Hz. It is refused and not resampled.
        write("TCAR.wav", WavFiles::riff(WavFiles::fmt(1, 1, 44100, 16) + WavFiles::chunk("data", WavFiles::pcm16({1, 2}))));
        write("PCAFETER.wav", "not a WAV file at all");
        const NoiseBench::Bank bank = NoiseBench::loadBank(folder.path());
        // A refused or absent recording keeps its key with no samples; DLIVING has no file at all.
        // conditions_data() covers what follows from that: an empty key leaves the take clean.
        QCOMPARE(bank, (NoiseBench::Bank{{"DWASHING", {0.5f, -0.25f}}, {"TCAR", {}}, {"PCAFETER", {}}, {"DLIVING", {}}}));
    }

    void roomNoise_data()
    {
        QTest::addColumn<Layout>("layout");
        QTest::addColumn<Pieces>("pieces"); // frames [from, to)
        // The two runs of six quiet frames. The run of five at frames 14 to 19 is too short, and
        // the ten quiet frames after the speech are not taken either.
        const Pieces both{{4, 10}, {23, 29}};
        QTest::newRow("48,001 samples") << Layout{} << both;
        // One sample fewer than the default and the recording is passed over, so its length must
        // be more than 48,000 samples.
        QTest::newRow("48,000 samples") << Layout{-40, 48'000} << Pieces();
        // This row and the next enclose the lowest room level that is accepted, which lies between
        // -47.3 and -46.7 dBFS.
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
        // One letter per frame. The letters before the speech make 33 frames, so the first S is
        // frame 33. Changing this string means changing the frame numbers in roomNoise_data().
        const QString frames = QStringLiteral("BBBBrrrrrrBBBBrrrrrBBBBrrrrrrBBBB") + QString(spoken, u'S')
            + QString(10, u'r') + u'B';
        const qsizetype speechAt = frames.indexOf(u'S');
        // 48,000 samples hold 93 whole frames and 44 of them aren't speech, so the spoken words
        // may fill 49 frames at most.
        QVERIFY(qsizetype(frames.size() * frame) <= layout.length);
        std::vector<float> samples(size_t(layout.length), 0.0f);
        QVERIFY(samples.size() <= room.samples.size());
        const float quiet = std::pow(10.0f, layout.room / 20);
        for (size_t f = 0; f * frame < samples.size(); ++f) {
            // Frames past the end of the string repeat its last letter, so the rest of the
            // recording is loud and adds no quiet run.
            const QChar kind = frames.at(std::min(qsizetype(f), frames.size() - 1));
            const std::span<const float> noise(room.samples.data() + f * frame, frame);
            // Each frame is brought to its exact level by its own rms, since the noise itself
            // varies from frame to frame. 3.981 is 10^(12 / 20), or 12 dB. Frames of speech get
            // the quiet room as their base.
            const float scale = (kind == u'B' ? quiet * 3.981f : quiet) / rms(noise);
            // The last frame is cut off where the recording ends: of 48,001 samples, 385 fall into
            // frame 93.
            for (size_t i = f * frame; i < std::min(samples.size(), (f + 1) * frame); ++i)
                samples[i] = noise[i - f * frame] * scale;
        }
        for (size_t i = 0; i < speech.samples.size(); ++i)
            samples[size_t(speechAt) * frame + i] += 0.5f * speech.samples[i];
        // Rounded before the samples are kept and before the expected result is cut from them, so
        // that 16-bit storage doesn't make the two differ.
        for (float& sample : samples)
            sample = quantized(sample);
        const DictationRecord record{.id = QStringLiteral("rec1"), .text = QStringLiteral("spoken"),
                                     .created = 1'750'000'000'000};
        const QList<OwnerHome::Kept> kept{{record, samples, false, true}};
        // Stays empty for the rows without pieces, in which case the bench must return no samples.
        std::vector<float> expected;
        QCOMPARE(owner.keep(kept), QString());

        // The pieces in order, each after the first faded in over 256 samples.
        for (const auto& [from, to] : std::as_const(pieces)) {
            const std::span<const float> piece(samples.data() + from * frame, size_t(to - from) * frame);
            if (expected.empty()) {
                expected.assign(piece.begin(), piece.end());
                continue;
            }
            // The last 256 samples so far fade out while the first 256 of the new piece fade in,
            // so they overlap and a join costs 256 samples: two pieces of 3,072 make 5,888.
            const size_t n = expected.size();
            for (size_t k = 0; k < 256; ++k)
                expected[n - 256 + k] = (1 - float(k) / 256) * expected[n - 256 + k] + float(k) / 256 * piece[k];
            // The first 256 samples are already mixed in above, so only the rest is appended.
            expected.insert(expected.end(), piece.begin() + 256, piece.end());
        }

        // The recording isn't passed in: the bench has to find it among those kept in the prepared
        // home, so `owner` must still be alive here.
        const std::vector<float> noise = NoiseBench::roomNoise(Sherpa::shared(), *VoiceEngineHost::vadModel());
        QCOMPARE(noise.size(), expected.size());
        // 1e-6 leaves room for rounding in the fades and is far below one 16-bit step of about
        // 0.00003, so a piece cut one sample off would show.
        for (size_t i = 0; i < noise.size(); ++i)
            QVERIFY2(std::abs(noise[i] - expected[i]) < 1e-6f, qPrintable(QString::number(i)));
    }
};

QTEST_GUILESS_MAIN(TestNoiseBench)
#include "TestNoiseBench.moc"
