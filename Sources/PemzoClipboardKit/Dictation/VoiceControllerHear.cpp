// Hearing a short recording exactly as the voice model writes it.

#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent>

#include <QCoroFuture>

#include <span>

namespace pemzo {

namespace {

// Stricter than dictation's detector: a word said three times has clear pauses.
constexpr float plainThreshold = 0.45f;
constexpr float plainMinSilence = 0.45f;
constexpr float plainMinSpeech = 0.2f;
constexpr float plainMaxSpeech = 12;
constexpr float plainBuffer = 120;

} // namespace

// Returns one string for each segment the model hears. The load and the transcription are both
// awaited, so the calling thread stays free, and the controller may be gone by the time either
// ends; self is tested before it is used again. A missing model or engine is reported by throwing.
QCoro::Task<QStringList> VoiceController::hearPlainly(QList<float> samples)
{
    const QPointer<VoiceController> self(this);
    // 1.
    const auto current = directory(ModelChoice::current());
    if (!current)
        throw AudioFileReader::Problem::unreadable(QStringLiteral("your voice model isn't on this computer yet"));
    const auto [dir, personal, label] = *current;
    // 2. No vocabulary: it shows how the model itself hears.
    using Answer = std::pair<VoiceEngineHost::Engine, std::exception_ptr>;
    // A QPromise can be moved but not copied, so it is shared with the callback, which may answer
    // while this coroutine is suspended.
    auto promise = std::make_shared<QPromise<Answer>>();
    promise->start();
    QFuture<Answer> loaded = promise->future();
    m_loadEngine(VoiceEngineHost::Request{dir, {}, personal},
                 [promise](VoiceEngineHost::Engine engine, std::exception_ptr error) {
                     // Engine and error travel together as an ordinary result, so the await itself
                     // doesn't throw and the check after it decides.
                     promise->addResult(Answer(std::move(engine), std::move(error)));
                     promise->finish();
                 });
    const Answer answer = co_await loaded;
    // If the load gave neither an engine nor an error, a problem is made up here, because
    // rethrowing a null exception pointer is undefined.
    if (!answer.first)
        std::rethrow_exception(answer.second ? answer.second
                                             : std::make_exception_ptr(AudioFileReader::Problem::unreadable(
                                                   QStringLiteral("the speech engine is missing"))));

    // From here on the host is told the engine is idle on every path.
    QStringList texts;
    // A failure is stored, not let out, so that the host hears idle() first; it is thrown again at
    // the end.
    std::exception_ptr failure;
    try {
        // 3.
        const std::optional<QString> model = VoiceEngineHost::vadModel();
        if (!model)
            throw AudioFileReader::Problem::unreadable(QStringLiteral("the speech engine is missing"));
        // 4.
        auto vad = std::make_shared<VoiceActivityDetector>(*model, Sherpa::shared(), plainThreshold, plainMinSilence,
                                                           plainMinSpeech, plainMaxSpeech, plainBuffer);
        // 5.
        const VoiceEngineHost::Engine engine = answer.first;
        // The worker holds its own engine, detector and samples, so they last until it is done.
        // The span points into its copy of the list, which shares the data without duplicating it.
        QFuture<OfflineTranscriber::Result> work = QtConcurrent::run([engine, vad, samples] {
            return OfflineTranscriber::transcribe(*engine, vad, std::span<const float>(samples.constData(), samples.size()),
                                                  false, QString(), VoiceSegmenter::Options::standard(), false,
                                                  nullptr);
        });
        const OfflineTranscriber::Result result = co_await work;
        for (const OfflineTranscriber::Segment& segment : result.segments)
            texts.append(segment.text);
    } catch (...) {
        failure = std::current_exception();
    }
    // 6.
    if (self)
        self->m_host->idle();
    if (failure)
        std::rethrow_exception(failure);
    co_return texts;
}

} // namespace pemzo
