/*
 * Runs a dictation as tasks on one serial queue. Frames from the capture or feed() go to accept(),
 * which records them, applies gain and denoising and hands them to the segmenter; drain() decodes
 * the finished pieces into the text. Public calls and timers only enqueue, so the queue guards the
 * state in place of a lock, and results leave through calls posted to the main thread. m_active
 * means recording goes on, m_finished that the closing state has been posted. Between the two, a
 * session that has ended waits for use() or modelFailed() if neither has come.
 */
#include "PemzoVoice/Dictation/DictationSession.h"

#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/ThreadScheduler.h"
#include "PemzoSyncCore/Store/SerialQueue.h"
#include "PemzoVoice/Capture/AudioCapture.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "PemzoVoice/Engine/SpeechDenoiser.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/VoiceLog.h"

#include <QMetaObject>
#include <QMutex>
#include <QObject>

namespace pemzo {

namespace {

const QString noSoundText = QStringLiteral(
    "The microphone gave no sound. Check the input in the sound settings, or pick another microphone.");
const QString noStartText = QStringLiteral("The microphone couldn't start: ");
const QString noDetectorText = QStringLiteral("The speech engine is missing");

} // namespace

// What the capture's listeners and the timers hold instead of the session:
// once closed, they do nothing.
class DictationSession::Gate {
public:
    explicit Gate(DictationSession* session) : m_session(session) {}

    template <typename Work>
    void with(Work&& work)
    {
        // The lock is held while the work runs, so close() waits for it and no work sees the
        // session afterwards. The mutex isn't recursive: work must be short and must not enter the
        // gate again.
        const QMutexLocker locker(&m_lock);
        if (m_session)
            work(*m_session);
    }

    void close()
    {
        const QMutexLocker locker(&m_lock);
        m_session = nullptr;
    }

private:
    QMutex m_lock;
    DictationSession* m_session;
};

DictationSession::DictationSession(std::shared_ptr<VoiceActivityDetector> vad, Dictation dictation,
                                   std::shared_ptr<AudioCapture> capture, bool autoStop,
                                   std::unique_ptr<SpeechDenoiser> denoiser, bool denoiseForModel, bool gain,
                                   const VoiceSegmenter::Options& options, Clock* clock, Scheduler* scheduler)
    : DictationSession(DetectorMaker(), std::move(dictation), std::move(capture), autoStop, std::move(denoiser),
                       denoiseForModel, gain, options, clock, scheduler)
{
    // The delegated constructor got an empty maker. With the segmenter set here, makeSegmenter()
    // returns before it would ask for one.
    m_segmenter.emplace(std::move(vad), options);
}

// m_ownTimers must stay declared ahead of m_scheduler, which may refer to it. m_started is read
// here, so the limits for silence and total length count from construction.
DictationSession::DictationSession(DetectorMaker makeDetector, Dictation dictation,
                                   std::shared_ptr<AudioCapture> capture, bool autoStop,
                                   std::unique_ptr<SpeechDenoiser> denoiser, bool denoiseForModel, bool gain,
                                   const VoiceSegmenter::Options& options, Clock* clock, Scheduler* scheduler)
    : m_clock(clock ? *clock : Clock::system()),
      m_ownTimers(scheduler ? nullptr : std::make_unique<ThreadScheduler>(QStringLiteral("app.pemzo.mac.dictation.timers"))),
      m_scheduler(scheduler ? *scheduler : *m_ownTimers),
      m_gate(std::make_shared<Gate>(this)),
      m_mainContext(std::make_unique<QObject>()),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("app.pemzo.mac.dictation"))),
      m_capture(std::move(capture)),
      m_makeDetector(std::move(makeDetector)),
      m_segmenterOptions(options),
      m_dictation(std::make_unique<Dictation>(std::move(dictation))),
      m_started(m_clock.monotonicSeconds()),
      m_autoStop(autoStop),
      m_cleaner(std::move(denoiser)),
      m_cleanAll(denoiseForModel),
      m_cleanWhenNoisy(options.cleanBelowGap.has_value())
{
    if (gain)
        m_inputGain.emplace(InputGain::Settings::standard);
}

DictationSession::~DictationSession()
{
    // Closed first, so that no listener or timer can add work behind the sync below. That sync is
    // what lets queued tasks hold a plain pointer to the session.
    m_gate->close();
    // Work queued before the gate closed still runs, on live members.
    m_queue->sync([this] {
        m_noSoundCheck.reset();
        m_frameWatch.reset();
        m_fallback.reset();
        stopCapture();
    });
    // Calls still posted to the main thread are dropped with it.
    m_mainContext.reset();
}

double DictationSession::now() const
{
    return m_clock.monotonicSeconds();
}

// Each runs the callback on the main thread, after everything posted before.
void DictationSession::post(const State& state) const
{
    // The context object is the receiver, so deleting it drops the pending calls and their pointer
    // to the session. The callback is tested when the call runs, and an unset one is skipped.
    QMetaObject::invokeMethod(
        m_mainContext.get(), [this, state] { if (onState) onState(state); }, Qt::QueuedConnection);
}

void DictationSession::postText(const QString& text) const
{
    QMetaObject::invokeMethod(
        m_mainContext.get(), [this, text] { if (onText) onText(text); }, Qt::QueuedConnection);
}

void DictationSession::postLevel(float level) const
{
    QMetaObject::invokeMethod(
        m_mainContext.get(), [this, level] { if (onLevel) onLevel(level); }, Qt::QueuedConnection);
}

std::unique_ptr<ScheduledWork> DictationSession::schedule(double seconds, std::function<void()> work)
{
    // The timer holds the gate, not the session, so it may fire after the session is gone. The
    // work goes through the queue like everything else that touches the state.
    return m_scheduler.after(seconds, [gate = m_gate, work = std::move(work)] {
        gate->with([&](DictationSession& session) { session.m_queue->async(work); });
    });
}

void DictationSession::start()
{
    // With no capture there is no live listener to wait for, so the session counts as live at
    // once. Samples fed after start() queue up behind the spool and the segmenter.
    if (!m_capture) {
        m_queue->async([this] {
            m_live = true;
            if (makeSpool)
                m_spool = makeSpool();
        });
        post({State::Kind::listening, {}});
        m_queue->async([this] { makeSegmenter(); });
        return;
    }

    AudioCapture::Listeners listeners;
    listeners.frame = [gate = m_gate](const QList<float>& frame) {
        gate->with([&](DictationSession& session) {
            // The samples are copied because the queue handles them after the listener has
            // returned.
            session.m_queue->async([&session, samples = std::vector<float>(frame.begin(), frame.end())] {
                session.accept(samples);
            });
        });
    };
    listeners.level = [gate = m_gate](float level) {
        // Levels and notes skip the queue, so a long decode doesn't hold them up.
        gate->with([&](DictationSession& session) { session.postLevel(level); });
    };
    listeners.note = [gate = m_gate](const QString& note) {
        gate->with([&](DictationSession& session) { session.post({State::Kind::note, note}); });
    };
    listeners.live = [gate = m_gate] {
        gate->with([](DictationSession& session) {
            session.m_queue->async([&session] {
                // Only the first report counts. It also disarms the no-sound check, which looks at
                // m_live.
                if (session.m_active && !session.m_live) {
                    session.m_live = true;
                    session.post({State::Kind::listening, {}});
                }
            });
        });
    };
    m_queue->async([this, listeners = std::move(listeners)] {
        // A cancel or failure queued before start() keeps the microphone from being opened.
        if (m_active)
            begin(listeners);
    });
    // Before any frame, which the capture queues behind it.
    m_queue->async([this] { makeSegmenter(); });
}

void DictationSession::makeSegmenter()
{
    // Leaves early when begin() has failed, so no detector is loaded for a dead session.
    if (m_segmenter || !m_active)
        return;
    std::shared_ptr<VoiceActivityDetector> vad;
    QString failure;
    try {
        vad = m_makeDetector ? m_makeDetector() : nullptr;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // A throw and a null detector end the same way; the standard text stands in when there is no
    // message.
    if (!vad) {
        stopNow(failure.isEmpty() ? noDetectorText : failure);
        return;
    }
    m_segmenter.emplace(std::move(vad), m_segmenterOptions);
}

void DictationSession::begin(const AudioCapture::Listeners& listeners)
{
    try {
        m_capture->start(this, listeners);
    } catch (const AudioCapture::Unavailable& error) {
        stopNow(noStartText + error.description());
        return;
    } catch (const std::exception& error) {
        stopNow(noStartText + QString::fromUtf8(error.what()));
        return;
    }
    // Made only after the capture has started, so a failed start asks for no spool.
    if (makeSpool)
        m_spool = makeSpool();
    // Samples fed before start() can already be in m_recorded; without this the spool would lack
    // them.
    if (m_spool && !m_recorded.empty())
        m_spool->append(m_recorded);
    m_noSoundCheck = schedule(noAudioLimit, [this] {
        if (m_active && !m_live)
            stopNow(noSoundText);
    });
    watchForDeath();
}

void DictationSession::use(Engine engine)
{
    m_queue->async([this, engine = std::move(engine)] {
        m_engine = engine;
        drain();
        // Recording ended before the engine came, so end() left the closing to this call.
        if (!m_active)
            complete();
    });
}

void DictationSession::modelFailed(const QString& text)
{
    m_queue->async([this, text] {
        // Only noted while recording goes on, so the samples are still collected and spooled;
        // end() then closes with this text.
        m_modelFailure = text;
        if (!m_active)
            complete();
    });
}

void DictationSession::fail(const QString& text)
{
    m_queue->async([this, text] { stopNow(text); });
}

void DictationSession::feed(std::vector<float> samples)
{
    m_queue->async([this, samples = std::move(samples)] { accept(samples); });
}

void DictationSession::stop()
{
    m_queue->async([this] {
        // A second stop() must not push the deadline back.
        if (!m_active || m_stopAt)
            return;
        if (!m_capture) {
            end();
            return;
        }
        // Frames in the tail are still taken. After a stop at 12.0 s, the first frame at 12.25 s
        // or later ends the session, or else the timer does at about 12.55 s.
        m_stopAt = now() + stopTail;
        // For a microphone that gives nothing more after the tail.
        m_fallback = schedule(stopTail + stopFallback, [this] { end(); });
    });
}

void DictationSession::cancel()
{
    m_queue->async([this] {
        m_active = false;
        stopCapture();
        finishSpool();
        if (!m_finished) {
            // Keeps a later engine or failure from posting a second closing state.
            m_finished = true;
            post({State::Kind::done, {}});
        }
    });
}

void DictationSession::setDictation(DictationMaker make)
{
    m_queue->async([this, make = std::move(make)] {
        // A builder that already holds words is kept, as replacing it would lose them.
        if (m_dictation->text().isEmpty())
            m_dictation = std::make_unique<Dictation>(make());
    });
}

std::shared_ptr<RecordingSpool> DictationSession::takeSpool()
{
    std::shared_ptr<RecordingSpool> spool;
    m_queue->sync([&] { spool = m_spool; });
    return spool;
}

void DictationSession::flushForQuit()
{
    m_queue->sync([this] { finishSpool(); });
}

DictationSession::Recording DictationSession::recording()
{
    Recording result;
    m_queue->sync([&] { result = {m_recorded, m_segmenter && m_segmenter->heardSpeech()}; });
    return result;
}

void DictationSession::sync()
{
    m_queue->sync([] {});
}

void DictationSession::accept(std::span<const float> frame)
{
    // Frames still queued after the end are dropped here, before they are recorded or spooled.
    if (!m_active || !m_segmenter)
        return;
    m_lastFrame = now();
    // Stored before gain and denoising, so the recording and the spool hold the samples as
    // received.
    m_recorded.insert(m_recorded.end(), frame.begin(), frame.end());
    if (m_spool)
        m_spool->append(frame);
    const std::vector<float> gained =
        m_inputGain ? m_inputGain->apply(frame) : std::vector<float>(frame.begin(), frame.end());
    if (m_cleaner) {
        // Raw and cleaned audio wait in two buffers so that settle() can pair them by position,
        // however many samples process() returns at a time.
        m_raw.insert(m_raw.end(), gained.begin(), gained.end());
        const std::vector<float> cleaned = m_cleaner->process(gained);
        m_cleaned.insert(m_cleaned.end(), cleaned.begin(), cleaned.end());
        settle();
    } else {
        m_segmenter->accept(gained);
    }
    if (m_segmenter->isSpeech())
        m_lastSpeech = now();
    drain();
    // Comes last, so the frame that ends recording is still part of it.
    applyStopRules(now());
}

void DictationSession::settle()
{
    size_t at = 0;
    // Only blocks complete in both buffers go out. With 1400 raw and 1100 cleaned samples, two
    // blocks leave and 376 and 76 remain. As the offset never passes either size, the unsigned
    // subtractions can't wrap.
    for (; m_raw.size() - at >= cleanBlock && m_cleaned.size() - at >= cleanBlock; at += cleanBlock) {
        const std::span<const float> raw = std::span<const float>(m_raw).subspan(at, cleanBlock);
        const std::span<const float> cleaned = std::span<const float>(m_cleaned).subspan(at, cleanBlock);
        // A set cleanBelowGap wins over denoiseForModel: the segmenter then gets both versions,
        // and m_cleanAll isn't looked at.
        if (m_cleanWhenNoisy)
            m_segmenter->accept(raw, {}, cleaned);
        else if (m_cleanAll)
            m_segmenter->accept(cleaned);
        else
            m_segmenter->accept(raw, cleaned);
    }
    // Both buffers lose the same length, so equal positions go on being paired.
    m_raw.erase(m_raw.begin(), m_raw.begin() + ptrdiff_t(at));
    m_cleaned.erase(m_cleaned.begin(), m_cleaned.begin() + ptrdiff_t(at));
}

void DictationSession::settleLast()
{
    if (!m_cleaner)
        return;
    const std::vector<float> rest = m_cleaner->flush();
    m_cleaned.insert(m_cleaned.end(), rest.begin(), rest.end());
    if (!m_raw.empty()) {
        // Rounds up to whole blocks, as settle() would leave a partial one behind: 700 samples
        // become 1024, the rest silence. Cleaned audio is only lengthened; any surplus is cleared
        // below.
        const size_t length = (m_raw.size() + cleanBlock - 1) / cleanBlock * cleanBlock;
        m_raw.resize(length, 0.0f);
        if (m_cleaned.size() < length)
            m_cleaned.resize(length, 0.0f);
    }
    settle();
    m_raw.clear();
    m_cleaned.clear();
}

void DictationSession::drain()
{
    // Without an engine the pieces stay in the segmenter until use() drains them.
    if (!m_engine || !m_segmenter)
        return;
    bool added = false;
    for (const VoiceSegmenter::Piece& piece : m_segmenter->take()) {
        const QString text = m_engine->decode(piece.samples, piece.keepFrom);
        if (text.isEmpty())
            continue;
        m_dictation->add(text);
        added = true;
    }
    if (added)
        postText(m_dictation->text());
}

void DictationSession::applyStopRules(double time)
{
    // A requested stop and the total length apply even when automatic stopping is off.
    if (m_stopAt && time >= *m_stopAt) {
        end();
        return;
    }
    if (time - m_started > maxSeconds) {
        end();
        return;
    }
    if (!m_autoStop)
        return;
    // The silent limit holds only until speech is first heard, then the longer one runs from the
    // last speech: speech last heard at 40 s ends the session at the first frame past 70 s.
    if (m_lastSpeech ? time - *m_lastSpeech > autoStopAfterSpeech : time - m_started > autoStopSilent)
        end();
}

void DictationSession::watchForDeath()
{
    m_frameWatch = schedule(frameWatchInterval, [this] {
        if (!m_active)
            return;
        const double time = now();
        // Needs a first frame; until then the no-sound check is the one on guard. The length limit
        // is repeated below because applyStopRules() runs only when a frame arrives.
        if (m_lastFrame && time - *m_lastFrame > deadAfter) {
            qCCritical(voiceLog, "the microphone gave nothing for %ld s mid-dictation: finishing with what was said",
                       long(deadAfter));
            end();
        } else if (time - m_started > maxSeconds) {
            end();
        } else {
            watchForDeath();
        }
    });
}

void DictationSession::end()
{
    // The stop rules, the fallback timer and the frame watch can all ask for the end; the first
    // one wins.
    if (!m_active)
        return;
    m_active = false;
    stopCapture();
    finishSpool();
    // The denoiser's remainder must reach the segmenter before finish() closes the last piece, or
    // the final words would be cut short.
    settleLast();
    if (m_segmenter)
        m_segmenter->finish();
    post({State::Kind::finishing, {}});
    if (m_engine || m_modelFailure)
        complete();
}

void DictationSession::complete()
{
    if (m_finished)
        return;
    // A failed load takes precedence over any text, so the session closes as failed.
    if (m_modelFailure) {
        m_finished = true;
        post({State::Kind::failed, *m_modelFailure});
        return;
    }
    // Decodes what finish() released, so that finalText() includes the last piece.
    drain();
    m_finished = true;
    post({State::Kind::done, m_dictation->finalText()});
}

void DictationSession::stopNow(const QString& text)
{
    // A session that has ended but still waits for its text can fail here; m_finished then blocks
    // the later result.
    if (!m_active && m_finished)
        return;
    m_active = false;
    stopCapture();
    finishSpool();
    if (!m_finished) {
        m_finished = true;
        post({State::Kind::failed, text});
    }
}

void DictationSession::stopCapture()
{
    // Can run more than once for a session, for instance in cancel() and again in the destructor.
    if (m_capture)
        m_capture->stop(this);
}

void DictationSession::finishSpool()
{
    // The pointer is kept, so takeSpool() still returns the spool after the end.
    if (m_spool)
        m_spool->finish();
}

} // namespace pemzo
