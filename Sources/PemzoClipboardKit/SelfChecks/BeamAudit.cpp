/*
 * Counts the words found in the same cut pieces of the owner's recordings under each recognizer
 * setting, and prints one row per recording and a total. run() cuts all recordings first, then
 * takes the settings in turn, writing hotword files to a work folder where a setting has a scale
 * and making a recognizer from them. The order of settings() ties it together: columns, header
 * names and totals all follow it. An exception is reported through CheckOutput and gives false.
 */
#include "PemzoClipboardKit/SelfChecks/BeamAudit.h"

#include "PemzoClipboardKit/SelfChecks/DictationAudit.h"
#include "PemzoSyncCore/Graphemes.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"
#include "PemzoVoice/TextRules/ContextCut.h"

#include <QDir>
#include <QStringList>

#include <charconv>
#include <cmath>
#include <iterator>
#include <span>
#include <vector>

namespace pemzo {

namespace {

constexpr size_t block = size_t(VoiceSegmenter::block);

// One recording, cut before any recognizer is made, so that a difference between two columns comes
// from the setting and not from the cutting.
struct Cut {
    QString label;
    QList<VoiceSegmenter::Piece> pieces;
};

// Cut once for every setting, as the old segmenter cut: the detector at
// 0.45, no longest piece, whole blocks only.
QList<VoiceSegmenter::Piece> cut(std::span<const float> samples, const QString& vadModel,
                                 const std::shared_ptr<const Sherpa>& sherpa)
{
    VoiceSegmenter segmenter(std::make_shared<VoiceActivityDetector>(vadModel, sherpa, 0.45f, 0.45f, 0.2f, 12.0f, 120.0f),
                             VoiceSegmenter::Options::legacy());
    // Samples after the last whole block are left out: two and a half blocks give two calls of
    // accept(). Less than one block goes straight to finish().
    for (size_t at = 0; at + block <= samples.size(); at += block)
        segmenter.accept(samples.subspan(at, block));
    segmenter.finish();
    return segmenter.take();
}

QString counts(const QList<int>& values)
{
    // Five places per number and two spaces between them keep the columns of different rows in
    // line, up to 99999.
    QStringList texts;
    for (const int value : values)
        texts.append(QString::asprintf("%5d", value));
    return texts.join(QStringLiteral("  "));
}

} // namespace

const QList<BeamAudit::Setting>& BeamAudit::settings()
{
    // The scale tells three cases apart: none is greedy search, 0 searches beams with the
    // placeholder word, and any other boosts the owner's vocabulary.
    static const QList<Setting> table{
        {QStringLiteral("greedy"), std::nullopt, 4},
        {QStringLiteral("beam, no hotwords"), 0.0f, 4},
        {QStringLiteral("hotwords as used (\u00d70.5, 4 beams)"), 0.5f, 4},
        {QStringLiteral("hotwords \u00d70.5, 1 beam"), 0.5f, 1},
        {QStringLiteral("hotwords \u00d70.5, 2 beams"), 0.5f, 2},
    };
    return table;
}

QString BeamAudit::workName(float scale, int paths)
{
    // The shortest text that reads back as this float, not as its double.
    char digits[32];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), scale);
    QString number = QString::fromLatin1(digits, written.ptr - digits);
    // 0.0f is written as "0" and becomes "0.0", while 0.5f already has its point. Exponent forms
    // and infinity stay as they are.
    if (std::isfinite(scale) && !number.contains(u'.') && !number.contains(u'e'))
        number += QStringLiteral(".0");
    return number + u'-' + QString::number(paths);
}

bool BeamAudit::run()
{
    CheckOutput out;
    return run(Seams{}, out);
}

bool BeamAudit::run(const Seams& seams, CheckOutput& out)
{
    OwnerData owner(seams.owner);
    try {
        // This has to come first: vadModel() and model() are dereferenced below without another
        // check.
        if (owner.missing())
            return false;
        const std::shared_ptr<const Sherpa> sherpa = owner.sherpa();
        const QString vad = *owner.vadModel();
        const QDir model(*owner.model()->activeDir);
        const WorkFolder work(QStringLiteral("pemzo-beam-"));
        const QList<VocabEntry> vocabulary = owner.vocabulary();
        const QList<VocabEntry> placeholder{VocabEntry{placeholderWord, {}, true}};

        QList<Cut> recordings;
        for (const DictationRecord& record : owner.withRecordings(std::nullopt)) {
            if (const std::optional<OwnerData::Recording> recording = owner.recording(record))
                recordings.append({Graphemes::prefix(record.id, 8), cut(recording->samples, vad, sherpa)});
        }

        const auto config = [&](const Setting& setting) {
            OfflineRecognizer::Config config(model.filePath(QString::fromLatin1(VoiceEngine::encoderFile)),
                                             model.filePath(QString::fromLatin1(VoiceEngine::decoderFile)),
                                             model.filePath(QString::fromLatin1(VoiceEngine::joinerFile)),
                                             model.filePath(QString::fromLatin1(VoiceEngine::tokensFile)));
            config.threads = OwnerData::threads;
            config.maxActivePaths = setting.paths;
            if (setting.hotwordScale) {
                const float scale = *setting.hotwordScale;
                // Scale and paths are both in the name, so the three settings at 0.5 write to
                // 0.5-4, 0.5-1 and 0.5-2 and don't overwrite each other's files.
                const QString folder = work.filePath(workName(scale, setting.paths));
                QDir().mkpath(folder);
                const auto [hotwords, bpe] =
                    VoiceEngine::hotwordFiles(model.path(), scale == 0 ? placeholder : vocabulary, scale, folder);
                config.hotwordsFile = hotwords;
                config.bpeVocab = bpe;
            }
            return config;
        };

        // counts[recording][setting]
        QList<QList<int>> table(recordings.size());
        for (const Setting& setting : settings()) {
            const OfflineRecognizer::Config made = config(setting);
            if (seams.recognizer)
                seams.recognizer(setting, made);
            // Lives for one pass of the loop, so the recognizers of two settings are not held at
            // the same time.
            const OfflineRecognizer recognizer(made, sherpa);
            for (qsizetype i = 0; i < recordings.size(); ++i) {
                int words = 0;
                for (const VoiceSegmenter::Piece& piece : std::as_const(recordings[i].pieces)) {
                    const Recognition recognition = recognizer.decode(piece.samples);
                    words += int(DictationAudit::words(
                                     ContextCut::after(recognition.tokens, recognition.timestamps, piece.keepFrom))
                                     .size());
                }
                table[i].append(words);
            }
        }

        QStringList names;
        for (const Setting& setting : settings())
            names.append(setting.name);
        out.line(QStringLiteral("words per recording (%1 hotwords): ").arg(vocabulary.size())
                 + names.join(QStringLiteral(" | ")));
        QList<int> totals(settings().size(), 0);
        for (qsizetype i = 0; i < recordings.size(); ++i) {
            out.line(recordings[i].label + QStringLiteral("  ") + counts(table[i]));
            for (qsizetype s = 0; s < totals.size(); ++s)
                totals[s] += table[i][s];
        }
        // The label is ten characters wide, like an eight-character record id and the two spaces
        // after it, which puts the totals under their columns.
        out.line(QStringLiteral("total     ") + counts(totals));
        return true;
    } catch (...) {
        out.failed(std::current_exception());
        return false;
    }
}

} // namespace pemzo
