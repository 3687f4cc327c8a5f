#pragma once

#include "PemzoSyncCore/Store/SerialQueue.h"
#include "PemzoVoice/Engine/VoiceEngine.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/TextRules/VocabEntry.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

class ScheduledWork;
class Scheduler;
class ThreadScheduler;

// The one owner of the dictation engine in the process: builds it on its
// load queue, hands the same engine to every caller asking for the same
// model and vocabulary, and releases it once idle unless it is held or kept
// warm, closing the speech library too when nothing else made from it is
// alive. At most one engine is in memory: a new request frees the old one
// before the new one is built. Builds separate engines for transcription
// workers too.
class VoiceEngineHost final {
    Q_DISABLE_COPY(VoiceEngineHost)
public:
    struct Request {
        QString dir;
        QList<VocabEntry> vocab;
        bool personal = false; // the folder holds the user's own trained version

        bool operator==(const Request&) const = default;
    };

    // The model folder failed its check; the owner repairs it.
    struct Damaged : std::exception {
        Damaged(QString dir, QStringList files);
        QString dir;
        QStringList files;
        QString description() const;
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        QByteArray m_what;
    };

    using Engine = std::shared_ptr<const VoiceEngine>;
    // Exactly one of the two is set; called on the load queue.
    using Completion = std::function<void(Engine engine, std::exception_ptr error)>;
    using Check = std::function<VoiceModelStore::Health(const QString& dir)>;

    static constexpr int32_t threads = 2;
    static constexpr double defaultIdleRelease = 300;

    // "resources/silero_vad.onnx" beside the executable, when it is there.
    static std::optional<QString> vadModel();
    // "resources/gtcrn_simple.onnx" beside the executable, when it is there.
    static std::optional<QString> denoiserModel();
    // Hands the allocator's free memory back to the system.
    static void giveMemoryBack();

    // Engines write their files into `work`. The idle release is timed on a
    // thread of the host's own, or on the scheduler given, which must accept
    // work from the load queue's thread.
    explicit VoiceEngineHost(QString work);
    VoiceEngineHost(QString work, Scheduler& scheduler);
    // Waits for the queue's work; the loaded engine goes with the host.
    ~VoiceEngineHost();

    void load(Request request, Completion completion);
    void warm(Request request);
    void hold();
    void unhold();
    void idle();
    void release();
    // A new engine for transcription worker `number`, built on the calling
    // thread in the work folder's "worker-<number>", after the same check as
    // a load. The host keeps nothing of it. Throws as a load fails.
    [[nodiscard]] Engine extra(const Request& request, int number) const;

    // From any thread.
    bool isLoaded() const { return m_isLoaded.load(); }

    // Set from the owner's thread; the queue reads them when it next loads or
    // schedules.
    void setKeepWarm(bool keepWarm) { m_keepWarm = keepWarm; }
    bool keepWarm() const { return m_keepWarm.load(); }
    // Seconds idle before the engine is released.
    void setIdleRelease(double seconds) { m_idleRelease = seconds; }
    double idleRelease() const { return m_idleRelease.load(); }
    void setCheck(Check check);
    // Called on the load queue after each idle release, once the host has let
    // the engine go and closed the speech library if nothing else held it:
    // the owner lets go of what it made from the library and closes it.
    void setOnIdleRelease(std::function<void()> released);

    // Returns once everything asked of the queue before this call has run.
    void waitForQueue();

    // The text of a load failure, as logged.
    static QString describe(std::exception_ptr error);

private:
    struct Loaded {
        Request request;
        Engine engine;
    };
    // What the release timer reaches the host through, so a timer that fires
    // while the host goes away finds nothing.
    struct Link {
        QMutex lock;
        VoiceEngineHost* host = nullptr;
    };

    Engine build(const Request& request, const QString& work) const;
    void runCheck(const QString& dir) const;
    void loadNow(const Request& request, const Completion& completion);
    void scheduleRelease();
    void cancelRelease();
    void releaseWhenIdle(quint64 generation);
    void drop();

    QString m_work;
    std::unique_ptr<ThreadScheduler> m_ownScheduler;
    Scheduler& m_scheduler;
    std::shared_ptr<Link> m_link;

    // On the queue only.
    std::optional<Loaded> m_loaded;
    std::unique_ptr<ScheduledWork> m_releaseWork;
    quint64 m_releaseGeneration = 0;
    int m_holds = 0;

    std::atomic<bool> m_isLoaded = false;
    std::atomic<bool> m_keepWarm = false;
    std::atomic<double> m_idleRelease = defaultIdleRelease;
    mutable QMutex m_checkLock;
    Check m_check;
    std::function<void()> m_onIdleRelease; // set before the first load

    // Last: its destructor runs the work still queued while the rest stands.
    SerialQueue m_queue{QStringLiteral("app.pemzo.mac.voice.load")};
};

} // namespace pemzo
