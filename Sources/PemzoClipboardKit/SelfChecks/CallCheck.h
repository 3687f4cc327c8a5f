#pragma once

#include "PemzoClipboardKit/SelfChecks/MicrophoneAccess.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QProcess;

namespace pemzo {

class AudioCapture;
class AudioInput;
class AudioProcesses;
class CheckOutput;

// Whether dictation and a call share the microphone: a second copy of this
// program plays the call (`simulate`, the `--call-sim` mode) and reports
// what it hears line by line, while the dictation's capture records here.
// Everything waits by running the main thread's event loop. Times are
// seconds since 1970.
namespace CallCheck {

// What the call and the checks record with; empty fields take the system's.
struct Seams {
    MicrophoneAccess::Permission permission;
    AudioProcesses* processes = nullptr;
    // The call's own input.
    std::function<std::unique_ptr<AudioInput>()> input;
    // The one capture of a run.
    std::function<std::unique_ptr<AudioCapture>()> capture;
    // The program started as the call; empty for this one.
    QString callProgram;
};

inline const QString noInput = QStringLiteral("no input");

// Seconds since 1970, as the call's lines and the checks' spans count time.
double now();

// The call: records for the seconds, on the echo canceller's source with
// voice processing, and prints its lines. Resilient, it starts again on the
// new input after a device change. False when access isn't granted or the
// recording didn't start.
bool simulate(bool voiceProcessing, double seconds, bool resilient);
bool simulate(bool voiceProcessing, double seconds, bool resilient, const Seams& seams, CheckOutput& out);

// The seconds as the call's operand: the shortest form that reads back the
// same, with a decimal point ("8.0", "1.5").
QString secondsOperand(double seconds);

// What a call heard in a span.
struct Phase {
    int count = 0;
    // Four a second.
    int expected = 0;
    double peak = -140;
    double median = -140;
    double longestGap = 0;

    [[nodiscard]] QString text() const;
    // Enough windows without a gap of a second, and not silence.
    [[nodiscard]] bool heard() const;
};

// A call simulator that couldn't be launched.
class LaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One running call simulator and everything it reported.
class Call final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(Call)
public:
    struct Window {
        double t = 0;
        double rms = 0;
        double peak = 0;
        bool operator==(const Window&) const = default;
    };

    static constexpr double readyLimit = 6;

    explicit Call(bool voiceProcessing, QObject* parent = nullptr);
    // Ends the simulator when it still runs.
    ~Call() override;

    [[nodiscard]] bool voiceProcessing() const { return m_voiceProcessing; }

    // Launches the program in the call mode; throws LaunchError.
    void start(double seconds, const QString& program);
    // Output as it comes from the pipe; whole lines are parsed, the rest waits.
    void receive(const QByteArray& chunk);

    [[nodiscard]] qint32 pid() const;
    [[nodiscard]] bool isRunning() const;
    // Waits up to six seconds for the ready line while the call runs.
    bool waitReady();
    // Waits for the call to end, ending it at the time-out.
    void waitExit(double timeout);
    // Terminates the call when it still runs.
    void end();

    [[nodiscard]] double startedAt() const { return m_startedAt; }
    [[nodiscard]] std::optional<double> readyAt() const;
    // The ready line after its time, or the whole error line.
    [[nodiscard]] QString info() const;
    [[nodiscard]] QList<Window> windows() const;
    // The change, restarted and error lines, whole.
    [[nodiscard]] QStringList eventLines() const;
    // The events, their times made relative to `since`, joined by "; ".
    [[nodiscard]] QString events(double since) const;
    [[nodiscard]] int changes() const;
    [[nodiscard]] Phase phase(double from, double to) const;

private:
    void parse(const QString& line);

    const bool m_voiceProcessing;
    QProcess* m_process;
    mutable QMutex m_lock;
    QByteArray m_buffer;
    QList<Window> m_windows;
    std::optional<double> m_readyAt;
    QString m_info;
    double m_startedAt = 0;
    QStringList m_events;
};

// What the dictation's capture delivered to one owner.
class Recording final : public std::enable_shared_from_this<Recording> {
    Q_DISABLE_COPY(Recording)
public:
    // Only its address counts: the owner the capture runs for.
    struct Owner {};
    struct Frame {
        double t = 0;
        float peak = 0;
        float rms = 0;
    };
    struct Heard {
        bool ok = false;
        QString text;
        float median = -140;
    };

    static std::shared_ptr<Recording> make();

    // Takes the capture's frames for this recording; throws what the
    // capture's start throws.
    void start(AudioCapture& capture);
    // Marks the stop and lets go of the capture when this one still owns it.
    void stop(AudioCapture& capture);

    // One 16 kHz frame at a time.
    void add(double time, const QList<float>& frame);
    // The first stop counts.
    void markStopped(double time);

    [[nodiscard]] QList<Frame> frames() const;
    [[nodiscard]] std::optional<double> stoppedAt() const;
    // The longest time without a frame in the span, its ends included.
    [[nodiscard]] double longestGap(double from, double to) const;
    // Whether it heard the microphone in the span, cut to the recording.
    [[nodiscard]] Heard heard(double from, double to) const;

private:
    Recording() = default;

    Owner m_owner;
    mutable QMutex m_lock;
    QList<Frame> m_frames;
    std::optional<double> m_stoppedAt;
};

// Another app started recording: the run gives the microphone up to it.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "another app started recording"; }
};

struct Scenario {
    bool callFirst = false;
    bool callVP = false;
    // Forced on the dictation's capture; none lets it decide.
    std::optional<bool> pemzoVP;
    bool operator==(const Scenario&) const = default;
};

// The scenarios to run, the whole list `times` times over.
struct Scenarios {
    QList<Scenario> each;
    qint64 times = 1;
    [[nodiscard]] bool isEmpty() const { return each.isEmpty() || times <= 0; }
};

// "x<n>" repeats, "first|join:vp|plain:on|off|auto" names one; without any
// named, the eight of both orders, call kinds and forcings.
Scenarios scenarios(const QStringList& names);

// One run: its output, its count of failed checks and the calls it started
// that still run.
class Run {
    Q_DISABLE_COPY(Run)
public:
    Run(const Seams& seams, CheckOutput& out);
    ~Run();

    [[nodiscard]] int failures() const { return m_failures; }
    [[nodiscard]] const QSet<qint32>& children() const { return m_children; }

    void check(bool ok, const QString& text);
    // A failed line printed as it stands.
    void fail(const QString& text);
    void line(const QString& text);
    void detail(const QString& text);
    // After a moment, this process records nothing.
    void released(const QString& label);
    // Throws Interrupted when an app other than this one and its calls records.
    void guardQuiet();
    void makeCallApp();

    // A call before, during and after a dictation, or joining one.
    void overlap(AudioCapture& capture, bool callVP, bool callFirst, std::optional<bool> pemzoVP);
    void callEndsFirst(AudioCapture& capture, bool callVP);
    void lifecycle(AudioCapture& capture);
    void timeline(AudioCapture& capture, bool callFirst);
    // Throws Interrupted also when the capture doesn't start.
    void cpu(AudioCapture& capture);

private:
    // Launched and counted among the children; throws LaunchError.
    void startCall(Call& call, double seconds);
    void endCall(Call& call);
    // Starts the recording, or prints the failed start with the text and
    // gives false.
    bool startRecording(Recording& recording, AudioCapture& capture, const QString& failure);
    // The call after all else, judged on its phase.
    void lastCall(bool callVP, double seconds, const QString& notStarted, const QString& heard);

    const Seams& m_seams;
    CheckOutput& m_out;
    AudioProcesses& m_processes;
    QString m_callProgram;
    int m_failures = 0;
    QSet<qint32> m_children;
};

// The whole check, or with names the explorations: 0 passed, 1 a check
// failed, 2 not allowed, not now or interrupted.
int run(const std::optional<QStringList>& explore);
int run(const std::optional<QStringList>& explore, const Seams& seams, CheckOutput& out);

} // namespace CallCheck

} // namespace pemzo
