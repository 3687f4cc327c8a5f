// The controller's side of file transcription: the jobs and the batch's
// runner over the dictation controller's speech engine, the polish of a
// transcript, and the files the desktop hands over.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Polish/AIPolisher.h"
#include "PemzoClipboardKit/Transcription/TranscriptionJob.h"
#include "PemzoClipboardKit/Transcription/TranscriptionRunner.h"
#include "PemzoClipboardKit/Transcription/TranscriptionWorkers.h"
#include "PemzoClipboardKit/TranscriptionWindow/TranscriptionWindows.h"
#include "PemzoSyncCore/AI/DictationMode.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QPointer>

namespace pemzo {

namespace {

// The four engine functions a transcription runs on, each holding the
// controller weakly; the extra engines are the ones of the model now in use.
struct EngineFunctions {
    TranscriptionRunner::Load load;
    std::function<void()> release;
    std::optional<TranscriptionRunner::Extra> extra;
    std::function<int()> workers;
};

} // namespace

void AppController::wireTranscription()
{
    QPointer<AppController> weak(this);
    const auto engineFunctions = [weak]() {
        EngineFunctions functions;
        functions.load = [weak]() -> QCoro::Task<std::pair<FileTranscriber::Engine, QString>> {
            if (!weak)
                throw OfflineTranscriber::Cancelled{};
            QCoro::Task<std::pair<VoiceEngineHost::Engine, QString>> loading = weak->m_voice->loadHeldEngine();
            co_return co_await std::move(loading);
        };
        functions.release = [weak] {
            if (weak)
                weak->m_voice->host().unhold();
        };
        if (weak)
            functions.extra = weak->m_voice->extraFileEngine();
        functions.workers = [weak] { return weak ? TranscriptionWorkers::current(weak->m_defaults) : 1; };
        return functions;
    };

    m_transcription->makeJob = [weak, engineFunctions](const QUrl& url) {
        if (!weak)
            return std::unique_ptr<TranscriptionJob>();
        auto job = std::make_unique<TranscriptionJob>(url, weak->m_defaults, *weak->m_pasteboard, weak->m_clock);
        EngineFunctions functions = engineFunctions();
        job->loadEngine = std::move(functions.load);
        job->releaseEngine = std::move(functions.release);
        job->extraEngine = std::move(functions.extra);
        job->workerCount = std::move(functions.workers);
        // Only while the smart mode has an engine to polish with now.
        if (!weak->m_polisher->engines(DictationMode::smart()).isEmpty()) {
            job->polish = [weak](QString text) -> QCoro::Task<std::optional<QString>> {
                if (!weak)
                    co_return std::nullopt;
                const std::shared_ptr<AIPolisher> polisher = weak->m_polisher;
                QCoro::Task<std::optional<QString>> polishing = polisher->chunk(std::move(text));
                co_return co_await std::move(polishing);
            };
        }
        return job;
    };
    m_transcription->makeRunner = [weak, engineFunctions]() -> std::optional<TranscriptionRunner> {
        if (!weak)
            return std::nullopt;
        EngineFunctions functions = engineFunctions();
        return TranscriptionRunner::engine(std::move(functions.load), std::move(functions.release),
                                           std::move(functions.extra), std::move(functions.workers));
    };
}

void AppController::applicationOpen(const QList<QUrl>& urls)
{
    m_transcription->open(urls);
}

} // namespace pemzo
