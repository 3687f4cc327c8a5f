/*
 * Dictates once with a model that can't be loaded, then checks that nothing is typed, that the
 * take is kept with an error and nearly all of its recording, and that processing it again brings
 * the text back. The broken model is an override set for that one take, so the second attempt uses
 * the real one. The engine is released at the end.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoVoice/DictationHistory/DictationAudio.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QDir>
#include <QFile>

#include <cstdlib>

namespace pemzo {

namespace {

const QString tokens = QStringLiteral("tokens.txt");
// Samples per second, used only to print lengths: 48000 samples show as 3.0 s.
constexpr double sampleRate = 16000;
// Less than a second of the recording may be missing.
constexpr qsizetype mostMissing = 15999;
constexpr double reprocessLimit = 30;

// A model folder whose three networks are garbage, beside the real tokens
// (when there is a model in use to copy them from). Every step ignores errors.
QString makeBrokenModel(DictationCheck::Run& run)
{
    const QString folder = run.tempPath(QStringLiteral("broken-model"));
    QDir().mkpath(folder);
    const QDir dir(folder);
    for (const QString& name : {QStringLiteral("encoder.int8.onnx"), QStringLiteral("decoder.int8.onnx"),
                                QStringLiteral("joiner.int8.onnx")}) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::WriteOnly))
            file.write("not a model");
    }
    // With no model in use the folder is its own source, so the copy fails and the folder is left
    // without tokens.
    const QString from = run.controller().model().activeDir.value_or(folder);
    QFile::copy(QDir(from).filePath(tokens), dir.filePath(tokens));
    return folder;
}

// Folds no record, a record without audio and unreadable audio into one empty result, so the
// caller has a single case to test.
std::optional<QList<float>> keptRecording(DictationHistory& history, const std::optional<DictationRecord>& record)
{
    if (!record || !record->audio)
        return std::nullopt;
    const std::optional<QByteArray> bytes = history.audioData(*record->audio);
    return bytes ? DictationAudio::decode(*bytes) : std::nullopt;
}

} // namespace

void DictationCheck::brokenModel(Run& run)
{
    VoiceController& controller = run.controller();
    DictationHistory& history = controller.history();

    controller.setModelOverride(makeBrokenModel(run));
    const qsizetype before = history.records().size();
    const Run::Said said = run.holdAndSay(run.samples(), Run::ordinaryTail);
    // Cleared before anything is processed again, because the step below asks for the current
    // model.
    controller.setModelOverride(std::nullopt);

    run.expect(said.text.isEmpty(), QStringLiteral("with a broken model nothing is inserted"));
    const QList<DictationRecord> records = history.records();
    const std::optional<DictationRecord> newest =
        records.isEmpty() ? std::nullopt : std::optional<DictationRecord>(records.first());
    // The count is tested first: one more than before means the list isn't empty, so newest can be
    // read.
    run.expect(records.size() == before + 1 && newest->error
                   && newest->error->contains(QStringLiteral("couldn't be loaded")),
               QStringLiteral("the failed dictation is kept, with a clear error"));

    // The recording is saved in the background.
    std::optional<DictationRecord> kept = newest;
    // Each look replaces the copy, so after the wait it holds the latest state, with audio or not.
    if (kept) {
        run.waitUntil(10, [&] {
            kept = history.record(newest->id);
            return kept && kept->audio;
        });
    }
    const std::optional<QList<float>> recording = keptRecording(history, kept);
    if (!recording) {
        run.expect(false, QStringLiteral("its recording is kept"));
    } else {
        // Both sizes are signed, so the difference can go either way without wrapping. Of 64000
        // samples, 48001 coming back passes and 48000 fails.
        run.expect(std::abs(recording->size() - qsizetype(run.samples().size())) <= mostMissing,
                   QString::asprintf("its whole recording is kept (%.1f s of %.1f s)",
                                     double(recording->size()) / sampleRate, run.speechLength()));
        // The outer optional is empty when no answer came within the limit; the inner one holds
        // the error, if any. Success is therefore an outer value with nothing inside.
        const std::optional<std::optional<QString>> error = RunLoop::within(
            reprocessLimit, controller.reprocess(kept->id, VoiceController::ModelChoice::current(), false, std::nullopt));
        const std::optional<DictationRecord> again = history.record(kept->id);
        run.expect(error && !*error && again && !again->error && !again->text.isEmpty(),
                   QStringLiteral("Process again with the real model brings it back: ")
                       + (again ? again->text : QStringLiteral("nothing")));
        if (run.expected() && again)
            run.expect(words(again->text) == words(*run.expected()), QStringLiteral("word for word"));
    }

    controller.host().release();
    run.spin(1);
}

} // namespace pemzo
