#pragma once

#include "PemzoVoice/Capture/AudioCapture.h"
#include "PemzoVoice/Capture/InputGain.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QObject;

namespace pemzo {

class Clock;
class Dictation;
class RecordingSpool;
class ScheduledWork;
class Scheduler;
class SerialQueue;
class SpeechDenoiser;
class ThreadScheduler;
class VoiceActivityDetector;
class VoiceEngine;

// One dictation from the first microphone frame to the finished text. Every
// frame is spooled, gained, optionally denoised, cut into pieces and decoded
// on the session's own serial queue while the user talks; the session stops
// itself after a stretch without speech, after 30 minutes, when the
// microphone gives no sound and when frames stop coming. States, levels and
// text reach the callbacks on the main thread, in the order they were
// posted; none arrives once the session is gone. Used once: started, stopped or cancelled, released.
//
// use, modelFailed, fail, feed, stop, cancel and setDictation return at
// once; takeSpool, flushForQuit, recording and sync wait for the queue and
// must not be called from it.
class DictationSession final {
    Q_DISABLE_COPY(DictationSession)
public:
    struct State {
        enum class Kind {
            // The microphone gives sound (or the session has none).
            listening,
            // A sentence from the capture's watchdog; recording goes on.
            note,
            // Recording has ended; the last pieces are being decoded.
            finishing,
            // The final text; empty after a cancel.
            done,
            // A sentence for the user.
            failed,
        };
        Kind kind = Kind::listening;
        QString text;

        bool operator==(const State& other) const = default;
    };

    struct Recording {
        // Every raw sample received, in order.
        std::vector<float> samples;
        // The segmenter heard speech.
        bool speech = false;
    };

    using Engine = std::shared_ptr<const VoiceEngine>;
    using SpoolMaker = std::function<std::shared_ptr<RecordingSpool>()>;
    using DictationMaker = std::function<Dictation()>;
    // Makes the detector on the session's queue, once the recording has
    // started; a throw or none fails the session with the reason.
    using DetectorMaker = std::function<std::shared_ptr<VoiceActivityDetector>()>;

    // Seconds.
    static constexpr double stopTail = 0.25;
    static constexpr double autoStopSilent = 20;
    static constexpr double autoStopAfterSpeech = 30;
    static constexpr double maxSeconds = 1800;
    static constexpr double noAudioLimit = 10;
    static constexpr double deadAfter = 10;
    // After the tail, the end when no frame comes.
    static constexpr double stopFallback = 0.3;
    static constexpr double frameWatchInterval = 2;
    // The denoised audio reaches the segmenter in blocks of this many samples.
    static constexpr size_t cleanBlock = 512;

    // Without a capture the session is fed through feed(). The clock and the
    // scheduler (whose work only enqueues on the session's queue) are the
    // system's when not given.
    DictationSession(std::shared_ptr<VoiceActivityDetector> vad, Dictation dictation,
                     std::shared_ptr<AudioCapture> capture, bool autoStop,
                     std::unique_ptr<SpeechDenoiser> denoiser, bool denoiseForModel, bool gain,
                     const VoiceSegmenter::Options& options, Clock* clock = nullptr, Scheduler* scheduler = nullptr);
    // The detector comes from `makeDetector` after the capture starts, so
    // what it loads keeps no key press waiting.
    DictationSession(DetectorMaker makeDetector, Dictation dictation, std::shared_ptr<AudioCapture> capture,
                     bool autoStop, std::unique_ptr<SpeechDenoiser> denoiser, bool denoiseForModel, bool gain,
                     const VoiceSegmenter::Options& options, Clock* clock = nullptr, Scheduler* scheduler = nullptr);
    // Stops the capture for this session. The spool stays as it is: closed
    // with the last holder of it, its file left on disk.
    ~DictationSession();

    // Set before start().
    std::function<void(const State&)> onState;
    std::function<void(float level)> onLevel;
    // The whole text built so far, after new words.
    std::function<void(const QString& text)> onText;
    // Asked once, when recording starts, for the take's spool.
    SpoolMaker makeSpool;

    [[nodiscard]] bool autoStop() const { return m_autoStop; }

    // Call once.
    void start();
    // The loaded engine: decodes what was cut so far and what follows.
    void use(Engine engine);
    // The text of a failed engine load, posted as the failure when
    // recording ends.
    void modelFailed(const QString& text);
    // Ends the session at once as failed with the text.
    void fail(const QString& text);
    // Samples handled as one frame from the microphone; for a session
    // without a capture. Any thread.
    void feed(std::vector<float> samples);
    // Ends recording after the stop tail; the text follows.
    void stop();
    // Ends the session at once with an empty text.
    void cancel();
    // Replaces the text builder while it holds no text.
    void setDictation(DictationMaker make);

    // The spool, which the session keeps too.
    [[nodiscard]] std::shared_ptr<RecordingSpool> takeSpool();
    // Finishes the spool so that its last piece is on disk.
    void flushForQuit();
    [[nodiscard]] Recording recording();
    // Waits until all work queued so far has run.
    void sync();

private:
    class Gate;

    double now() const;
    void post(const State& state) const;
    void postText(const QString& text) const;
    void postLevel(float level) const;
    std::unique_ptr<ScheduledWork> schedule(double seconds, std::function<void()> work);

    // On the queue.
    void begin(const AudioCapture::Listeners& listeners);
    void accept(std::span<const float> frame);
    void settle();
    void settleLast();
    void drain();
    void applyStopRules(double time);
    void watchForDeath();
    void end();
    void complete();
    void stopNow(const QString& text);
    void stopCapture();
    void finishSpool();
    void makeSegmenter();

    Clock& m_clock;
    std::unique_ptr<ThreadScheduler> m_ownTimers;
    Scheduler& m_scheduler;
    std::shared_ptr<Gate> m_gate;
    // Lives on the creating (main) thread; posted calls die with it.
    std::unique_ptr<QObject> m_mainContext;
    std::unique_ptr<SerialQueue> m_queue;

    // Everything below is touched only on the queue.
    std::shared_ptr<AudioCapture> m_capture;
    // Made at construction, or by the maker once the recording runs.
    std::optional<VoiceSegmenter> m_segmenter;
    DetectorMaker m_makeDetector;
    const VoiceSegmenter::Options m_segmenterOptions;
    std::unique_ptr<Dictation> m_dictation;
    Engine m_engine;
    bool m_active = true;
    bool m_finished = false;
    std::optional<double> m_stopAt;
    std::optional<double> m_lastSpeech;
    std::vector<float> m_recorded;
    std::shared_ptr<RecordingSpool> m_spool;
    bool m_live = false;
    std::optional<double> m_lastFrame;
    std::optional<QString> m_modelFailure;
    const double m_started;
    const bool m_autoStop;
    std::unique_ptr<SpeechDenoiser> m_cleaner;
    const bool m_cleanAll;
    const bool m_cleanWhenNoisy;
    std::vector<float> m_raw;
    std::vector<float> m_cleaned;
    std::optional<InputGain> m_inputGain;
    std::unique_ptr<ScheduledWork> m_noSoundCheck;
    std::unique_ptr<ScheduledWork> m_frameWatch;
    std::unique_ptr<ScheduledWork> m_fallback;
};

} // namespace pemzo
