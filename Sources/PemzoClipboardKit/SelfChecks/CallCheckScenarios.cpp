/*
 * Plays the scenarios in which dictations and a call share the microphone, and judges what both
 * sides heard. A scenario notes clock times around its steps, lets the event loop run in between,
 * and afterwards cuts the dictation's frames and the call's windows to spans built from those
 * times. The overlap, callEndsFirst and lifecycle scenarios count failed checks, while timeline
 * and cpu only print what they measure. Order matters: a dictation is stopped before the run asks
 * whether this process has released the microphone, and the look for other recording apps comes
 * before a scenario starts recording.
 */
#include "PemzoClipboardKit/SelfChecks/CallCheck.h"

#include "PemzoClipboardKit/SelfChecks/PlainRecorder.h"
#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoPlatform/Audio/AudioProcesses.h"
#include "PemzoVoice/Capture/AudioCapture.h"
#include "PemzoVoice/Capture/MicrophoneUsers.h"

#include <algorithm>
#include <cmath>

#include <sys/resource.h>

namespace pemzo {

namespace {

QString onOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString callKind(bool voiceProcessing)
{
    return voiceProcessing ? QStringLiteral("a call with voice processing") : QStringLiteral("a plain call");
}

// This process's processor time so far, user and system.
double processorSeconds()
{
    // RUSAGE_SELF covers all threads of this process but not the call, which is a process of its
    // own. A timeval of 1 s and 500000 µs becomes 1.5.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The capture's voice processing forced for one scenario, and left to the
// capture again however the scenario ends.
class Forcing {
    Q_DISABLE_COPY(Forcing)
public:
    // An empty value is passed on as well, so a scenario without forcing also begins with the
    // capture free to decide.
    Forcing(AudioCapture& capture, std::optional<bool> force) : m_capture(capture)
    {
        m_capture.setForceVoiceProcessing(force);
    }
    // Runs on early returns and on exceptions too, so a forced setting can't reach the next
    // scenario.
    ~Forcing() { m_capture.setForceVoiceProcessing(std::nullopt); }

private:
    AudioCapture& m_capture;
};

// Why the capture records without voice processing, when it knows or the
// sound server has nothing to give it.
QString withoutVoiceProcessing(const AudioCapture& capture, AudioProcesses& processes)
{
    // The capture's own note goes before the look at the sound server. The text is appended to a
    // check's message, so it brings its own colon, and stays empty when no reason is known.
    if (const std::optional<QString> note = capture.voiceProcessingNote())
        return QStringLiteral(": ") + *note;
    const std::optional<AudioServerState> state = processes.read();
    if (state && state->echoCancelSource().isEmpty())
        return QStringLiteral(": ") + PlainRecorder::noEchoCanceller;
    return {};
}

// Finds the process among those recording now. Only this process is left out of the list, so the
// simulated calls stay in it. The result is empty both when the list can't be read and when the
// process isn't in it.
std::optional<MicrophoneUsers::User> recording(qint32 pid, AudioProcesses& processes)
{
    const std::optional<QList<MicrophoneUsers::User>> others =
        MicrophoneUsers::others({MicrophoneUsers::ownPid()}, processes);
    if (!others)
        return std::nullopt;
    const auto found = std::find_if(others->begin(), others->end(),
                                    [pid](const MicrophoneUsers::User& user) { return user.pid == pid; });
    return found == others->end() ? std::nullopt : std::optional(*found);
}

} // namespace

// With the call first, the dictation starts about 1.5 s after the ready line and stops about 2.5 s
// later, which leaves more than three seconds of the call to judge afterwards. When the call
// joins, the dictation has already run for a second before the launch. The measured spans are
// judged only once the call has ended, because its windows keep coming until then.
void CallCheck::Run::overlap(AudioCapture& capture, bool callVP, bool callFirst, std::optional<bool> pemzoVP)
{
    // Throws before anything has been started, so there is nothing to undo here.
    guardQuiet();
    Call call(callVP);
    const std::shared_ptr<Recording> dictation = Recording::make();
    QString title = QStringLiteral("— ") + callKind(callVP) + QLatin1Char(' ')
        + (callFirst ? QStringLiteral("before, during and after a dictation") : QStringLiteral("joining a dictation"));
    if (pemzoVP)
        title += *pemzoVP ? QStringLiteral(" (Pemzo's voice processing forced on)") : QStringLiteral(" (forced off)");
    line(title);
    // Lives until the end of the scenario, so the setting holds for the start of the dictation in
    // either order.
    const Forcing forcing(capture, pemzoVP);
    // A forced setting may differ from the call's kind on purpose, so the checks that expect the
    // capture to match the call are skipped for it.
    const bool forced = pemzoVP.has_value();
    const QString notStarted = QStringLiteral("dictation started (");

    double dictationStart = 0;
    if (callFirst) {
        startCall(call, 8);
    } else {
        // Taken before the start, so the time the capture needs to get going counts as part of the
        // dictation.
        dictationStart = CallCheck::now();
        if (!startRecording(*dictation, capture, notStarted))
            return;
        if (!forced) {
            const bool inUse = capture.voiceProcessingInUse();
            check(inUse, QStringLiteral("the dictation started with voice processing (no call yet)")
                             + (inUse ? QString() : withoutVoiceProcessing(capture, m_processes)));
        }
        RunLoop::spin(1);
        try {
            startCall(call, 8);
        } catch (...) {
            // The dictation is already recording here. It has to let go of the capture before the
            // launch error leaves the scenario.
            dictation->stop(capture);
            throw;
        }
    }

    // Without a ready line there is no time to build the spans from, so the scenario ends here.
    // The info then holds the call's error line, if it printed one. With the call first, the
    // dictation hasn't started yet at this point.
    if (!call.waitReady()) {
        dictation->stop(capture);
        fail(QStringLiteral("the call started (") + call.info() + QLatin1Char(')'));
        endCall(call);
        return;
    }
    const double ready = *call.readyAt();

    if (callFirst) {
        RunLoop::spin(1.5);
        const std::optional<MicrophoneUsers::User> seen = recording(call.pid(), m_processes);
        // Fails when the call isn't found as well as when it is found with the other kind of
        // recording. The message tells these cases apart.
        check(seen && seen->voiceProcessing == callVP,
              QStringLiteral("Pemzo sees the call recording")
                  + (!seen                   ? QString()
                         : seen->voiceProcessing ? QStringLiteral(", with voice processing")
                                                 : QStringLiteral(", without voice processing")));
        dictationStart = CallCheck::now();
        if (!startRecording(*dictation, capture, notStarted)) {
            endCall(call);
            return;
        }
    } else {
        // The capture gets time to follow the call that has just joined before its state is read.
        // Going over to voice processing is given longer.
        RunLoop::spin(callVP ? 2.5 : 1);
    }

    const bool inUse = capture.voiceProcessingInUse();
    if (!forced) {
        const std::optional<QString> note = capture.voiceProcessingNote();
        // Holds in both orders: voice processing has to be on beside a call that uses it and off
        // beside a plain one.
        check(inUse == callVP, QStringLiteral("Pemzo records as the call does: voice processing ") + onOff(inUse)
                                   + (note ? QStringLiteral(" (") + *note + QLatin1Char(')') : QString()));
    }
    detail(QStringLiteral("call: ") + call.info() + QStringLiteral("; Pemzo: ") + capture.inputFormat()
           + QStringLiteral(", voice processing ") + onOff(inUse));

    RunLoop::spin(callFirst ? 2.5 : 1.7);
    const double stop = CallCheck::now();
    dictation->stop(capture);
    // The call lasts 8 s, and its last 0.2 s are left out so that the closing moment doesn't count
    // against it.
    const double callEnd = ready + 7.8;
    // Waits until 8.1 s after the ready line, but at least half a second when that time is near or
    // past.
    RunLoop::spin(std::max(callEnd + 0.3 - CallCheck::now(), 0.5));
    call.waitExit(15);

    const QString events = call.events(dictationStart);
    if (!events.isEmpty())
        detail(QStringLiteral("the call saw (from Pemzo's start): ") + events);

    // The first half second of the dictation is left out of the shared span, as the capture is
    // still starting.
    double shared = dictationStart + 0.5;
    if (!callFirst) {
        if (!forced) {
            const double limit = callVP ? 2.5 : 0.8;
            // Counted from the ready line and not from the later shared span, so the silence while
            // the capture changes over is included. A change to voice processing may take up to
            // 2.5 s, staying with a plain call less than 0.8 s.
            const double gap = dictation->longestGap(ready, stop);
            check(gap < limit,
                  QString::asprintf("Pemzo's longest gap in the audio while it matched the call: %.2f s (under %.1f)",
                                    gap, limit));
        }
        // Starts once the change-over should be done. With voice processing the dictation stops
        // about 4.2 s after the ready line, so roughly 1.7 s are judged, and with a plain call
        // about 1.5 s.
        shared = ready + (callVP ? 2.5 : 1.2);
    }

    const Phase during = call.phase(shared, stop);
    const Phase after = call.phase(stop + 0.5, callEnd);
    Phase before;
    if (callFirst) {
        before = call.phase(ready + 0.3, dictationStart);
        check(before.heard(), QStringLiteral("the call hears the microphone before: ") + before.text());
    }
    check(during.heard(), QStringLiteral("the call hears it while Pemzo records: ") + during.text());
    check(after.heard(), QStringLiteral("the call hears it after Pemzo stops: ") + after.text());
    if (!forced) {
        // A joining call has no time without the dictation before it, so its level afterwards
        // serves as the reference.
        const double reference = callFirst ? before.median : after.median;
        // Allows a drop of less than 20 dB: against a reference of -45 dB, a median of -60 passes
        // and one of -70 counts as muted.
        check(during.median > reference - 20,
              QString::asprintf("the call isn't muted while Pemzo records (%.0f dB against %.0f)", during.median,
                                reference));
        const int changes = call.changes();
        const QString times = changes == 0 ? QStringLiteral("never")
            : changes == 1                 ? QStringLiteral("once (as Pemzo matched it)")
                                           : QString::number(changes) + QStringLiteral(" times");
        // A call that was there first must not notice the dictation at all. A joining one may see
        // a single change, when the capture goes over to its kind of recording.
        check(changes <= (callFirst ? 0 : 1), QStringLiteral("the call's microphone was reconfigured ") + times);
    }

    Recording::Heard alone;
    if (!callFirst) {
        // Ends 0.1 s before the ready line, so that nothing of the call's own recording falls into
        // the span.
        alone = dictation->heard(dictationStart + 0.4, ready - 0.1);
        check(alone.ok, QStringLiteral("Pemzo heard the microphone before the call: ") + alone.text);
    }
    const Recording::Heard alongside = dictation->heard(shared + 0.2, stop - 0.1);
    check(alongside.ok, QStringLiteral("Pemzo hears it alongside the call: ") + alongside.text);
    // Needs the level from before the call, which is measured only when the call joins. In the
    // other order it would still be the -140 of an empty result.
    if (!forced && !callFirst)
        check(alongside.median > alone.median - 20,
              QString::asprintf("Pemzo isn't muted once the call joins (%.0f dB against %.0f)", double(alongside.median),
                                double(alone.median)));

    released(QStringLiteral("after the dictation"));
    endCall(call);
}

// The call lasts 3 s and the dictation joins it a second after the ready line, so it goes on
// recording when the call hangs up. A second call then shows that the microphone still works for
// others after this.
void CallCheck::Run::callEndsFirst(AudioCapture& capture, bool callVP)
{
    guardQuiet();
    Call call(callVP);
    line(QStringLiteral("— a dictation that outlasts ") + callKind(callVP));
    startCall(call, 3);
    if (!call.waitReady()) {
        fail(QStringLiteral("the call started (") + call.info() + QLatin1Char(')'));
        endCall(call);
        return;
    }
    RunLoop::spin(1);
    const std::shared_ptr<Recording> dictation = Recording::make();
    if (!startRecording(*dictation, capture, QStringLiteral("dictation started ("))) {
        endCall(call);
        return;
    }
    call.waitExit(15);
    // Everything heard up to here may still belong to the shared time. The check counts from 0.3 s
    // later, which leaves about 1.6 s of the 2 s wait.
    const double hungUp = CallCheck::now();
    m_children.remove(call.pid());
    RunLoop::spin(2);
    const double stop = CallCheck::now();
    dictation->stop(capture);

    const Recording::Heard heard = dictation->heard(hungUp + 0.3, stop - 0.1);
    check(heard.ok, QStringLiteral("Pemzo keeps hearing the microphone after the call hung up: ") + heard.text);
    released(QStringLiteral("after the dictation"));

    // Time has passed since the first look, and another app may have begun recording meanwhile.
    guardQuiet();
    lastCall(callVP, 2, QStringLiteral("the next call started ("), QStringLiteral("the next call hears the microphone: "));
    endCall(call);
}

// Nothing else records during this call, so its windows show whether the earlier steps left the
// microphone usable.
void CallCheck::Run::lastCall(bool callVP, double seconds, const QString& notStarted, const QString& heard)
{
    Call call(callVP);
    startCall(call, seconds);
    if (!call.waitReady()) {
        fail(notStarted + call.info() + QLatin1Char(')'));
    } else {
        const double ready = *call.readyAt();
        call.waitExit(15);
        // The span is fixed to a call of two seconds, whatever length is given: 1.6 s, or about
        // six windows. A shorter call would end inside it and lack windows.
        const Phase phase = call.phase(ready + 0.3, ready + 1.9);
        check(phase.heard(), heard + phase.text());
    }
    endCall(call);
}

// Goes from plain repetition to the awkward cases: quick cancels, a late stop, failing starts and
// a device change. A dictation that can't start ends the whole sequence, since the later steps
// build on a working capture.
void CallCheck::Run::lifecycle(AudioCapture& capture)
{
    line(QStringLiteral("— dictations back to back"));
    for (int number = 1; number <= 5; ++number) {
        guardQuiet();
        const std::shared_ptr<Recording> dictation = Recording::make();
        const double start = CallCheck::now();
        if (!startRecording(*dictation, capture, QStringLiteral("dictation %1 started (").arg(number)))
            return;
        RunLoop::spin(0.6);
        dictation->stop(capture);
        const double end = CallCheck::now();
        // Leaves out the first quarter second for starting up and the last 0.05 s before the end.
        const Recording::Heard heard = dictation->heard(start + 0.25, end - 0.05);
        // A failure is reported for whichever dictation it hits, a success only for the fifth, so
        // a good run prints one line and not five.
        if (!heard.ok || number == 5)
            check(heard.ok, QStringLiteral("dictation %1 heard the microphone: ").arg(number) + heard.text);
    }
    released(QStringLiteral("after five in a row"));

    line(QStringLiteral("— cancelled right after starting"));
    // With no wait, the stop follows the start directly. What was heard isn't judged here, only
    // that the microphone is free afterwards.
    for (const double wait : {0.0, 0.0, 0.05, 0.15}) {
        guardQuiet();
        const std::shared_ptr<Recording> dictation = Recording::make();
        if (!startRecording(*dictation, capture, QStringLiteral("dictation started (")))
            return;
        RunLoop::spin(wait);
        dictation->stop(capture);
    }
    released(QStringLiteral("after four cancelled at once"));

    line(QStringLiteral("— a late stop from the last dictation"));
    // In the first round the last dictation is stopped properly and then once more after the next
    // has begun. In the second it still runs when the next takes over the capture, and its only
    // stop comes late.
    for (const bool stoppedFirst : {true, false}) {
        guardQuiet();
        const QString started = QStringLiteral("dictations started (");
        const std::shared_ptr<Recording> last = Recording::make();
        if (!startRecording(*last, capture, started))
            return;
        if (stoppedFirst)
            last->stop(capture);
        const std::shared_ptr<Recording> next = Recording::make();
        if (!startRecording(*next, capture, started)) {
            // In the second round the last dictation may still be recording, so it is stopped
            // before leaving.
            last->stop(capture);
            return;
        }
        const double noted = CallCheck::now();
        last->stop(capture);
        RunLoop::spin(0.8);
        const double end = CallCheck::now();
        // Only what comes after the late stop counts, since a next dictation that was cut short
        // would still have frames from before it.
        const Recording::Heard heard = next->heard(noted + 0.2, end - 0.05);
        check(heard.ok, QStringLiteral("the next dictation (")
                            + (stoppedFirst ? QStringLiteral("started after it") : QStringLiteral("started over the last"))
                            + QStringLiteral(") isn't cut short by it: ") + heard.text);
        next->stop(capture);
        released(QStringLiteral("after both"));
    }

    line(QStringLiteral("— a start that fails"));
    guardQuiet();
    // A start gets two tries, as the next step shows with one failure, so two failures use up
    // both.
    capture.setFailNextStarts(2);
    {
        const std::shared_ptr<Recording> dictation = Recording::make();
        try {
            // Started directly and not through startRecording, which would count the wanted
            // exception as a failed check.
            dictation->start(capture);
            fail(QStringLiteral("a failing start says so"));
            // The start went through against expectation, so the dictation must be ended before
            // the microphone is checked as released.
            dictation->stop(capture);
        } catch (const std::exception& error) {
            // Any standard exception is caught here, but only the capture's Unavailable passes.
            // Another type becomes a failed check and doesn't end the run.
            check(dynamic_cast<const AudioCapture::Unavailable*>(&error) != nullptr,
                  QStringLiteral("a failing start says so: ") + QString::fromUtf8(error.what()));
        }
    }
    released(QStringLiteral("after the failed start"));
    capture.setFailNextStarts(1);
    {
        const QString works = QStringLiteral("a start that fails once works on its second try");
        const std::shared_ptr<Recording> dictation = Recording::make();
        const double start = CallCheck::now();
        if (!startRecording(*dictation, capture, works + QStringLiteral(" (")))
            return;
        RunLoop::spin(0.8);
        dictation->stop(capture);
        const double end = CallCheck::now();
        const Recording::Heard heard = dictation->heard(start + 0.4, end - 0.05);
        check(heard.ok, works + QStringLiteral(": ") + heard.text);
    }
    released(QStringLiteral("after it"));

    line(QStringLiteral("— the input device changes mid-recording"));
    for (const bool setting : {true, false}) {
        guardQuiet();
        capture.setVoiceProcessing(setting);
        const std::shared_ptr<Recording> dictation = Recording::make();
        if (!startRecording(*dictation, capture, QStringLiteral("dictation started (")))
            return;
        RunLoop::spin(0.8);
        const double changed = CallCheck::now();
        capture.simulateDeviceChange();
        RunLoop::spin(1.2);
        dictation->stop(capture);
        const double end = CallCheck::now();
        // Begins 0.4 s after the change, so frames from before it can't hide a recording that
        // never came back.
        const Recording::Heard heard = dictation->heard(changed + 0.4, end - 0.05);
        check(heard.ok, QStringLiteral("with voice processing ") + onOff(setting)
                            + QStringLiteral(", it carries on after the change: ") + heard.text);
        const bool inUse = capture.voiceProcessingInUse();
        // The reason is added only when voice processing was wanted and is missing. When it was
        // set off and is on all the same, there is none to give.
        check(inUse == setting, QStringLiteral("voice processing is as set after the change (") + onOff(inUse)
                                    + QLatin1Char(')')
                                    + (inUse || !setting ? QString() : withoutVoiceProcessing(capture, m_processes)));
        released(QStringLiteral("after it"));
    }
    // The loop ends with the setting off, so it is turned on again for the dictations that follow.
    capture.setVoiceProcessing(true);

    line(QStringLiteral("— the microphone test, then a dictation"));
    guardQuiet();
    {
        const QString started = QStringLiteral("test and dictation started (");
        const std::shared_ptr<Recording> test = Recording::make();
        if (!startRecording(*test, capture, started))
            return;
        RunLoop::spin(0.6);
        test->stop(capture);
        // Follows the end of the test without a pause, so the capture has to be ready again at
        // once.
        const std::shared_ptr<Recording> dictation = Recording::make();
        if (!startRecording(*dictation, capture, started))
            return;
        const double start = CallCheck::now();
        RunLoop::spin(0.8);
        dictation->stop(capture);
        const double end = CallCheck::now();
        const Recording::Heard heard = dictation->heard(start + 0.4, end - 0.05);
        check(heard.ok, QStringLiteral("the dictation after the test hears the microphone: ") + heard.text);
    }
    released(QStringLiteral("after both"));
    guardQuiet();
    lastCall(false, 2, QStringLiteral("the last call started ("),
             QStringLiteral("a call made after all of it hears the microphone: "));
}

// Shows step by step how both sides change. Nothing is counted as failed here, and a dictation
// that can't start throws to the caller.
void CallCheck::Run::timeline(AudioCapture& capture, bool callFirst)
{
    guardQuiet();
    Call call(true);
    const std::shared_ptr<Recording> dictation = Recording::make();
    line(QStringLiteral("— timeline: a call with voice processing ")
         + (callFirst ? QStringLiteral("first") : QStringLiteral("joining")));
    // The printed times are relative to this moment, the call's ready time and events included.
    const double t0 = CallCheck::now();
    bool started = false;
    if (!callFirst) {
        dictation->start(capture);
        started = true;
        RunLoop::spin(0.5);
    }
    startCall(call, 6);

    // Forty steps with a pause of 0.1 s make a little over four seconds, less than the six the
    // call lasts.
    for (int step = 0; step < 40; ++step) {
        const std::optional<double> ready = call.readyAt();
        // With the call first, the dictation waits until the call has been ready for more than a
        // second, so the lines also show the call on its own.
        if (!started && ready && CallCheck::now() - *ready > 1) {
            dictation->start(capture);
            started = true;
            line(QString::asprintf("  %+.2f Pemzo started: voice processing %s", CallCheck::now() - t0,
                                   qUtf8Printable(onOff(capture.voiceProcessingInUse()))));
        }
        const std::optional<MicrophoneUsers::User> seen = recording(call.pid(), m_processes);
        const double now = CallCheck::now();
        int count = 0;
        float peak = -140;
        for (const Recording::Frame& frame : dictation->frames()) {
            // Keeps the frames of the last tenth of a second, about one step. With none, the peak
            // stays at -140.
            if (frame.t < now - 0.1)
                continue;
            ++count;
            peak = std::max(peak, frame.peak);
        }
        const char* callState = !seen ? "not recording" : seen->voiceProcessing ? "vp" : "plain";
        // The raw peak is a plain amplitude and is turned into decibels here. The floor of 1e-7
        // gives -140 dB and keeps the logarithm away from zero.
        line(QString::asprintf("  %+.2f call %s | Pemzo vp %s %s, %d frames, peak %.0f, raw peak %.0f", now - t0,
                               callState, capture.voiceProcessingInUse() ? "on " : "off",
                               qUtf8Printable(capture.inputFormat()), count, double(peak),
                               20 * std::log10(std::max(double(capture.lastRawPeak()), 1e-7))));
        RunLoop::spin(0.1);
    }

    dictation->stop(capture);
    call.waitExit(15);
    const std::optional<double> ready = call.readyAt();
    line((ready ? QStringLiteral("  call ready at ") + QString::asprintf("%+.2f", *ready - t0)
                : QStringLiteral("  call never ready (") + call.info() + QLatin1Char(')'))
         + QStringLiteral("; ") + call.events(t0));
    endCall(call);
}

void CallCheck::Run::cpu(AudioCapture& capture)
{
    // The settings take turns, two recordings each, so a slow change in the load shows in both and
    // not in one alone.
    for (const bool voiceProcessing : {true, false, true, false}) {
        guardQuiet();
        const Forcing forcing(capture, voiceProcessing);
        const double processorBefore = processorSeconds();
        const double start = CallCheck::now();
        const std::shared_ptr<Recording> recording = Recording::make();
        recording->start(capture);
        RunLoop::spin(5);
        recording->stop(capture);
        const double used = processorSeconds() - processorBefore;
        const double elapsed = CallCheck::now() - start;
        // The time includes the start and the stop of the capture. For example, 0.25 s of
        // processor time in 5.0 s makes 5% of one core, and work on several threads can go above
        // 100%.
        detail(QString::asprintf("a recording %s voice processing: %.2f s of CPU in %.1f s (%.0f%% of a core)",
                                 voiceProcessing ? "with" : "without", used, elapsed, used / elapsed * 100));
        // The pause lies outside the measured time and lets the capture settle before the next
        // setting.
        RunLoop::spin(1);
    }
}

} // namespace pemzo
