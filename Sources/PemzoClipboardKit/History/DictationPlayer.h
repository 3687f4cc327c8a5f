#pragma once

#include "PemzoPlatform/Time/Scheduler.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace pemzo {

// Plays one dictation's recording at a time for the history window: the
// recording is decoded and its 16 kHz samples go to an audio output; the
// played fraction is read every 0.05 s. Main thread only.
class DictationPlayer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(DictationPlayer)
public:
    static constexpr double tickSeconds = 0.05;

    // One recording playing.
    class Output {
    public:
        virtual ~Output() = default;
        // Seconds of the recording played so far.
        [[nodiscard]] virtual double playedSeconds() const = 0;
    };
    // Starts the samples playing; `finished` runs once the output has run dry
    // or failed. None when no output can be opened.
    using OutputFactory =
        std::function<std::unique_ptr<Output>(const QList<float>& samples, std::function<void()> finished)>;

    // The default output is a Qt audio sink on the default device.
    explicit DictationPlayer(OutputFactory outputs = {}, Scheduler& scheduler = Scheduler::main(),
                             QObject* parent = nullptr);
    ~DictationPlayer() override;

    // The id of the record playing; none when nothing plays.
    [[nodiscard]] const std::optional<QString>& playingID() const { return m_playingID; }
    // 0 to 1.
    [[nodiscard]] double progress() const { return m_progress; }

    // Stops the record when it plays; otherwise stops whatever plays and
    // starts this one, from the bytes `data` gives. Bytes that are missing or
    // don't decode play nothing.
    void toggle(const QString& id, const std::function<std::optional<QByteArray>()>& data);
    void stop();

    // An audio sink of Qt Multimedia on the default output.
    static std::unique_ptr<Output> sinkOutput(const QList<float>& samples, std::function<void()> finished);

Q_SIGNALS:
    // playingID or progress changed.
    void changed();

private:
    void tick();

    OutputFactory m_outputs;
    Scheduler& m_scheduler;
    std::optional<QString> m_playingID;
    double m_progress = 0;
    double m_duration = 0;
    std::unique_ptr<Output> m_output;
    std::unique_ptr<ScheduledWork> m_timer;
    // Raised by every start and stop, so a late finish of an earlier output is ignored.
    quint64 m_generation = 0;
};

} // namespace pemzo
