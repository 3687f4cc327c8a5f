#pragma once

#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

class ScheduledWork;
class Scheduler;

// The "Say it" area of one word editor: records a take of the word said
// three times, has the voice model hear it, and offers the spellings it heard
// with a before-and-after preview. It touches no microphone or engine itself:
// the three closures do, and the controller installs its own. Main thread only.
class SayItModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(SayItModel)
public:
    using Clip = VoiceController::Clip;
    using LevelCallback = std::function<void(float level)>;
    // Starts a capture owned by the returned clip; throws when it can't.
    using Start = std::function<std::shared_ptr<Clip>(LevelCallback onLevel)>;
    // Stops the clip's capture and gives every sample since start.
    using Stop = std::function<QList<float>(const std::shared_ptr<Clip>& clip)>;
    // Decodes a take with the voice model alone; throws when it can't.
    using Hear = std::function<QCoro::Task<QStringList>(QList<float> samples)>;

    struct Phase {
        enum class Kind { failed, ready, recording, listening, done };
        Kind kind = Kind::ready;
        QString message; // of failed

        static Phase failed(QString message) { return {Kind::failed, std::move(message)}; }
        static Phase ready() { return {Kind::ready, {}}; }
        static Phase recording() { return {Kind::recording, {}}; }
        static Phase listening() { return {Kind::listening, {}}; }
        static Phase done() { return {Kind::done, {}}; }
        bool operator==(const Phase& other) const
        {
            return kind == other.kind && (kind != Kind::failed || message == other.message);
        }
    };

    struct Preview {
        QString before;
        QString after;
        bool operator==(const Preview&) const = default;
    };

    static constexpr double autoStopSeconds = 10;
    static inline const QString startFailedText = QStringLiteral("The microphone couldn't start.");
    static inline const QString nothingHeardText = QStringLiteral("Nothing was heard. Try again, a little closer.");
    static inline const QString undecodedText = QStringLiteral("It couldn't be decoded.");

    // None takes the main thread's timers.
    explicit SayItModel(const QString& word = {}, Scheduler* scheduler = nullptr, QObject* parent = nullptr);
    // A take still running is stopped and dropped.
    ~SayItModel() override;

    // Published; each change sends its signal.
    const QString& word() const { return m_word; }
    void setWord(const QString& word);
    const Phase& phase() const { return m_phase; }
    float level() const { return m_level; }
    const QStringList& heard() const { return m_heard; }
    const QSet<QString>& chosen() const { return m_chosen; }
    void setChosen(const QSet<QString>& chosen);

    // Starts a take; only from ready, done or failed.
    void record();
    // Ends the take being recorded and has it heard.
    void finish();
    // Stops and drops a take being recorded or heard; what it hears later
    // changes nothing. The editor calls it however it closes.
    void cancel();

    // The spellings of the last take that differ from the word, each once.
    QStringList candidates() const;
    std::optional<Preview> preview() const;

    // A user-facing description of an error; none when it carries none.
    static std::optional<QString> describe(std::exception_ptr error);

    // Replaced whole by the installer; by default a take fails as busy.
    Start start = [](const LevelCallback&) -> std::shared_ptr<Clip> { throw VoiceController::Busy(); };
    Stop stop = [](const std::shared_ptr<Clip>&) { return QList<float>(); };
    Hear hear = [](QList<float>) -> QCoro::Task<QStringList> { co_return QStringList(); };

    // Tests: whether a take's capture is held, and an automatic stop waits.
    bool hasClip() const { return bool(m_clip); }
    bool hasStopWork() const { return bool(m_stopWork); }

Q_SIGNALS:
    void wordChanged();
    void phaseChanged();
    void levelChanged();
    void heardChanged();
    void chosenChanged();

private:
    static QCoro::Task<> hearTake(QPointer<SayItModel> self, Hear hear, QList<float> samples, quint64 take);
    void heardTake(quint64 take, const QStringList& heard);
    void failedTake(quint64 take, std::exception_ptr error);
    void setPhase(const Phase& phase);
    void setLevel(float level);
    void setHeard(const QStringList& heard);

    Scheduler& m_scheduler;
    QString m_word;
    Phase m_phase;
    float m_level = 0;
    QStringList m_heard;
    QSet<QString> m_chosen;

    std::shared_ptr<Clip> m_clip;
    std::unique_ptr<ScheduledWork> m_stopWork;
    // Counts the takes; a hearing answers only for the newest one.
    quint64 m_take = 0;
};

} // namespace pemzo
