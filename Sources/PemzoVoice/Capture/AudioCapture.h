#pragma once

#include "PemzoPlatform/Audio/AudioInput.h"
#include "PemzoPlatform/Audio/AudioProcesses.h"
#include "PemzoVoice/Capture/AudioInputDevice.h"
#include "PemzoVoice/Capture/MicrophoneUsers.h"

#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pemzo {

class Clock;
class ProblemLog;
class ScheduledWork;
class Scheduler;
class ThreadScheduler;

// The one microphone capture: the default source as 16 kHz mono frames of
// exactly 512 samples with a level each, for one owner at a time. It chooses
// voice processing (the sound server's echo canceller) for each recording,
// follows device changes, restarts a microphone that stalls or gives digital
// silence, and can keep the stopped input warm for a while.
//
// Frames, levels and the live signal come on the input's tap thread; notes
// and the timers run on the watch queue. Listeners are never called under
// the capture's lock, so they may call back into it.
class AudioCapture final {
    Q_DISABLE_COPY(AudioCapture)
public:
    enum class Permission { granted, denied, undetermined };

    // What an owner hands in at start; all optional.
    struct Listeners {
        std::function<void(const QList<float>& frame)> frame;
        std::function<void(float rms)> level;
        std::function<void(const QString& note)> note;
        std::function<void()> live;
    };

    class Unavailable : public std::exception {
    public:
        explicit Unavailable(QString reason);
        [[nodiscard]] const QString& reason() const { return m_reason; }
        [[nodiscard]] QString description() const;
        const char* what() const noexcept override { return m_what.c_str(); }

    private:
        QString m_reason;
        std::string m_what;
    };

    // An input that couldn't be set up.
    class InstallError : public std::exception {
    public:
        static constexpr const char* domain = "pemzo.voice";
        InstallError(int code, QString text);
        [[nodiscard]] int code() const { return m_code; }
        [[nodiscard]] const QString& text() const { return m_text; }
        const char* what() const noexcept override { return m_what.c_str(); }

    private:
        int m_code;
        QString m_text;
        std::string m_what;
    };

    struct Choice {
        bool on = false;
        std::optional<QString> note;
        bool operator==(const Choice&) const = default;
    };

    struct Mono {
        QList<float> samples;
        // The largest magnitude over all channels.
        float peak = 0;
    };

    // What the capture runs on; empty fields take the system's.
    struct Services {
        std::unique_ptr<AudioInput> input;
        AudioProcesses* processes = nullptr;
        Clock* clock = nullptr;
        // Runs the watchdog, the keep-warm check and the deferred prepare;
        // none gives the capture a watch queue of its own.
        Scheduler* watchScheduler = nullptr;
        ProblemLog* problems = nullptr;
        // The process whose streams are ours; 0 for this one.
        qint32 ownPid = 0;
        // None reads PEMZO_WARM_SECONDS.
        std::optional<double> warmSeconds;
    };

    // Any object's identity.
    using Owner = const void*;

    static constexpr double watchInterval = 0.25;

    AudioCapture();
    explicit AudioCapture(Services services);
    ~AudioCapture();

    // Linux grants audio capture to every process outside a sandbox.
    [[nodiscard]] static Permission permission() { return Permission::granted; }
    static QCoro::Task<bool> requestPermission();

    void prepare();
    // Starts the microphone, or hands the running one to the owner. Throws
    // Unavailable.
    void start(Owner owner, std::optional<Listeners> listeners = std::nullopt);
    // Stops only for the current owner.
    void stop(Owner owner);
    // Zeroes what is captured during the next seconds (and 0.03 s more).
    void mute(double seconds);

    [[nodiscard]] std::function<void(const QList<float>&)> onFrame() const;
    void setOnFrame(std::function<void(const QList<float>&)> listener);
    [[nodiscard]] std::function<void(float)> onLevel() const;
    void setOnLevel(std::function<void(float)> listener);
    [[nodiscard]] std::function<void()> onLive() const;
    void setOnLive(std::function<void()> listener);
    [[nodiscard]] std::function<void(const QString&)> onNote() const;
    void setOnNote(std::function<void(const QString&)> listener);

    // The user's setting: record with voice processing.
    [[nodiscard]] bool voiceProcessing() const;
    void setVoiceProcessing(bool on);
    // Test hooks: a forced choice (no watchdog, no switching), and installs
    // that fail.
    [[nodiscard]] std::optional<bool> forceVoiceProcessing() const;
    void setForceVoiceProcessing(std::optional<bool> force);
    [[nodiscard]] int failNextStarts() const;
    void setFailNextStarts(int count);
    [[nodiscard]] double warmSeconds() const { return m_warmSeconds; }
    void setWarmSeconds(double seconds) { m_warmSeconds = seconds; }

    [[nodiscard]] bool isRecording() const;
    [[nodiscard]] std::optional<double> lastStartDelay() const;
    [[nodiscard]] float lastRawPeak() const;
    // "48000 Hz × 2"
    [[nodiscard]] QString inputFormat() const;
    [[nodiscard]] bool voiceProcessingInUse() const;
    [[nodiscard]] std::optional<QString> voiceProcessingNote() const;

    // The default input as the sound server describes it; none without one.
    [[nodiscard]] std::optional<AudioInputDevice> inputDevice() const;
    // Tells the capture of a device change, as the sound server would.
    void simulateDeviceChange();

    // The mean of the channels, or the first alone; none for a buffer
    // without channels or samples.
    [[nodiscard]] static std::optional<Mono> mono(const AudioBuffer& buffer, bool firstOnly);
    // Voice processing for a new recording from the setting and the calls.
    [[nodiscard]] static Choice voiceProcessingFor(bool setting,
                                                   const std::optional<QList<MicrophoneUsers::User>>& others,
                                                   const std::function<bool()>& defaultInputRunningSomewhere = {});
    // Switch on, off, or leave (none) while recording.
    [[nodiscard]] static std::optional<bool> switchFor(bool inUse,
                                                       const std::optional<QList<MicrophoneUsers::User>>& others,
                                                       bool silent);

private:
    class Converter;
    // The other apps at one moment, read before the lock is taken.
    struct Surroundings {
        std::optional<QList<MicrophoneUsers::User>> calls;
        bool defaultInputRunning = false;
        QString echoCancelSource;
    };

    Surroundings look() const;
    double now() const;
    void setListeners(const Listeners& listeners);
    void flushProblems();

    // Under m_lock.
    bool decide(const Surroundings& around);
    void install(bool voiceProcessing, const Surroundings& around);
    void stopEngine();
    void release();
    void keepWarm();
    void observeEngine();
    void startWatching();
    std::optional<QString> checkAlive(const Surroundings& around);
    void switchVoiceProcessing(const Surroundings& around);
    void addProblem(const QString& message);

    void convert(const AudioBuffer& buffer, quint64 generation);
    void warmCheck();
    void watchOthers();
    void deviceChanged(quint64 engine);

    std::unique_ptr<AudioInput> m_input;
    AudioProcesses& m_processes;
    Clock& m_clock;
    std::unique_ptr<ThreadScheduler> m_watchQueue;
    Scheduler& m_scheduler;
    ProblemLog& m_problems;
    const qint32 m_ownPid;
    std::atomic<double> m_warmSeconds;

    mutable QMutex m_lock;
    // The input as set up: replaced (a new id) at every release.
    quint64 m_engine = 0;
    bool m_engineVoiceProcessing = false;
    std::shared_ptr<Converter> m_converter;
    bool m_firstChannelOnly = false;
    int m_tapChannels = 0;
    QList<float> m_pending;
    bool m_running = false;
    bool m_closing = false;
    double m_startedAt = 0;
    Owner m_owner = nullptr;
    std::function<void(const QList<float>&)> m_onFrame;
    std::function<void(float)> m_onLevel;
    std::function<void()> m_onLive;
    std::function<void(const QString&)> m_onNote;
    std::optional<double> m_lastStartDelay;
    bool m_voiceProcessing = false;
    bool m_voiceProcessingInUse = false;
    std::optional<QString> m_voiceProcessingNote;
    QString m_inputFormat;
    std::unique_ptr<ScheduledWork> m_watch;
    std::optional<double> m_silentSince;
    int m_switches = 0;
    int m_plainTicks = 0;
    QSet<qint32> m_knownVP;
    quint64 m_generation = 0;
    std::optional<double> m_lastBufferAt;
    std::optional<double> m_lastRestartAt;
    int m_restarts = 0;
    bool m_gaveUp = false;
    std::optional<bool> m_chosenVP;
    bool m_heardSound = false;
    std::function<void(const QList<float>&)> m_tailFrame;
    double m_tailUntil = 0;
    int m_failNextStarts = 0;
    std::optional<bool> m_forceVoiceProcessing;
    double m_warmUntil = 0;
    std::unique_ptr<ScheduledWork> m_warmTimer;
    std::unique_ptr<ScheduledWork> m_deferredPrepare;
    float m_lastRawPeak = 0;
    // Added to the problem log once the lock is let go.
    QStringList m_problemQueue;

    QMutex m_muteLock;
    double m_muteUntil = 0;
};

} // namespace pemzo
