// Starting a dictation: the key machine's commands, the checks that may
// refuse a start, the session and the engine that reaches it later.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/Polisher.h"
#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "PemzoVoice/Engine/SpeechDenoiser.h"
#include "PemzoVoice/Engine/VoiceActivityDetector.h"
#include "PemzoVoice/Engine/VoiceSegmenter.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "PemzoVoice/TextRules/WordLists.h"
#include "PemzoVoice/VoiceLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

namespace pemzo {

namespace {

const QString reduceNoiseKey = QStringLiteral("dictation.reduceNoise");
const QString dictatingReason = QStringLiteral("Dictating");
const QString modelFailedPrefix = QStringLiteral("The voice model couldn't be loaded: ");
const QString modelFailedFallback = QStringLiteral("The voice model couldn't be loaded.");

} // namespace

// Runs one command from the key machine, then refreshes the bindings. Each case breaks instead of
// returning, so applyBindings() runs even after a refused start. A stop or cancel only asks the
// live session; the rest follows when the session reports back through onState.
void VoiceController::perform(const DictationKeys::Command& command)
{
    using Kind = DictationKeys::Command::Kind;
    switch (command.kind) {
    case Kind::start:
        begin(command.hold, command.quiet);
        break;
    case Kind::stop:
        // Both values are in place before stop() because handOff() copies them into the take.
        // m_stoppedAt also marks the session as ending: if a new start arrives before the session
        // reports finishing, begin() sees the mark and hands the old session off.
        m_polishThis = command.polish;
        m_stoppedAt = m_clock.nowMillis();
        if (m_session)
            m_session->stop();
        break;
    case Kind::cancel:
        cancel(command.silent);
        break;
    case Kind::confirm:
        showListening();
        break;
    case Kind::latch: {
        const PillModel::Phase phase = m_pill->model().phase();
        // Only a listening pill is latched; any other phase is left as it is. The polish flag is
        // carried over, so only the second argument changes.
        if (phase.is(PillModel::Phase::Kind::listening))
            m_pill->model().setPhase(PillModel::Phase::listening(phase.polish(), true));
        break;
    }
    case Kind::reinsert:
        reinsertLast();
        break;
    case Kind::switchMode:
        switchMode(1);
        break;
    }
    applyBindings();
}

// With a live session this only marks it and asks it to stop; the take made later inherits the
// mark. Without one it picks the most recently started take that isn't cancelled yet, so repeated
// cancels walk backwards: with takes started at 1000 and 5000, the first call cancels the one from
// 5000 and the second the one from 1000.
void VoiceController::cancel(bool silent)
{
    if (m_session) {
        // Set before cancel(), so that the finishing state skips the stop sound and the
        // transcribing pill, and handOff() copies the mark into the take.
        m_cancelled = true;
        m_session->cancel();
    } else {
        std::shared_ptr<Take> latest;
        const auto consider = [&latest](const std::shared_ptr<Take>& take) {
            if (!take->cancelled && (!latest || take->started > latest->started))
                latest = take;
        };
        for (const auto& take : std::as_const(m_finishing))
            consider(take);
        for (const auto& take : std::as_const(m_delivering))
            consider(take);
        if (latest) {
            // finished() tests the flag when the outcome arrives, and request_stop() signals work
            // already under way for the take.
            latest->cancelled = true;
            latest->work.request_stop();
            qCInfo(voiceLog, "cancelled while finishing");
            const QPointer<VoiceController> self(this);
            QMetaObject::invokeMethod(
                this,
                [self] {
                    if (self)
                        self->applyBindings();
                },
                Qt::QueuedConnection);
        } else {
            // With nothing to cancel, the flag touches no take. begin() clears it when it sets up
            // the next session.
            m_cancelled = true;
        }
    }
    if (!silent)
        m_sounds->play(DictationSounds::Sound::cancel);
    m_pill->hide(0);
}

// Builds the text rules for the given text before the cursor. begin() first calls this with empty
// text, because the target isn't known yet, and then builds the same rules again in its
// setDictation callback. A change to the arguments here has to be made there too.
Dictation VoiceController::makeDictation(const QString& before) const
{
    return Dictation(before, [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
}

// Every check that can refuse a start comes before m_session is assigned, so a refusal leaves no
// half-made session behind. Past that point recording starts without waiting for the engine, which
// reaches the session through engineArrived(). A mode picked by hand is used up at the top, even
// when the start is then refused.
void VoiceController::begin(bool hold, bool quiet)
{
    // Callbacks that return to the controller hold this guarded pointer and test it, since they
    // may run after the controller is gone.
    const QPointer<VoiceController> self(this);
    // 1.
    const std::optional<QString> chosenMode = std::exchange(m_manualMode, std::nullopt);
    // 2.
    if (m_session && (m_stoppedAt || m_cancelled)) {
        // A stopped or cancelled session may still sit in m_session. Moving it into a take here
        // frees the slot, or the check in step 4 would swallow the new press. The false keeps
        // end() from resetting the key machine, which has just issued this start.
        handOff(m_session, false);
        PillModel& pill = m_pill->model();
        pill.setPhase(PillModel::Phase::hidden());
        pill.setDetail(std::nullopt);
        pill.action.reset();
    }
    // 3.
    m_holdChord = hold ? m_pendingHoldChord : std::nullopt;
    // Cleared for a toggle start as well, so a chord left pending can't attach itself to a later
    // hold.
    m_pendingHoldChord.reset();
    // 4. A session still recording keeps the microphone.
    if (m_session)
        return;
    // 5.
    m_pressedAt = m_clock.nowMillis();
    // 6.
    if (!audioSource) {
        switch (permission()) {
        case AudioCapture::Permission::undetermined:
            // This path doesn't go through fail(), which resets the keys for the other refusals,
            // so it resets them itself.
            m_keys->reset();
            requestMicrophone();
            return;
        case AudioCapture::Permission::denied:
            setMic(AudioCapture::Permission::denied);
            fail(QStringLiteral("Pemzo can't use the microphone"),
                 QStringLiteral("Allow Pemzo to use the microphone in your desktop's privacy settings."));
            return;
        case AudioCapture::Permission::granted:
            break;
        }
    }
    setMic(AudioCapture::Permission::granted);
    // 7.
    if (m_engineProblem) {
        fail(*m_engineProblem,
             QStringLiteral("Voice typing needs the speech engine bundled with the app."));
        return;
    }
    // 8.
    const std::optional<QString> folder = m_modelOverride ? m_modelOverride : m_model.activeDir;
    if (!folder) {
        const std::optional<ModelAbsence> absence = askForMissingModel();
        fail(absence->title, absence->detail);
        return;
    }
    // 9. Until the speech library is loaded, the first dictation loads it
    // on its own queue once the recording runs, so no key press waits for it.
    DictationSession::DetectorMaker detector;
    if (m_speechLibraryLoaded) {
        // A detector has to be ready in m_nextVAD after this call, or the start is refused. It is
        // then moved out of the member, so two sessions never share one; step 27 prepares the
        // next.
        prepareVAD();
        stopMicTest();
        if (!m_nextVAD) {
            fail(QStringLiteral("The speech engine is missing"), QStringLiteral("Reinstall Pemzo Clipboard."));
            return;
        }
        // 10.
        detector = [vad = std::exchange(m_nextVAD, nullptr)] { return vad; };
    } else {
        stopMicTest();
        detector = firstDetector();
    }
    // 11.
    m_recordID = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // 12. and 13.
    auto session = std::make_shared<DictationSession>(
        std::move(detector), makeDictation({}), audioSource ? nullptr : m_capture, !hold, nullptr, false,
        m_defaults.boolValue(reduceNoiseKey), VoiceSegmenter::Options::standard());
    // 14. The session posts on the main thread.
    const DictationSession* raw = session.get();
    session->onLevel = [self](float level) {
        if (self)
            self->m_pill->model().push(level);
    };
    // Asked on the session's queue; the history outlives every session.
    DictationHistory* history = m_history.get();
    // The id is captured by value, so the spool keeps the id of its own dictation even after a
    // later start replaces m_recordID. The take, the history entry and the saved recording use the
    // same id.
    session->makeSpool = [history, id = m_recordID] {
        return std::shared_ptr<RecordingSpool>(history->startSpool(id));
    };
    // Routes a state by the session it came from: the live one goes to sessionState(), a
    // handed-off one to finished(), and one that is neither is ignored. The raw pointer serves
    // only for comparison; capturing the shared pointer would make the session own itself and
    // never be freed.
    session->onState = [self, raw](const DictationSession::State& state) {
        if (!self)
            return;
        if (self->m_session.get() == raw)
            self->sessionState(state);
        else if (const std::shared_ptr<Take> take = self->m_finishing.value(raw))
            self->finished(state, take);
    };
    // 15.
    m_session = session;
    // Clears what the last dictation left behind. A stale m_stoppedAt or m_cancelled would make
    // the next begin() treat this session as already ending.
    m_micLive = false;
    m_startSoundPlayed = false;
    m_cancelled = false;
    m_polishThis = true;
    m_stoppedAt.reset();
    m_startedAt = m_clock.nowMillis();
    setDictating(true);
    // 16.
    session->start();
    m_recordingStartedAt = m_clock.nowMillis();
    // 17.
    if (!m_awake)
        m_awake = m_inhibitor->inhibit(Edition::current().appName, dictatingReason);
    // 18.
    const std::optional<RunningApp> front = frontmostApp();
    const std::optional<QString> appID = front ? front->appId : std::nullopt;
    const QList<DictationMode> modes = m_modes->all();
    // The mode picked by hand wins, then the one matching the front app if automatic switching is
    // on, then the selected one. An id that no longer matches a mode falls through to the next
    // choice.
    std::optional<DictationMode> mode;
    if (chosenMode)
        for (const DictationMode& candidate : modes)
            if (candidate.id == *chosenMode)
                mode = candidate;
    if (!mode && m_modes->autoSwitch())
        mode = DictationMode::forApp(appID, modes);
    m_activeMode = mode ? *mode : m_modes->selected();
    // 19.
    m_startClipboard.reset();
    // The clipboard is read only when the mode asks for it and isPassword() doesn't object.
    // Otherwise m_startClipboard stays empty, having been reset just above.
    if (m_activeMode.context.clipboard) {
        Pasteboard& clipboard = board();
        if (!isPassword(clipboard))
            m_startClipboard = clipboard.string();
    }
    // 20.
    showMode();
    // 21.
    qCInfo(voiceLog, "dictation started (%s), %.0f ms after the key", hold ? "hold" : "toggle",
           double(m_clock.nowMillis() - m_pressedAt));
    // 22.
    if (audioSource)
        audioSource(*session);
    // 23.
    if (!quiet)
        showListening();
    // 24.
    m_target = snapshot();
    // 25.
    const QString before = m_target->context.before;
    // The session was created with rules for empty text so that recording could start first. Now
    // that the snapshot has been taken, they are replaced by rules that know the text before the
    // cursor.
    session->setDictation([before] {
        return Dictation(before, [](const QString& word) { return WordLists::isLowercase(word); }, true, true);
    });
    // 26. The answer comes on the load queue.
    const std::weak_ptr<DictationSession> asked = session;
    // The callback holds the session weakly, so a slow load doesn't keep a finished dictation
    // alive. The answer is posted to the controller's thread, and is dropped if either the
    // controller or the session has gone.
    m_loadEngine(VoiceEngineHost::Request{*folder, m_words, m_model.activeKey.has_value()},
                 [self, asked](VoiceEngineHost::Engine engine, std::exception_ptr error) {
                     QMetaObject::invokeMethod(
                         self.data(),
                         [self, asked, engine, error] {
                             if (!self)
                                 return;
                             if (const std::shared_ptr<DictationSession> session = asked.lock())
                                 self->engineArrived(session.get(), engine, error);
                         },
                         Qt::QueuedConnection);
                 });
    // 27.
    QMetaObject::invokeMethod(
        this,
        [self] {
            // Runs once this start has returned to the event loop, so preparing a detector for the
            // next dictation doesn't hold up the current one.
            if (self)
                self->prepareVAD();
        },
        Qt::QueuedConnection);
    // 28.
    onBegin();
    onChange();
}

// Delivers the result of a load to the session that asked for it. If that session is neither live
// nor finishing, the engine isn't handed on, but the pill's loading mark is still cleared.
void VoiceController::engineArrived(const DictationSession* asked, VoiceEngineHost::Engine engine,
                                    std::exception_ptr error)
{
    // The session may be live or handed off; either keeps it.
    std::shared_ptr<DictationSession> session;
    if (m_session.get() == asked)
        session = m_session;
    else if (const std::shared_ptr<Take> take = m_finishing.value(asked))
        session = take->session;
    if (engine) {
        m_pill->model().setLoading(false);
        if (session)
            session->use(engine);
        return;
    }
    // Rethrowing is how the type of the stored exception is found. Damaged names the folder and
    // files to repair; other types need nothing here, since the text for them is made below.
    try {
        std::rethrow_exception(error);
    } catch (const VoiceEngineHost::Damaged& damaged) {
        repairNow(damaged.dir, damaged.files);
    } catch (...) {
    }
    QString reason = VoiceEngineHost::describe(error);
    if (reason.isEmpty())
        reason = modelFailedFallback;
    qCCritical(voiceLog, "dictation without a model: %s", qUtf8Printable(reason));
    if (session)
        session->modelFailed(modelFailedPrefix + reason);
    m_pill->model().setLoading(false);
}

// Puts up the listening pill for the live session. begin() calls it unless the start is quiet, in
// which case a later confirm command does. A repeated call returns early and so doesn't reset the
// levels or the timer.
void VoiceController::showListening()
{
    // 1.
    if (!m_session || m_pill->model().isListening())
        return;
    // 2.
    PillModel& pill = m_pill->model();
    pill.setLevels(QList<float>(PillModel::levelCount, 0.0f));
    pill.setStarted(QDateTime::fromMSecsSinceEpoch(m_startedAt));
    pill.setMicReady(m_micLive);
    pill.setLoading(!m_host->isLoaded());
    // 3.
    if (m_micLive && !m_startSoundPlayed) {
        // The start sound needs both a live microphone and a visible pill. Whichever comes second
        // plays it, here or in sessionState(), and the flag keeps the other from playing it again.
        m_startSoundPlayed = true;
        const double seconds = m_sounds->play(DictationSounds::Sound::start);
        // Capture is muted for as long as the sound lasts, so the recording doesn't pick it up. A
        // length of zero means there is nothing to mute.
        if (seconds > 0)
            m_capture->mute(seconds);
    }
    // 4.
    showMode();
    // 5.
    m_pill->show(PillModel::Phase::listening(pill.engine().has_value(), false));
}

// The engine label is set only when a polisher exists and the mode uses a language model.
// showListening() derives the pill's polish flag from that label, so it has to call this before
// show().
void VoiceController::showMode()
{
    PillModel& pill = m_pill->model();
    pill.setModeName(m_activeMode.name);
    pill.setModeIcon(m_activeMode.icon);
    pill.setEngine(polisher && m_activeMode.usesLLM() ? polisher->label(m_activeMode) : std::nullopt);
}

// The problem is logged in every case, but the pill and the keys are left alone while a dictation
// is live, so an older take that fails can't disturb a newer recording. A session's own failure is
// shown only because it was handed off first.
void VoiceController::fail(const QString& title, const QString& detail, const std::optional<PillModel::Action>& action)
{
    // 1.
    ProblemLog::shared().add(QStringLiteral("dictation"),
                             detail.isEmpty() ? title : title + QStringLiteral(": ") + detail);
    // 2. The pill belongs to the live dictation.
    if (m_session)
        return;
    // 3.
    m_pill->model().action = action;
    m_pill->show(PillModel::Phase::failed(title), detail.isEmpty() ? std::nullopt : std::optional<QString>(detail),
                 action ? failHideWithAction : failHide);
    // 4.
    m_keys->reset();
    applyBindings();
}

void VoiceController::setDictating(bool dictating)
{
    // The signal goes out only on a real change, so repeated calls with the same value are silent.
    if (m_dictating == dictating)
        return;
    m_dictating = dictating;
    Q_EMIT dictatingChanged();
}

void VoiceController::endAwake()
{
    // The cookie is taken out of the member before it is released, so a second call does nothing
    // and the next begin() can inhibit again.
    if (const std::optional<quint32> cookie = std::exchange(m_awake, std::nullopt))
        m_inhibitor->uninhibit(*cookie);
}

} // namespace pemzo
