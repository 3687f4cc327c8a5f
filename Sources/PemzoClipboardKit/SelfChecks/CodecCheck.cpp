/*
 * Measures how many recognized words change when the owner's recordings go through AAC, and lists
 * the kept dictations. For each recording, one transcript of the kept samples is the reference; a
 * dithered copy and an encoded and decoded copy per bit rate are then transcribed with the same
 * engine and options, so both sides of a comparison differ in their samples. The dither column
 * shows how far the recognizer moves with no codec at all, as a yardstick for the AAC columns.
 * Rows print as recordings are done, while running sums feed the closing lines.
 */
#include "PemzoClipboardKit/SelfChecks/CodecCheck.h"

#include "PemzoClipboardKit/SelfChecks/DictationAudit.h"
#include "PemzoSyncCore/Graphemes.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <random>
#include <span>

namespace pemzo {

namespace {

const QString separator = QStringLiteral(" \u00b7 ");

int kilobytes(qsizetype bytes)
{
    return int(bytes / 1024);
}

// Counts both directions, so a replaced word counts twice: "a b c" against "a x c" misses b one
// way and x the other, which gives 2.
int differing(const QStringList& reference, const QStringList& words)
{
    return int(DictationAudit::missing(reference, words).size() + DictationAudit::missing(words, reference).size());
}

// Bytes per minute of the given seconds, in KB; 0 over no time.
double perMinute(qint64 bytes, double seconds)
{
    // 240,000 bytes over 60 s give 234 KB a minute. The guard covers a rate that failed for every
    // recording, whose seconds stay 0.
    return seconds > 0 ? double(bytes) / 1024 / seconds * 60 : 0;
}

// One bit rate's sums, over the recordings where it worked.
struct RateTotals {
    double seconds = 0;
    // Size of the kept files for just the recordings this rate managed, so that kept over encoded
    // compares the same audio.
    qint64 kept = 0;
    qint64 encoded = 0;
    int differing = 0;
};

} // namespace

bool CodecCheck::run(std::optional<qint64> limit)
{
    CheckOutput out;
    return run(limit, OwnerData::Seams{}, out);
}

bool CodecCheck::run(std::optional<qint64> limit, const OwnerData::Seams& seams, CheckOutput& out)
{
    if (!OwnerData::acceptsLimit(limit, out))
        return false;
    OwnerData owner(seams);
    try {
        // Has to come before the lines below, which dereference vadModel() and model() without a
        // test of their own.
        if (const std::optional<QString> missing = owner.missing()) {
            out.line(*missing);
            return false;
        }
        const std::shared_ptr<const Sherpa> sherpa = owner.sherpa();
        const QString vad = *owner.vadModel();
        // Declared before the engine, which is given its path, so that the engine is destroyed
        // first and the folder after it.
        const WorkFolder work(QStringLiteral("pemzo-codec-"));
        const std::unique_ptr<VoiceEngine> engine = owner.recognizer({}, 1, work.path());
        const QList<DictationRecord> chosen = owner.withRecordings(limit);
        out.line(QStringLiteral("model: %1; %2 recordings; words differing from the kept recording's transcript")
                     .arg(owner.model()->activeLabel())
                     .arg(chosen.size()));
        QStringList columns;
        for (const int rate : bitRates)
            columns.append(QStringLiteral("AAC %1k: KB diff").arg(rate / 1000));
        out.line(QStringLiteral("secs  words | kept KB | dither | ") + columns.join(QStringLiteral(" | ")));

        // Reference, dithered and AAC samples all pass through this one lambda, so an option
        // changed here changes both sides of each comparison alike.
        const auto transcribe = [&](std::span<const float> samples) {
            return DictationAudit::words(OfflineTranscriber::transcribe(*engine, NoiseReduction::vad(vad, sherpa), samples,
                                                                        true, QString(), VoiceSegmenter::Options::standard(),
                                                                        true, nullptr)
                                             .text);
        };
        // Seeded afresh for each run, so the dither counts can differ between two runs over the
        // same recordings.
        std::mt19937 random(std::random_device{}());
        std::uniform_real_distribution<float> noise(-dither, dither);
        double seconds = 0;
        int referenceWords = 0;
        qint64 keptBytes = 0;
        int ditherDiffering = 0;
        std::array<RateTotals, bitRates.size()> rates{};
        for (const DictationRecord& record : chosen) {
            const std::optional<OwnerData::Recording> recording = owner.recording(record);
            // Such a recording gets no row and adds nothing to the sums, though the count printed
            // above includes it.
            if (!recording)
                continue;
            const QStringList reference = transcribe(recording->samples);
            // A copy, since the untouched samples are still needed for the encoder below.
            std::vector<float> dithered = recording->samples;
            for (float& sample : dithered)
                sample += noise(random);
            const int ditherDiff = differing(reference, transcribe(dithered));
            QString row = QString::asprintf("%5.1f %5d | %7d | %6d", recording->seconds(), int(reference.size()),
                                            kilobytes(recording->encoded.size()), ditherDiff);
            const QList<float> samples(recording->samples.cbegin(), recording->samples.cend());
            for (size_t i = 0; i < bitRates.size(); ++i) {
                const std::optional<QByteArray> encoded =
                    owner.codec().encode(samples, DictationAudio::Codec::aac(bitRates[i]));
                // A failed encode and a failed decode both end as an empty value here, so one test
                // handles them, and a rate's sums grow only when the whole round trip worked.
                const std::optional<QList<float>> decoded = encoded ? owner.codec().decode(*encoded) : std::nullopt;
                if (!decoded) {
                    row += QStringLiteral(" | failed");
                    continue;
                }
                const int diff = differing(reference, transcribe(*decoded));
                rates[i].seconds += recording->seconds();
                rates[i].kept += recording->encoded.size();
                rates[i].encoded += encoded->size();
                rates[i].differing += diff;
                row += QString::asprintf(" | %6d %4d", kilobytes(encoded->size()), diff);
            }
            out.line(row);
            seconds += recording->seconds();
            referenceWords += int(reference.size());
            keptBytes += recording->encoded.size();
            ditherDiffering += ditherDiff;
        }
        // Holds both when nothing was chosen and when every chosen recording was skipped.
        if (seconds == 0) {
            out.line(QStringLiteral("no recordings"));
            return false;
        }

        // At least 1, so recordings without any reference words don't divide by zero. With 200
        // reference words, 3 differing ones print as 1.50%.
        const double words = std::max(1, referenceWords);
        out.line(QString::asprintf("total: %.0f s, %d words, kept %.0f KB/min", seconds, referenceWords,
                                   perMinute(keptBytes, seconds)));
        out.line(QString::asprintf("inaudible dither (no codec): %d words differ (%.2f%%), the decoder's own sensitivity",
                                   ditherDiffering, ditherDiffering / words * 100));
        // A rate that failed for some recordings is measured over the others.
        for (size_t i = 0; i < bitRates.size(); ++i) {
            // 480,000 kept bytes against 120,000 encoded ones print as 4.0 times smaller; the
            // floor of 1 keeps the ratio finite for a rate that never worked.
            const RateTotals& rate = rates[i];
            out.line(QString::asprintf("AAC %dk: %.0f KB/min (%.1f", bitRates[i] / 1000, perMinute(rate.encoded, rate.seconds),
                                       double(rate.kept) / double(std::max<qint64>(1, rate.encoded)))
                     + QStringLiteral("\u00d7 smaller), ")
                     + QString::asprintf("%d words differ (%.2f%%)", rate.differing, rate.differing / words * 100));
        }
        return true;
    } catch (...) {
        out.failed(std::current_exception());
        return false;
    }
}

bool DictationList::run(std::optional<qint64> limit)
{
    CheckOutput out;
    return run(limit, OwnerData::Seams{}, out);
}

bool DictationList::run(std::optional<qint64> limit, const OwnerData::Seams& seams, CheckOutput& out)
{
    if (!OwnerData::acceptsLimit(limit, out))
        return false;
    OwnerData owner(seams);
    QList<DictationRecord> records = owner.records();
    out.line(QStringLiteral("%1 dictations").arg(records.size()));
    // Only ever shortens the list: a limit of 10 over 3 records leaves the 3. The count above is
    // printed before the cut, so it gives the full number.
    if (limit && *limit < records.size())
        records.resize(qsizetype(*limit));
    for (const DictationRecord& record : std::as_const(records))
        out.line(line(record));
    return true;
}

QString DictationList::line(const DictationRecord& record)
{
    // These parts are in every line, with "-" and "?" in place of an absent mode or app; the ones
    // below are added only where they apply.
    QString text = QDateTime::fromMSecsSinceEpoch(record.created).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QString::asprintf(" %6.1f s %4d words  ", record.seconds, record.words())
        + record.mode.value_or(QStringLiteral("-")) + separator + record.app.value_or(QStringLiteral("?"));
    if (record.polishedBy)
        text += separator + QStringLiteral("polished");
    if (!record.audio)
        text += separator + QStringLiteral("NO RECORDING");
    if (record.error)
        text += separator + QStringLiteral("error: ") + Graphemes::prefix(*record.error, 60);
    return text;
}

} // namespace pemzo
