/*
 * Runs a file transcription over engine functions passed in and returns the result with the
 * model's label and the decoder count. loadNoting and the step callback record what they learn in
 * one shared Used, which runEngine reads after the transcription has finished. A failure on that
 * path goes through readable(), which rewords FFmpeg's errors and hands on the rest as they are.
 */
#include "PemzoClipboardKit/Transcription/TranscriptionRunner.h"

#include "PemzoVoice/Transcription/AudioFileReader.h"

#include <QCoreApplication>

#include <memory>

namespace pemzo {

namespace {

const QString engineMissing = QStringLiteral("the speech engine is missing");
const QString notMedia = QStringLiteral("it isn't audio or video this computer can open");

// What a run learns on the way; written on the main thread only.
struct Used {
    QString model;
    int workers = 1;
};

// FFmpeg's text as a reason inside "The file couldn't be read (…).": no
// stop at its end, a lower-case start unless it opens with capitals.
QString reason(QString text)
{
    // "Invalid data found. ." becomes "invalid data found", while "I/O error" keeps its capital
    // because its second character is not a lower-case letter.
    text = text.trimmed();
    // Trimmed again after each stop, so that dots and spaces alone leave nothing.
    while (text.endsWith(QLatin1Char('.')))
        text = text.chopped(1).trimmed();
    if (text.size() == 1 || (text.size() > 1 && text.at(1).isLower()))
        text[0] = text.at(0).toLower();
    return text.isEmpty() ? notMedia : text;
}

// The parameters are taken by value so that the coroutine's frame owns them across the co_await.
// If load is itself a lambda coroutine with captures, they live in this copy until loading ends.
QCoro::Task<FileTranscriber::Engine> loadNoting(TranscriptionRunner::Load load, std::shared_ptr<Used> used,
                                                std::function<void(const QString&)> model)
{
    QCoro::Task<std::pair<FileTranscriber::Engine, QString>> loading = load();
    const std::pair<FileTranscriber::Engine, QString> loaded = co_await std::move(loading);
    used->model = loaded.second;
    if (model)
        model(loaded.second);
    co_return loaded.first;
}

QCoro::Task<TranscriptionRunner::Output> runEngine(QUrl url, TranscriptionRunner::Events events,
                                                   TranscriptionRunner::Load load, std::function<void()> release,
                                                   std::optional<TranscriptionRunner::Extra> extra,
                                                   std::function<int()> workers)
{
    const auto used = std::make_shared<Used>();
    FileTranscriber::Engines engines;
    engines.load = [load, used, model = events.model] { return loadNoting(load, used, model); };
    // The hold ends on a turn of its own, so the run returns without waiting for it.
    engines.release = [release] {
        QMetaObject::invokeMethod(QCoreApplication::instance(), release, Qt::QueuedConnection);
    };
    engines.extra = std::move(extra);
    const int wanted = workers();
    // Output reports the decoders named by the last transcribing step, not the number asked for:
    // with 4 wanted and a step saying 2, it says 2. Without such a step it stays 1.
    const auto step = [used, report = events.step](const FileTranscriber::Step& step) {
        if (step.kind == FileTranscriber::Step::Kind::transcribing)
            used->workers = step.workers;
        if (report)
            report(step);
    };
    try {
        QCoro::Task<OfflineTranscriber::Result> transcribing = FileTranscriber::transcribe(
            url, wanted, std::move(engines), true, step, events.progress, events.cancelled);
        OfflineTranscriber::Result result = co_await std::move(transcribing);
        co_return TranscriptionRunner::Output{std::move(result), used->model, used->workers};
    } catch (...) {
        std::rethrow_exception(TranscriptionRunner::readable(std::current_exception()));
    }
}

QCoro::Task<TranscriptionRunner::Output> failMissing(QUrl, TranscriptionRunner::Events)
{
    throw AudioFileReader::Problem::unreadable(engineMissing);
    // Never reached, but it makes this function a coroutine, so the exception is kept in the task
    // and comes out at the caller's co_await instead of at the call.
    co_return TranscriptionRunner::Output{};
}

} // namespace

TranscriptionRunner TranscriptionRunner::engine(Load load, std::function<void()> release, std::optional<Extra> extra,
                                                std::function<int()> workers)
{
    // The lambda is no coroutine: it copies its captures into runEngine's parameters, so a run
    // doesn't depend on this object staying alive, and one runner can start several runs.
    return TranscriptionRunner{[load, release, extra, workers](QUrl url, Events events) {
        return runEngine(std::move(url), std::move(events), load, release, extra, workers);
    }};
}

TranscriptionRunner TranscriptionRunner::unavailable()
{
    return TranscriptionRunner{failMissing};
}

std::exception_ptr TranscriptionRunner::readable(std::exception_ptr error)
{
    // Rethrowing is how the type behind the pointer is found, so error must not be null. Other
    // errors return as the same pointer, which lets callers still catch a cancel by its type.
    try {
        std::rethrow_exception(error);
    } catch (const FFmpegError& failure) {
        return std::make_exception_ptr(AudioFileReader::Problem::unreadable(reason(failure.text)));
    } catch (...) {
        return error;
    }
}

} // namespace pemzo
