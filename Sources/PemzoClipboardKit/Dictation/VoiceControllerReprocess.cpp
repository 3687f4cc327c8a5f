// Processing a stored dictation again, hearing a short recording exactly as
// said, and switching between the user's trained voice model and the stock one.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Polish/Polisher.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/PoolTask.h"
#include "PemzoVoice/DictationHistory/DictationAudio.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "PemzoVoice/Transcription/OfflineTranscriber.h"
#include "PemzoVoice/VoiceLog.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QScopeGuard>

#include <QCoroFuture>

namespace pemzo {

namespace {

const QString reduceNoiseKey = QStringLiteral("dictation.reduceNoise");

// The detector that hears a word plainly: stricter than dictation's.
constexpr float plainThreshold = 0.45f;
// These go to the detector's constructor by position in hearPlainly. All are floats, so a swapped
// pair would still compile.
constexpr float plainMinSilence = 0.45f;
constexpr float plainMinSpeech = 0.2f;
constexpr float plainMaxSpeech = 12;
constexpr float plainBufferSeconds = 120;

// Tells the host its engine is idle when the scope ends, on every path,
// while the controller lives.
auto idleOnExit(const QPointer<VoiceController>& self)
{
    // The caller must keep the returned guard in a named variable; a discarded one would report
    // idle at once.
    return qScopeGuard([self] {
        if (self)
            self->host().idle();
    });
}

} // namespace

// Turns the callback of the load queue into something a coroutine can await. A failed load isn't
// thrown: the engine comes back null, with the error beside it if there is one, so callers must
// check the engine first.
QCoro::Task<std::pair<VoiceEngineHost::Engine, std::exception_ptr>>
VoiceController::loadEngine(VoiceEngineHost::Request request)
{
    using Answer = std::pair<VoiceEngineHost::Engine, std::exception_ptr>;
    // A library that fails its first load is the engine problem from now on.
    (void)speechLibraryReady();
    // Shared because the callback has to be copyable and a QPromise can only be moved.
    auto promise = std::make_shared<QPromise<Answer>>();
    promise->start();
    QFuture<Answer> future = promise->future();
    // Answered once, on the load queue.
    m_loadEngine(std::move(request), [promise](VoiceEngineHost::Engine engine, std::exception_ptr error) {
        promise->addResult(Answer(std::move(engine), std::move(error)));
        promise->finish();
    });
    const Answer answer = co_await future;
    co_return answer;
}

// Returns a message for the user on failure. No value means it worked, or that the controller went
// away meanwhile. The stored dictation is written only in steps 11 and 12, so a failure before
// them leaves it as it was. The parameters are taken by value because the coroutine outlives the
// caller's arguments.
QCoro::Task<std::optional<QString>> VoiceController::reprocess(QString id, ModelChoice choice, bool polish,
                                                               std::optional<QString> modeID)
{
    const QPointer<VoiceController> self(this);
    // 1.
    const std::optional<DictationRecord> found = m_history->record(id);
    // A dictation whose recording was never saved has nothing to process again.
    if (!found || !found->audio)
        co_return noRecording;
    const DictationRecord record = *found;
    // 2.
    const auto triple = directory(choice);
    // The directory to load from, whether it is the user's trained model, and the label that is
    // stored and shown.
    if (!triple)
        co_return modelNotHere;
    const QString dir = std::get<0>(*triple);
    const bool personal = std::get<1>(*triple);
    const QString label = std::get<2>(*triple);
    // 3.
    DictationHistory* history = m_history.get();
    const QString file = *record.audio;
    // Every task is named before it is awaited: GCC 12 may destroy a
    // temporary of a co_await expression twice.
    QCoro::Task<std::optional<QList<float>>> reading =
        onPool<std::optional<QList<float>>>([history, file]() -> std::optional<QList<float>> {
            // Reading and decoding happen on the pool, away from the interface. Missing bytes and
            // a failed decode both end as the unreadable recording below.
            const std::optional<QByteArray> bytes = history->audioData(file);
            if (!bytes)
                return std::nullopt;
            return DictationAudio::decode(*bytes);
        });
    const std::optional<QList<float>> samples = co_await std::move(reading);
    // The controller can be destroyed during any await. This check follows each one, before a
    // member is touched again.
    if (!self)
        co_return std::nullopt;
    if (!samples)
        co_return unreadableRecording;
    // 4.
    QCoro::Task<std::pair<VoiceEngineHost::Engine, std::exception_ptr>> loading =
        loadEngine(VoiceEngineHost::Request{dir, m_words, personal});
    const auto loaded = co_await std::move(loading);
    if (!self)
        co_return std::nullopt;
    const VoiceEngineHost::Engine engine = loaded.first;
    if (!engine) {
        // An error without a description falls back to the general message, so the user doesn't
        // get an empty one.
        const QString reason = VoiceEngineHost::describe(loaded.second);
        co_return reason.isEmpty() ? unloadableModel : reason;
    }
    QString raw;
    {
        // The block ends before the polish, so the engine counts as idle while the polisher works.
        // The early returns inside the block release it too.
        const auto idle = idleOnExit(self);
        // 5.
        std::shared_ptr<VoiceActivityDetector> vad;
        // No detector model and a detector that fails to build are treated alike: vad stays null
        // and the check below answers for both.
        if (const std::optional<QString> vadModel = VoiceEngineHost::vadModel()) {
            try {
                vad = NoiseReduction::vad(*vadModel, Sherpa::shared());
            } catch (...) {
            }
        }
        if (!vad)
            co_return engineMissing;
        // 6.
        const bool gain = m_defaults.boolValue(reduceNoiseKey);
        std::optional<OfflineTranscriber::Result> result;
        try {
            QCoro::Task<OfflineTranscriber::Result> transcribing =
                onPool<OfflineTranscriber::Result>([engine, vad, samples, gain] {
                    // The job holds its own copies of the engine, the detector and the samples, so
                    // the span stays valid even if the controller goes away.
                    return OfflineTranscriber::transcribe(*engine, vad, std::span<const float>(*samples), true,
                                                          QString(), VoiceSegmenter::Options::standard(), gain,
                                                          nullptr);
                });
            result = co_await std::move(transcribing);
        } catch (...) {
        }
        if (!self)
            co_return std::nullopt;
        // Empty only when the transcription threw. One that ran but heard nothing gets this far
        // with an empty text, and step 11 deals with it.
        if (!result)
            co_return notProcessed;
        // 7.
        raw = result->text;
    }
    // 8. A mode that is found decides alone whether there is a polish.
    std::optional<DictationMode> given = modeID ? m_modes->mode(*modeID) : std::nullopt;
    // Three cases: a mode that is found wins, even with polish false; otherwise polish takes the
    // user's smart mode, or the built-in one if that isn't stored; otherwise plain. An id that is
    // no longer known, with polish true, therefore ends at smart.
    DictationMode mode;
    if (given)
        mode = *given;
    else if (polish)
        mode = m_modes->mode(DictationMode::smart().id).value_or(DictationMode::smart());
    else
        mode = DictationMode::plain();
    // 9.
    QString text = raw;
    std::optional<QString> by;
    QString modeLabel = mode.name;
    // 10.
    if (mode.kind != DictationMode::Kind::plain && !raw.isEmpty() && polisher) {
        // The context comes from the record, so the polish fits the app the words were spoken into
        // and not the one in front now.
        TextTarget::Context context;
        context.app = record.appName.value_or(QString());
        context.bundleID = record.app;
        // An own reference keeps the polisher alive through the await, even if the member is
        // replaced meanwhile.
        const std::shared_ptr<Polisher> polishing = polisher;
        QCoro::Task<Polisher::Outcome> polishingRun =
            polishing->run(raw, mode, context, {}, Polisher::Waits::dictation(), false);
        const Polisher::Outcome outcome = co_await std::move(polishingRun);
        if (!self)
            co_return std::nullopt;
        // A polished text replaces the raw one. With only a note the raw text stays and the label
        // says why: mode "Smart" and note "offline" give "Smart (offline, as heard)". With
        // neither, text and label stay as they are.
        if (outcome.text) {
            text = *outcome.text;
            by = outcome.by;
        } else if (outcome.note) {
            modeLabel = mode.name + QStringLiteral(" (") + *outcome.note + QStringLiteral(", as heard)");
        }
    }
    // 11.
    if (raw.isEmpty()) {
        const QString error = QStringLiteral("Nothing came out of it with ") + label + QStringLiteral(".");
        // An earlier text is worth more than an empty result, so it stays. The error is stored
        // only on a dictation that has no text to lose.
        m_history->update(id, [&error](DictationRecord& stored) {
            if (stored.text.isEmpty())
                stored.error = error;
        });
        onHistoryChange();
        co_return nothingCameOut;
    }
    // 12.
    m_history->update(id, [&](DictationRecord& stored) {
        // Only these fields change. The recording stays in the record, so the dictation can be
        // processed again with another model.
        stored.text = text;
        stored.heard = raw == text ? std::nullopt : std::optional<QString>(raw);
        stored.model = label;
        stored.mode = modeLabel;
        stored.polishedBy = by;
        // Clears what step 11 may have stored in an earlier attempt.
        stored.error = std::nullopt;
    });
    onHistoryChange();
    co_return std::nullopt;
}

// Hears samples without the user's words, a polish or a history entry, and returns one text per
// segment. Unlike reprocess it reports failures by throwing, so the caller must be ready to catch.
QCoro::Task<QStringList> VoiceController::hearPlainly(QList<float> samples)
{
    const QPointer<VoiceController> self(this);
    // 1.
    const auto triple = directory(ModelChoice::current());
    if (!triple)
        throw AudioFileReader::Problem::unreadable(QStringLiteral("your voice model isn't on this computer yet"));
    const QString dir = std::get<0>(*triple);
    const bool personal = std::get<1>(*triple);
    // 2. Without the user's words: exactly what the model hears.
    QCoro::Task<std::pair<VoiceEngineHost::Engine, std::exception_ptr>> loading =
        loadEngine(VoiceEngineHost::Request{dir, {}, personal});
    const auto loaded = co_await std::move(loading);
    // The load's own error is passed on if there is one; a null engine without an error gets the
    // general text.
    if (!loaded.first) {
        if (loaded.second)
            std::rethrow_exception(loaded.second);
        throw AudioFileReader::Problem::unreadable(QStringLiteral("the speech engine is missing"));
    }
    const VoiceEngineHost::Engine engine = loaded.first;
    // A controller that is gone isn't an error here: the caller gets an empty list.
    if (!self)
        co_return QStringList();
    // Lives to the end of the coroutine, so the engine is reported idle after the transcription
    // and also when a step below throws.
    const auto idle = idleOnExit(self);
    // 3.
    const std::optional<QString> vadModel = VoiceEngineHost::vadModel();
    if (!vadModel)
        throw AudioFileReader::Problem::unreadable(QStringLiteral("the speech engine is missing"));
    // 4.
    auto vad = std::make_shared<VoiceActivityDetector>(*vadModel, Sherpa::shared(), plainThreshold, plainMinSilence,
                                                       plainMinSpeech, plainMaxSpeech, plainBufferSeconds);
    // 5.
    QCoro::Task<OfflineTranscriber::Result> transcribing =
        onPool<OfflineTranscriber::Result>([engine, vad, samples = std::move(samples)] {
            // The samples were moved into the job, which keeps them alive for the span. An
            // exception from here reaches the caller through the await.
            return OfflineTranscriber::transcribe(*engine, vad, std::span<const float>(samples), false, QString(),
                                                  VoiceSegmenter::Options::standard(), false, nullptr);
        });
    const OfflineTranscriber::Result result = co_await std::move(transcribing);
    // 6.
    QStringList texts;
    // The order of the segments is kept. A recording without any gives an empty list, as a
    // vanished controller does.
    for (const OfflineTranscriber::Segment& segment : result.segments)
        texts.append(segment.text);
    co_return texts;
}

// The order matters: the choice is stored first, then the old engine is released, so the later
// preload finds the new choice and no engine over the old model.
void VoiceController::setUseOriginal(bool useOriginal)
{
    // 1.
    m_updater->setUseOriginal(useOriginal);
    // 2. The engine over the previous model goes now, even for the same choice.
    m_host->release();
    // 3.
    const QPointer<VoiceController> self(this);
    // The new model is loaded after a delay rather than within the call, and not at all if the
    // controller is gone by then.
    m_useOriginalWork = m_scheduler.after(useOriginalPreloadDelay, [self] {
        if (self)
            self->preload();
    });
}

} // namespace pemzo
