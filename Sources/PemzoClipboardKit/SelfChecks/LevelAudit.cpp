/*
 * Prints a table of how loud the owner's kept recordings are, followed by medians over all of them
 * and per input label. For each recording that can be read, run() takes the window levels, runs
 * the detector three times (raw at 0.3 and 0.5, gained at 0.3) and replays the input gain. Each
 * row's figures also go into the group of its label, from which the closing medians are drawn.
 * vadVoice() pairs levels and detector flags by index, so both must be cut into the same windows
 * from the first sample on.
 */
#include "PemzoClipboardKit/SelfChecks/LevelAudit.h"

#include "PemzoClipboardKit/SelfChecks/DictationAudit.h"
#include "PemzoVoice/Capture/InputGain.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include <QDateTime>
#include <QMap>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

constexpr size_t window = size_t(VoiceActivityDetector::window);
// Fills the vadVoice column when the detector called no window speech, so the row still has a
// number there.
constexpr float noVadVoice = -99;

// The column widths match the asprintf format of the rows in run(); change both together.
const QString header = QStringLiteral("when              secs | floor  p50  voice  vadVoice  peak |  gap | VAD speech: "
                                      "raw 0.3  0.5 | gained 0.3 | gain dB | ok | input");

// Each vector gets one entry per recording, so the size of floors is also the number of recordings
// in the group. The Group over all recordings leaves vadVoices and gains empty, because its
// summary line prints neither.
struct Group {
    std::vector<float> floors;
    std::vector<float> voices;
    std::vector<float> vadVoices;
    std::vector<float> gaps;
    std::vector<float> gains;
};

float median(const std::vector<float>& levels)
{
    return DictationAudit::percentile(levels, 0.5);
}

// A peak of 0.5 gives 20 * log10(0.5), about -6 dBFS. At 1e-7 (-140 dBFS) or below, which includes
// an empty recording, the silence level is returned, as the logarithm of 0 would be minus
// infinity.
float peakLevel(std::span<const float> samples)
{
    float peak = 0;
    for (const float sample : samples)
        peak = std::max(peak, std::abs(sample));
    return peak > 1e-7f ? 20 * std::log10(peak) : DictationAudit::silence;
}

// The median of the levels whose window the detector called speech.
float vadVoice(const std::vector<float>& levels, const std::vector<bool>& speech)
{
    std::vector<float> heard;
    // The lists may differ in length, so only the windows both have are looked at. Levels -20,
    // -50, -22, -24 with flags true, false, true, true leave -20, -22, -24 and so a median of -22.
    for (size_t i = 0; i < std::min(levels.size(), speech.size()); ++i) {
        if (speech[i])
            heard.push_back(levels[i]);
    }
    return heard.empty() ? noVadVoice : median(heard);
}

// The gain in dB the input gain would settle on, window by window.
float settledGain(std::span<const float> samples)
{
    // Made anew for each recording, since the gain carries over from window to window and must not
    // start from another recording's.
    InputGain gain(InputGain::Settings::standard);
    std::vector<float> gains;
    // Whole windows only: 1300 samples give two windows of 512, and the last 276 are left out.
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        (void)gain.apply(samples.subspan(at, window));
        // Read after apply() has seen the window; the gained samples themselves aren't needed
        // here. A factor of 2 is about 6 dB.
        gains.push_back(20 * std::log10(gain.gain));
    }
    return median(gains);
}

} // namespace

QString LevelAudit::inputLabel(const std::optional<QString>& input)
{
    if (!input)
        return QStringLiteral("-");
    if (!input->startsWith(QLatin1String("voice processing")))
        return QStringLiteral("raw");
    // Looked at only after the prefix matched, so a raw device with "Isolation" in its name stays
    // "raw". Both matches are case-sensitive.
    return input->contains(QLatin1String("Isolation")) ? QStringLiteral("vp+iso") : QStringLiteral("vp");
}

std::vector<bool> LevelAudit::speechWindows(std::span<const float> samples, float threshold, const QString& vadModel,
                                            const std::shared_ptr<const Sherpa>& sherpa)
{
    // A fresh detector per call, so nothing heard in one recording reaches the next. The other
    // settings are the same for every call, which leaves the threshold as the only difference
    // between the two raw columns.
    VoiceActivityDetector detector(vadModel, sherpa, threshold, 0.45f, 0.2f, 12.0f, 120.0f);
    std::vector<bool> flags;
    for (size_t at = 0; at + window <= samples.size(); at += window) {
        detector.accept(samples.subspan(at, window));
        flags.push_back(detector.isSpeech());
        // The finished segments are taken out and dropped, because only the flags count here.
        while (detector.pop()) {
        }
    }
    return flags;
}

double LevelAudit::pct(const std::vector<bool>& flags)
{
    // A recording shorter than one window has no flags, and 0 / 0 would not be a number. One true
    // flag of four gives 25.
    if (flags.empty())
        return 0;
    return double(std::count(flags.begin(), flags.end(), true)) / double(flags.size()) * 100;
}

bool LevelAudit::run(std::optional<qint64> limit)
{
    CheckOutput out;
    return run(limit, OwnerData::Seams{}, out);
}

bool LevelAudit::run(std::optional<qint64> limit, const OwnerData::Seams& seams, CheckOutput& out)
{
    if (!OwnerData::acceptsLimit(limit, out))
        return false;
    OwnerData owner(seams);
    try {
        const std::shared_ptr<const Sherpa> sherpa = owner.sherpa();
        const std::optional<QString> vad = owner.vadModel();
        if (!vad) {
            out.line(QStringLiteral("no VAD"));
            return false;
        }
        const QList<DictationRecord> records = owner.records();
        // Counted over all records, not just the ones chosen for measuring.
        const auto failed = std::count_if(records.begin(), records.end(),
                                          [](const DictationRecord& record) { return record.error.has_value(); });
        const QList<DictationRecord> chosen = owner.withRecordings(limit);
        out.line(QStringLiteral("%1 dictations (%2 failed), %3 recordings measured; dBFS, 32 ms windows")
                     .arg(records.size())
                     .arg(failed)
                     .arg(chosen.size()));
        out.line(header);

        QMap<QString, Group> groups;
        Group all;
        for (const DictationRecord& record : chosen) {
            const std::optional<OwnerData::Recording> recording = owner.recording(record);
            // A recording that can't be had gets no row and enters no median.
            if (!recording)
                continue;
            const std::span<const float> samples(recording->samples);
            const std::vector<float> levels = DictationAudit::frameLevels(samples);
            // The quietest tenth of the windows stands for the room and, below, the loudest tenth
            // for the voice. With a floor of -60 and a voice of -25 the gap is 35 dB.
            const float floor = DictationAudit::percentile(levels, 0.1);
            const float p50 = median(levels);
            const float voice = DictationAudit::percentile(levels, 0.9);
            const std::vector<bool> raw3 = speechWindows(samples, 0.3f, *vad, sherpa);
            const std::vector<bool> raw5 = speechWindows(samples, 0.5f, *vad, sherpa);
            // Gained in the same window steps as settledGain(), then judged at 0.3, so this column
            // compares directly with the raw 0.3 one. The level columns stay those of the raw
            // samples.
            const std::vector<float> gained =
                InputGain::run(samples, qsizetype(window), InputGain::Settings::standard);
            const std::vector<bool> gained3 = speechWindows(gained, 0.3f, *vad, sherpa);
            const float heardVoice = vadVoice(levels, raw3);
            const float gain = settledGain(samples);
            const float gap = voice - floor;
            const QString label = inputLabel(record.input);
            const QString when = QDateTime::fromMSecsSinceEpoch(record.created).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
            out.line(when
                     + QString::asprintf(" %5.1f | %5.0f %4.0f %6.0f %9.0f %5.0f | %4.0f | %16.0f%% %3.0f%% | %9.0f%% | "
                                         "%7.1f | ",
                                         recording->seconds(), floor, p50, voice, heardVoice, peakLevel(samples), gap,
                                         pct(raw3), pct(raw5), pct(gained3), gain)
                     + (record.error ? QStringLiteral("failed") : QStringLiteral("yes")) + QStringLiteral(" | ")
                     + label);

            // Creates an empty group for a label seen for the first time; QMap later lists the
            // groups sorted by label.
            Group& group = groups[label];
            group.floors.push_back(floor);
            group.voices.push_back(voice);
            group.vadVoices.push_back(heardVoice);
            group.gaps.push_back(gap);
            group.gains.push_back(gain);
            all.floors.push_back(floor);
            all.voices.push_back(voice);
            all.gaps.push_back(gap);
        }

        // With no measured recording there is nothing to take a median of, and the run still
        // counts as done.
        if (!all.floors.empty()) {
            out.line(QString::asprintf("median: floor %.0f dBFS, voice %.0f dBFS, gap %.0f dB", median(all.floors),
                                       median(all.voices), median(all.gaps)));
            for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
                const Group& g = group.value();
                out.line(QStringLiteral("  ") + group.key()
                         + QString::asprintf(" (%d): floor %.0f, voice %.0f, VAD's voice %.0f dBFS, gap %.0f dB, input "
                                             "gain %.1f dB (medians)",
                                             int(g.floors.size()), median(g.floors), median(g.voices),
                                             median(g.vadVoices), median(g.gaps), median(g.gains)));
            }
        }
        return true;
    } catch (...) {
        // Also reached when a detector can't be made partway through; the rows already printed
        // stay.
        out.failed(std::current_exception());
        return false;
    }
}

} // namespace pemzo
