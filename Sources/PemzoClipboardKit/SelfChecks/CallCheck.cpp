/*
 * Checks that Pemzo's recording and a simulated call can share the microphone. A Call runs a
 * program with --call-sim and turns the lines it prints into levels, events and a ready time; a
 * Recording collects timed levels from Pemzo's own AudioCapture. Both are judged over a span of
 * time by how many windows arrived and how loud they were. run() first makes sure that access is
 * granted and no other app is recording, then lets a Run play the scenarios and count failures. It
 * returns 0 for a pass, 1 for failures and 2 when the check could not run or was cut short.
 */
#include "PemzoClipboardKit/SelfChecks/CallCheck.h"

#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoPlatform/Audio/AudioProcesses.h"
#include "PemzoVoice/Capture/AudioCapture.h"
#include "PemzoVoice/Capture/AudioInputDevice.h"
#include "PemzoVoice/Capture/MicrophoneUsers.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace pemzo {

namespace {

// Reads with a decimal point whatever the user's locale. NaN and infinity count as unreadable,
// since a NaN among the times or levels would break the sorting done on them later.
std::optional<double> number(const QString& text)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(text, &ok);
    return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

QStringList pieces(const QString& line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Takes the list by value, so sorting leaves the caller's order alone. An even count gives the
// upper of the two middle values: the third of four.
template<typename T>
T medianOf(QList<T> values, T none)
{
    if (values.isEmpty())
        return none;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Enough of what was expected: one where fewer than two were, else two thirds.
bool enough(qint64 count, qint64 expected)
{
    // The division rounds down: of 5 expected windows 3 are enough, of 2 just 1. Where none were
    // expected, one must still have come.
    return count >= 1 && (expected < 2 || count >= expected * 2 / 3);
}

QString descriptions(const QList<MicrophoneUsers::User>& users)
{
    QStringList names;
    for (const MicrophoneUsers::User& user : users)
        names.append(user.description());
    return names.join(QStringLiteral(", "));
}

// Takes ASCII digits only and refuses an empty text, so a bare "x" is not read as a repeat count
// by scenarios().
bool onlyDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

} // namespace

// Wall-clock seconds since the epoch, not a steady clock's: the number means the same in another
// process, so it can be set against the times a call prints.
double CallCheck::now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

QString CallCheck::Phase::text() const
{
    return QString::asprintf("%d/%d windows, median %.1f dBFS, peak %.1f dBFS, longest gap %.2f s", count, expected,
                             median, peak, longestGap);
}

bool CallCheck::Phase::heard() const
{
    return enough(count, expected) && longestGap < 1 && peak > -120;
}

CallCheck::Call::Call(bool voiceProcessing, QObject* parent)
    : QObject(parent), m_voiceProcessing(voiceProcessing), m_process(new QProcess(this))
{
    // The process is a child object and is deleted after this class's own members are gone. The
    // guarded pointer is null by then, so late output can't reach them.
    connect(m_process, &QProcess::readyReadStandardOutput, this, [call = QPointer<Call>(this)] {
        if (call)
            call->receive(call->m_process->readAllStandardOutput());
    });
}

CallCheck::Call::~Call()
{
    // Asks the process to end, then kills it, waiting up to two seconds each time, so destroying a
    // call that won't quit can block for about four seconds.
    if (m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_process->waitForFinished(2000)) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

void CallCheck::Call::start(double seconds, const QString& program)
{
    m_process->setProgram(program);
    m_process->setArguments({QStringLiteral("--call-sim"), m_voiceProcessing ? QStringLiteral("vp") : QStringLiteral("plain"),
                             secondsOperand(seconds)});
    m_process->setStandardErrorFile(QProcess::nullDevice());
    // The sound server names a process by its app id, else its program. The
    // call gives neither, like a bare program, so the capture takes it for
    // a call; the server still tells it apart by its pid.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_PROP_OVERRIDE_application.process.binary"), QString());
    environment.insert(QStringLiteral("PULSE_PROP_OVERRIDE_application.id"), QString());
    m_process->setProcessEnvironment(environment);
    // A check that dies takes its calls with it.
    const pid_t parent = getpid();
    m_process->setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
    });
    m_startedAt = now();
    m_process->start();
    // A failed start throws, so startCall() never adds a pid for it.
    if (!m_process->waitForStarted())
        throw LaunchError(m_process->errorString().toStdString());
}

void CallCheck::Call::receive(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return;
    // A chunk can end in the middle of a line, so the rest waits in m_buffer: "w 5 -3" followed by
    // "0 -20" and a line break is parsed once, as "w 5 -30 -20". Decoding whole lines also keeps a
    // multi-byte character from being split. The lock is held through parse(), which takes none
    // itself.
    const QMutexLocker locker(&m_lock);
    m_buffer += chunk;
    for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
        const QString line = QString::fromUtf8(m_buffer.left(end));
        m_buffer.remove(0, end + 1);
        parse(line);
    }
}

void CallCheck::Call::parse(const QString& line)
{
    // The first word picks the case, and a blank or unknown line is ignored. "w 5 -30 -20" is a
    // window with time, rms and peak, dropped whole if one number is unreadable. "ready 5 USB mic"
    // sets the ready time to 5 and the info to "USB mic". An error replaces the info and is kept
    // among the events too.
    const QStringList parts = pieces(line);
    const QString kind = parts.value(0);
    if (kind == QLatin1String("w") && parts.size() >= 4) {
        const std::optional<double> t = number(parts[1]);
        const std::optional<double> rms = number(parts[2]);
        const std::optional<double> peak = number(parts[3]);
        if (t && rms && peak)
            m_windows.append({*t, *rms, *peak});
    } else if (kind == QLatin1String("ready") && parts.size() >= 2) {
        m_readyAt = number(parts[1]);
        m_info = parts.mid(2).join(QLatin1Char(' '));
    } else if (kind == QLatin1String("change") || kind == QLatin1String("restarted")) {
        m_events.append(line);
    } else if (kind == QLatin1String("error")) {
        m_info = line;
        m_events.append(line);
    }
}

qint32 CallCheck::Call::pid() const
{
    return qint32(m_process->processId());
}

bool CallCheck::Call::isRunning() const
{
    return m_process->state() != QProcess::NotRunning;
}

bool CallCheck::Call::waitReady()
{
    // A call that exits early ends the wait at once instead of using up the limit. One that
    // reported ready and then exited still counts as ready.
    RunLoop::waitUntil(readyLimit, [this] { return readyAt() || !isRunning(); }, 0.05);
    return readyAt().has_value();
}

void CallCheck::Call::waitExit(double timeout)
{
    // Returns early when the call exits by itself. At the timeout it is only asked to terminate,
    // with a short spin afterwards and no kill.
    RunLoop::waitUntil(timeout, [this] { return !isRunning(); }, 0.05);
    end();
    RunLoop::spin(0.1);
}

void CallCheck::Call::end()
{
    if (isRunning())
        m_process->terminate();
}

std::optional<double> CallCheck::Call::readyAt() const
{
    const QMutexLocker locker(&m_lock);
    return m_readyAt;
}

QString CallCheck::Call::info() const
{
    const QMutexLocker locker(&m_lock);
    return m_info;
}

QList<CallCheck::Call::Window> CallCheck::Call::windows() const
{
    const QMutexLocker locker(&m_lock);
    return m_windows;
}

QStringList CallCheck::Call::eventLines() const
{
    const QMutexLocker locker(&m_lock);
    return m_events;
}

QString CallCheck::Call::events(double since) const
{
    // Times become offsets from since: with since 100, "change 105.25 mono" turns into "change at
    // +5.25 s mono". An event without a readable second word, such as an error message, is kept as
    // it came.
    QStringList rewritten;
    for (const QString& event : eventLines()) {
        const QStringList parts = pieces(event);
        const std::optional<double> time = parts.size() >= 2 ? number(parts[1]) : std::nullopt;
        if (!time) {
            rewritten.append(event);
            continue;
        }
        rewritten.append(parts[0] + QStringLiteral(" at ") + QString::asprintf("%+.2f", *time - since)
                         + QStringLiteral(" s ") + parts.mid(2).join(QLatin1Char(' ')));
    }
    return rewritten.join(QStringLiteral("; "));
}

int CallCheck::Call::changes() const
{
    const QStringList events = eventLines();
    // Counts by the first word, so restarts and errors, which share the list, are left out.
    return int(std::count_if(events.begin(), events.end(),
                             [](const QString& event) { return event.startsWith(QLatin1String("change")); }));
}

CallCheck::Phase CallCheck::Call::phase(double from, double to) const
{
    // Windows on either bound count, and four are expected per second: 3 seconds expect 12, of
    // which enough() asks for 8. The gap is measured between neighbouring windows only, so silence
    // at the start or end of the span shows in the count and not in longestGap.
    QList<double> times;
    QList<double> levels;
    Phase phase;
    for (const Window& window : windows()) {
        if (window.t < from || window.t > to)
            continue;
        times.append(window.t);
        levels.append(window.rms);
        phase.peak = std::max(phase.peak, window.peak);
    }
    phase.count = int(times.size());
    phase.expected = std::max(0, int(std::floor((to - from) * 4)));
    phase.median = medianOf(levels, -140.0);
    std::sort(times.begin(), times.end());
    for (qsizetype i = 1; i < times.size(); ++i)
        phase.longestGap = std::max(phase.longestGap, times[i] - times[i - 1]);
    return phase;
}

std::shared_ptr<CallCheck::Recording> CallCheck::Recording::make()
{
    // The object must be owned by a shared_ptr from the start, because start() calls
    // weak_from_this().
    return std::shared_ptr<Recording>(new Recording);
}

void CallCheck::Recording::start(AudioCapture& capture)
{
    capture.setOnLevel({});
    // The handler holds the recording weakly, so the capture doesn't keep it alive and frames that
    // come after its release are dropped. It is set before the capture starts, so the first frame
    // has somewhere to go.
    capture.setOnFrame([recording = weak_from_this()](const QList<float>& frame) {
        if (const std::shared_ptr<Recording> alive = recording.lock())
            alive->add(now(), frame);
    });
    capture.start(&m_owner);
}

void CallCheck::Recording::stop(AudioCapture& capture)
{
    // Marked before the capture is stopped, so the time that stopping takes is not counted by
    // heard() as time without sound.
    markStopped(now());
    capture.stop(&m_owner);
}

void CallCheck::Recording::add(double time, const QList<float>& frame)
{
    float largest = 0;
    double squares = 0;
    for (const float sample : frame) {
        largest = std::max(largest, std::abs(sample));
        squares += double(sample) * sample;
    }
    // The two floors keep the logarithm from zero and both come to -140 dBFS, 1e-7 as an amplitude
    // and 1e-14 as a mean square. A peak of 0.5 gives about -6 dBFS. An empty frame divides by 1
    // and gets the floor.
    const Frame measured{time, float(20 * std::log10(std::max(double(largest), 1e-7))),
                         float(10 * std::log10(std::max(squares / double(std::max<qsizetype>(frame.size(), 1)), 1e-14)))};
    const QMutexLocker locker(&m_lock);
    m_frames.append(measured);
}

void CallCheck::Recording::markStopped(double time)
{
    const QMutexLocker locker(&m_lock);
    // The first stop counts; a later call doesn't move the time.
    if (!m_stoppedAt)
        m_stoppedAt = time;
}

QList<CallCheck::Recording::Frame> CallCheck::Recording::frames() const
{
    const QMutexLocker locker(&m_lock);
    return m_frames;
}

std::optional<double> CallCheck::Recording::stoppedAt() const
{
    const QMutexLocker locker(&m_lock);
    return m_stoppedAt;
}

double CallCheck::Recording::longestGap(double from, double to) const
{
    // Unlike Phase::longestGap, this counts the edges of the span. From 10 to 12 with frames at
    // 10.5 and 11 the answer is 1, the silence up to the end, and with no frames it is the whole 2
    // seconds.
    QList<double> times{from};
    for (const Frame& frame : frames())
        if (frame.t > from && frame.t < to)
            times.append(frame.t);
    times.append(to);
    double longest = 0;
    for (qsizetype i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    return longest;
}

CallCheck::Recording::Heard CallCheck::Recording::heard(double from, double to) const
{
    const QList<Frame> all = frames();
    const std::optional<double> stopped = stoppedAt();
    const double end = stopped ? std::min(to, *stopped) : to;
    // Starts one 32 ms frame before the first one received, so the capture's start-up is not held
    // against it. With a span from 10 to 14 and the first frame at 10.532, the start is 10.5 and
    // 3.5 s × 31.25 expects 109 frames, of which 72 are enough.
    const double start = all.isEmpty() ? from : std::max(from, all.first().t - 0.032);

    QList<float> levels;
    float peak = -140;
    for (const Frame& frame : all) {
        if (frame.t < start || frame.t > end)
            continue;
        levels.append(frame.rms);
        peak = std::max(peak, frame.peak);
    }
    const qint64 expected = qint64((end - start) * 31.25);
    Heard heard;
    heard.median = medianOf(levels, -140.0f);
    heard.ok = enough(levels.size(), expected) && peak > -120;
    heard.text = QString::asprintf("%d/%lld windows, median %.1f dBFS, peak %.1f dBFS", int(levels.size()),
                                   static_cast<long long>(expected), double(heard.median), double(peak));
    return heard;
}

CallCheck::Scenarios CallCheck::scenarios(const QStringList& names)
{
    // "x3" sets the number of rounds and "first:vp:on" adds one scenario: call first, with voice
    // processing, Pemzo's forced on. A third part other than on or off leaves Pemzo's choice open,
    // and a name without three parts is skipped. If no scenario comes out, all eight combinations
    // are used, so "x3" alone plays those three times.
    Scenarios result;
    for (const QString& name : names) {
        if (name.startsWith(QLatin1Char('x')) && onlyDigits(QStringView(name).mid(1))) {
            bool ok = false;
            const qint64 times = name.mid(1).toLongLong(&ok);
            if (ok)
                result.times = times;
            continue;
        }
        const QStringList parts = name.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (parts.size() != 3)
            continue;
        std::optional<bool> pemzoVP;
        if (parts[2] == QLatin1String("on"))
            pemzoVP = true;
        else if (parts[2] == QLatin1String("off"))
            pemzoVP = false;
        result.each.append({parts[0] == QLatin1String("first"), parts[1] == QLatin1String("vp"), pemzoVP});
    }
    if (result.each.isEmpty()) {
        for (const bool callFirst : {true, false})
            for (const bool callVP : {false, true})
                for (const bool forced : {false, true})
                    result.each.append({callFirst, callVP, forced});
    }
    return result;
}

CallCheck::Run::Run(const Seams& seams, CheckOutput& out)
    : m_seams(seams)
    , m_out(out)
    , m_processes(seams.processes ? *seams.processes : AudioProcesses::system())
    , m_callProgram(seams.callProgram.isEmpty() ? QCoreApplication::applicationFilePath() : seams.callProgram)
{
}

CallCheck::Run::~Run() = default;

void CallCheck::Run::check(bool ok, const QString& text)
{
    m_out.expect(ok, text);
    if (!ok)
        ++m_failures;
}

void CallCheck::Run::fail(const QString& text)
{
    check(false, text);
}

void CallCheck::Run::line(const QString& text)
{
    m_out.line(text);
}

void CallCheck::Run::detail(const QString& text)
{
    m_out.detail(text);
}

void CallCheck::Run::released(const QString& label)
{
    // Looks only after a pause, so a release still on its way is not taken for a held microphone.
    RunLoop::spin(0.4);
    check(!MicrophoneUsers::isRecording(MicrophoneUsers::ownPid(), m_processes),
          label + QStringLiteral(": Pemzo holds nothing on the microphone"));
}

void CallCheck::Run::guardQuiet()
{
    // Pemzo and the calls it started are expected on the microphone, so they are left out. An
    // unknown list of users is treated like an empty one. Throwing leaves the running scenario at
    // once, whatever its depth.
    QSet<qint32> excluding = m_children;
    excluding.insert(MicrophoneUsers::ownPid());
    const std::optional<QList<MicrophoneUsers::User>> others = MicrophoneUsers::others(excluding, m_processes);
    if (!others || others->isEmpty())
        return;
    line(QStringLiteral("STOP another app started recording (") + descriptions(*others)
         + QStringLiteral("): leaving the microphone to it"));
    throw Interrupted();
}

void CallCheck::Run::makeCallApp()
{
    // Nothing to copy: the sound server tells the calls apart by their pids.
    detail(QStringLiteral("(the calls run as Pemzo itself: no code signing on Linux)"));
}

void CallCheck::Run::startCall(Call& call, double seconds)
{
    call.start(seconds, m_callProgram);
    // The pid exists only once the process has started, and from here guardQuiet() no longer takes
    // this call for another app.
    m_children.insert(call.pid());
}

void CallCheck::Run::endCall(Call& call)
{
    // Read before the process ends, since QProcess reports pid 0 afterwards.
    m_children.remove(call.pid());
    call.end();
}

bool CallCheck::Run::startRecording(Recording& recording, AudioCapture& capture, const QString& failure)
{
    try {
        recording.start(capture);
        return true;
    } catch (const std::exception& error) {
        // The failure text has to end with an opening bracket, which is closed here after the
        // error's message.
        fail(failure + QString::fromUtf8(error.what()) + QLatin1Char(')'));
        return false;
    }
}

int CallCheck::run(const std::optional<QStringList>& explore)
{
    CheckOutput out;
    return run(explore, Seams{}, out);
}

int CallCheck::run(const std::optional<QStringList>& explore, const Seams& seams, CheckOutput& out)
{
    // No list at all runs the full check below, while an empty list goes to scenarios() and gives
    // its eight combinations.
    const QString first = explore ? explore->value(0) : QString();
    const bool cpu = first == QLatin1String("cpu");
    const bool timeline = first == QLatin1String("timeline");
    Scenarios plan;
    if (explore && !cpu && !timeline) {
        plan = scenarios(*explore);
        if (plan.isEmpty()) {
            out.notRun(QStringLiteral("no scenario to run"));
            return 2;
        }
    }

    if (!MicrophoneAccess::granted(seams.permission)) {
        out.line(MicrophoneAccess::refusal);
        return 2;
    }
    AudioProcesses& processes = seams.processes ? *seams.processes : AudioProcesses::system();
    if (const std::optional<QList<MicrophoneUsers::User>> others =
            MicrophoneUsers::others({MicrophoneUsers::ownPid()}, processes);
        others && !others->isEmpty()) {
        out.line(QStringLiteral("not now: ") + descriptions(*others) + QStringLiteral(" is using the microphone"));
        return 2;
    }

    std::unique_ptr<AudioCapture> capture;
    if (seams.capture) {
        capture = seams.capture();
    } else {
        AudioCapture::Services services;
        services.processes = seams.processes;
        capture = std::make_unique<AudioCapture>(std::move(services));
    }
    const std::optional<AudioInputDevice> device = capture->inputDevice();
    out.line(QStringLiteral("input: ") + (device ? device->summary() : QStringLiteral("none")));

    Run checks(seams, out);
    checks.makeCallApp();
    capture->setVoiceProcessing(true);
    try {
        if (cpu) {
            checks.cpu(*capture);
            return 0;
        }
        if (timeline) {
            // Plays one timeline per name after the first, call first only for "first". Without
            // further names nothing is played and the result is still 0.
            for (const QString& name : explore->mid(1))
                checks.timeline(*capture, name == QLatin1String("first"));
            return 0;
        }
        if (explore) {
            // Repeats the whole plan rather than each scenario: two scenarios with x3 run A B A B
            // A B. overlap() takes callVP before callFirst, the reverse of their order in
            // Scenario.
            for (qint64 round = 0; round < plan.times; ++round)
                for (const Scenario& scenario : std::as_const(plan.each))
                    checks.overlap(*capture, scenario.callVP, scenario.callFirst, scenario.pemzoVP);
        } else {
            for (const bool callVP : {false, true})
                checks.overlap(*capture, callVP, true, std::nullopt);
            for (const bool callVP : {false, true})
                checks.overlap(*capture, callVP, false, std::nullopt);
            for (const bool callVP : {false, true})
                checks.callEndsFirst(*capture, callVP);
            checks.lifecycle(*capture);
        }
    } catch (const std::exception&) {
        // An exception gives 2 even if checks had failed before it, because an unfinished run has
        // no verdict.
        out.line(QStringLiteral("INTERRUPTED: run it again once the microphone is free"));
        return 2;
    }
    if (checks.failures() == 0) {
        out.line(QStringLiteral("PASS"));
        return 0;
    }
    out.line(QStringLiteral("FAILED (%1)").arg(checks.failures()));
    return 1;
}

} // namespace pemzo
