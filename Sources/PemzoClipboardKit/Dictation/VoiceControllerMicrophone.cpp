// The microphone outside a dictation: permission, the timed test, training
// clips, the microphone mode and the advice after a take.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"
#include "PemzoVoice/VoiceLog.h"

#include <QPointer>

#include <QCoroTask>

namespace pemzo {

namespace {

// Turns a caught exception into text for the user. The handler for Unavailable stands before the
// general one, so that its own description is used, and something thrown that isn't a
// std::exception still gives a text. The pointer must hold an exception, since
// std::rethrow_exception requires one.
QString exceptionText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AudioCapture::Unavailable& unavailable) {
        return unavailable.description();
    } catch (const std::exception& other) {
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// A free coroutine rather than a capturing lambda: its parameters are copied into the coroutine's
// frame, so the request and the handler outlive the caller while the user decides.
QCoro::Task<> askPermission(QPointer<VoiceController> self, std::function<QCoro::Task<bool>()> request,
                            std::function<void(bool)> answered)
{
    auto asking = request();
    const bool yes = co_await asking;
    // The controller can be destroyed before the user answers. The handler of requestMicrophone
    // uses its pointer unchecked and relies on this test.
    if (self)
        answered(yes);
}

} // namespace

// Asks the system hook at every call. m_mic is only the last answer seen, and changes through
// setMic.
AudioCapture::Permission VoiceController::permission() const
{
    return m_micPermission();
}

// Signals real changes only, so readPermission can be called as often as needed without repeated
// micChanged signals.
void VoiceController::setMic(AudioCapture::Permission permission)
{
    if (m_mic == permission)
        return;
    m_mic = permission;
    Q_EMIT micChanged();
}

void VoiceController::readPermission()
{
    setMic(permission());
}

// Returns at once and handles the answer later. The capture is prepared only after a yes, while
// onChange runs for either answer.
void VoiceController::requestMicrophone()
{
    const QPointer<VoiceController> self(this);
    askPermission(self, m_requestPermission, [self](bool yes) {
        self->setMic(yes ? AudioCapture::Permission::granted : AudioCapture::Permission::denied);
        if (yes)
            self->m_capture->prepare();
        self->onChange();
    });
}

// Does nothing while a dictation or another test runs, or without permission. A test that starts
// is ended by its timer, or earlier by whoever calls stopMicTest.
void VoiceController::testMicrophone(double seconds)
{
    // 1.
    if (m_session || m_micTester || permission() != AudioCapture::Permission::granted)
        return;
    // 2.
    m_micTester = std::make_shared<MicTester>();
    // Shared, so that each copy of the frame handler adds to the same running levels.
    auto meter = std::make_shared<InputLevels>();
    // 3. The meter lives on the capture thread; copies go to the main thread.
    const QPointer<VoiceController> self(this);
    // A level handler set by startClip may still be in place and would report the test's levels to
    // the clip's caller.
    m_capture->setOnLevel({});
    m_capture->setOnFrame([self, meter](const QList<float>& frame) {
        meter->add(frame);
        // The snapshot is taken on the capture thread, so the main thread doesn't read the meter
        // while a frame is being added.
        const InputLevels copy = *meter;
        QMetaObject::invokeMethod(
            self.data(),
            [self, copy] {
                // A snapshot queued before the test stopped can arrive after it. Without the
                // tester check it would bring levels back after stopMicTest had cleared them.
                if (self && self->m_micTester)
                    self->onMicLevels(copy);
            },
            Qt::QueuedConnection);
    });
    // 4.
    try {
        // The tester's address stands for this use of the capture: stopMicTest passes the same
        // pointer to stop, so the object must live until then.
        m_capture->start(m_micTester.get(), std::nullopt);
    } catch (...) {
        // 5.
        const QString text = exceptionText(std::current_exception());
        // Undoes the steps above. With m_micTester left set, every later test would return at the
        // first check.
        m_capture->setOnFrame({});
        m_micTester.reset();
        m_micTestProblem = text;
        onMicLevels(std::nullopt);
        ProblemLog::shared().add(QStringLiteral("microphone"), QStringLiteral("the test couldn't start it: ") + text);
        return;
    }
    // A start that works clears the problem left by an earlier test.
    m_micTestProblem.reset();
    // 6.
    m_micTestWork = m_scheduler.after(seconds, [self] {
        if (self)
            self->stopMicTest();
    });
}

// May be called with no test running: it then only drops the timer. startClip relies on that.
void VoiceController::stopMicTest()
{
    // Dropped before anything else, so the timer of a test stopped early can't cut a later one
    // short.
    m_micTestWork.reset();
    if (!m_micTester)
        return;
    // The capture is stopped while the tester still exists, because its pointer names what to
    // stop.
    m_capture->stop(m_micTester.get());
    m_capture->setOnFrame({});
    m_micTester.reset();
    onMicLevels(std::nullopt);
}

// Gets the microphone running before the picker opens. A test already under way is kept, and the
// picker still opens after the delay if no test could start.
void VoiceController::chooseMicMode()
{
    if (!m_micTester)
        testMicrophone(chooseTestSeconds);
    const QPointer<VoiceController> self(this);
    m_pickerWork = m_scheduler.after(pickerDelay, [self] {
        if (self)
            self->showMicPicker();
    });
}

// Records into a clip that the caller must keep. Throws Busy during a dictation and a readable
// problem without permission; what the capture's start throws passes through as well. onLevel may
// be empty.
std::shared_ptr<VoiceController::Clip> VoiceController::startClip(std::function<void(float)> onLevel)
{
    if (m_session)
        throw Busy();
    if (permission() != AudioCapture::Permission::granted)
        throw AudioFileReader::Problem::unreadable(QStringLiteral("Pemzo isn't allowed to use the microphone"));
    // A running test gives way: its handlers are about to be replaced, and its timer must not fire
    // into the clip.
    stopMicTest();
    auto clip = std::make_shared<Clip>();
    // Weak, so the frame handler doesn't keep the clip alive. Once the caller lets go of it, late
    // frames are dropped.
    const std::weak_ptr<Clip> weak = clip;
    m_capture->setOnFrame([weak](const QList<float>& frame) {
        if (const std::shared_ptr<Clip> clip = weak.lock()) {
            // Frames are appended from the capture's side, so whoever reads the samples meanwhile
            // must take this lock too.
            const QMutexLocker locker(&clip->lock);
            clip->samples.append(frame);
        }
    });
    const QPointer<VoiceController> self(this);
    m_capture->setOnLevel([self, onLevel](float level) {
        QMetaObject::invokeMethod(
            self.data(),
            [onLevel, level] {
                if (onLevel)
                    onLevel(level);
            },
            Qt::QueuedConnection);
    });
    m_capture->start(clip.get(), std::nullopt);
    return clip;
}

// Gives a hint at most once a day for each kind, and marks it as given before returning it. A call
// that returns advice is therefore expected to show it.
std::optional<DictationAdvice::Value> VoiceController::micAdvice(std::span<const float> samples, bool voiceProcessing)
{
    // 1.
    const DictationAdvice::Levels levels(samples);
    DictationAdvice::Value advice =
        DictationAdvice::after(levels, voiceProcessing, micMode() == MicMode::Mode::voiceIsolation);
    // Without a picker there is nowhere to send the user for Voice Isolation.
    if (advice == DictationAdvice::none || (advice == DictationAdvice::voiceIsolation && !hasMicPicker()))
        return std::nullopt;
    // 2.
    const qint64 today = m_clock.nowMillis() / 1000 / 86400;
    // 3.
    const QString key = advice == DictationAdvice::moveCloser ? closerHintDayKey : noisyHintDayKey;
    // Days are whole days of the clock's milliseconds: 172,800,000 / 1000 / 86400 is day 2, and so
    // is every value up to 259,199,999. Each hint has its own key, so one doesn't silence the
    // other.
    if (m_defaults.integer(key) == today)
        return std::nullopt;
    // 4.
    m_defaults.set(key, today);
    qCInfo(voiceLog, "mic advice: %s", advice == DictationAdvice::moveCloser ? "moveCloser" : "voiceIsolation");
    return advice;
}

// Either confirms that the mode is already on, or opens the picker and polls until the user has
// chosen it or the time limit has passed.
void VoiceController::pickVoiceIsolation()
{
    // 1.
    m_pill->model().action.reset();
    // 2.
    if (micMode() == MicMode::Mode::voiceIsolation) {
        m_pill->show(PillModel::Phase::done(QStringLiteral("Voice Isolation is on"), true), std::nullopt, 2);
        return;
    }
    // 3.
    const QStringList others = otherApps();
    const QString app = Edition::current().appName;
    chooseMicMode();
    // 4.
    const QString detail = others.isEmpty()
        ? QStringLiteral("Top right of your screen: Mic Mode, ") + app + QStringLiteral(" › click Voice Isolation.")
        : QStringLiteral("Top right of your screen: Mic Mode › Voice Isolation for ") + app + QStringLiteral(", not ")
            + others.first() + QStringLiteral(".");
    // If another app is listed, the detail names the first one as the entry not to pick; otherwise
    // it only says where to click.
    m_pill->show(PillModel::Phase::done(QStringLiteral("Pick Voice Isolation"), true), detail, 30);
    // 5.
    m_isolationSince = now();
    const QPointer<VoiceController> self(this);
    // The mode is polled and compared with the time stored in m_isolationSince. Both ways out end
    // the polling and the microphone test.
    m_isolationWatch = m_scheduler.every(isolationPoll, 0, [self, app] {
        if (!self)
            return;
        if (self->micMode() == MicMode::Mode::voiceIsolation) {
            self->m_isolationWatch.reset();
            self->stopMicTest();
            self->onChange();
            // A dictation may have begun during the wait; the pill is then left to it.
            if (!self->m_session)
                self->m_pill->show(PillModel::Phase::done(QStringLiteral("Voice Isolation is on"), true),
                                   QStringLiteral("From now on ") + app + QStringLiteral(" hears only your voice."), 3);
        } else if (self->now() - self->m_isolationSince > isolationWatchLimit) {
            self->m_isolationWatch.reset();
            self->stopMicTest();
        }
    });
}

// Joins the processing, an optional note in brackets and the mode's name. Raw input with the note
// "x" starts with "raw (x), ".
QString VoiceController::inputDescription() const
{
    QString text = m_capture->voiceProcessingInUse() ? QStringLiteral("voice processing") : QStringLiteral("raw");
    if (const std::optional<QString> note = m_capture->voiceProcessingNote())
        text += QStringLiteral(" (") + *note + QStringLiteral(")");
    return text + QStringLiteral(", ") + MicMode::name(micMode());
}

MicMode::Mode VoiceController::micMode() const
{
    return m_micModes.active();
}

bool VoiceController::hasMicPicker() const
{
    return m_micModes.hasPicker();
}

void VoiceController::showMicPicker()
{
    m_micModes.showPicker();
}

QStringList VoiceController::otherApps() const
{
    return m_otherAppNames();
}

} // namespace pemzo
