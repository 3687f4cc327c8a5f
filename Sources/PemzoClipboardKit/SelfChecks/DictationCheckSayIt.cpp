/*
 * Has the synthesiser speak a name three times into a WAV file in the run's temporary folder,
 * reads the samples back and hands them to the controller as plain audio, without the simulated
 * microphone or keyboard. A missing synthesiser or an unreadable file ends the check with a detail
 * line and counts as no failure. After that, the number of texts heard decides the result; the
 * texts themselves are printed but not compared.
 */
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheckRun.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoPlatform/Audio/SpeechSynthesiser.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/SelfChecks/VoiceCheck.h"

namespace pemzo {

namespace {

// The name three times, 600 ms of silence between.
const QString spoken = QStringLiteral("Pemzo. [[slnc 600]] Pemzo. [[slnc 600]] Pemzo.");
const QString fileName = QStringLiteral("say-it.wav");
constexpr double hearingLimit = 30;

void skipped(DictationCheck::Run& run, const QString& reason)
{
    run.detail(QStringLiteral("Say it skipped: ") + reason);
}

} // namespace

void DictationCheck::sayIt(Run& run)
{
    run.settings().set(QStringLiteral("dictation.after"), QStringLiteral("pasteAndRestore"));

    const QString path = run.tempPath(fileName);
    if (!run.speech().speak(spoken, path)) {
        skipped(run, QStringLiteral("the speech synthesiser is missing or failed"));
        return;
    }
    std::vector<float> samples;
    try {
        samples = WAV::read(path);
    } catch (const WAV::Unsupported& problem) {
        skipped(run, fileName + QStringLiteral(" can't be read: ") + problem.errorDescription.value_or(QString()));
        return;
    } catch (const FileError& problem) {
        skipped(run, fileName + QStringLiteral(" can't be read: ") + problem.description());
        return;
    }

    // Not heard in time, or a failure to hear it, is nothing heard.
    QStringList heard;
    try {
        if (std::optional<QStringList> texts = RunLoop::within(
                hearingLimit, run.controller().hearPlainly(QList<float>(samples.begin(), samples.end()))))
            heard = std::move(*texts);
    } catch (...) {
    }
    // The quotes show where one utterance ends and the next begins once the texts are joined by
    // commas.
    QStringList quoted;
    for (const QString& text : heard)
        quoted.append(u'\u201c' + text + u'\u201d');
    run.detail(QStringLiteral("Say it \u201cPemzo\u201d: the model heard ") + quoted.join(QStringLiteral(", ")));
    // Two names run together give 2 and fail, and so does the empty list left by a timeout; a
    // misspelt name still counts.
    run.expect(heard.size() == 3, QStringLiteral("Say it: three utterances, each decoded on its own"));
}

} // namespace pemzo
