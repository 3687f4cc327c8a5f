// The dictation side of the visible state: the voice model and its progress,
// the microphone, the dictation keys and settings.
#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Insights/InsightsStore.h"
#include "PemzoClipboardKit/Keyboard/KeyTap.h"
#include "PemzoClipboardKit/Keyboard/SecureInput.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/RelativeTime.h"
#include "PemzoVoice/Capture/AudioInputDevice.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "PemzoVoice/Models/SpeechBase.h"

#include <QDateTime>
#include <QLocale>

#include <cmath>

namespace pemzo {

namespace {

// These keys are read by refreshVoice on each run, so a changed setting shows only after the next
// refresh.
const QString sendToPhoneKey = QStringLiteral("dictation.sendToPhone");
const QString soundsKey = QStringLiteral("dictation.sounds");
// Compared with the volume already shown: 0.5004 stored against 0.5 shown differs by less than
// volumeStep and leaves the state alone, while 0.52 replaces it.
const QString volumeKey = QStringLiteral("dictation.volume");
const QString insertedTickKey = QStringLiteral("dictation.insertedTick");
const QString keepWarmKey = QStringLiteral("dictation.keepWarm");
const QString unloadAfterKey = QStringLiteral("dictation.unloadAfterMinutes");
const QString reduceNoiseKey = QStringLiteral("dictation.reduceNoise");
const QString voiceProcessingKey = QStringLiteral("dictation.voiceProcessing");

// The volume shown moves only for a change the slider could make.
constexpr double volumeStep = 0.001;

QString byteCount(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

// Keeps three answers apart: true, false, and no value while the user hasn't decided, so the page
// can tell an open question from a refusal.
std::optional<bool> allowed(AudioCapture::Permission permission)
{
    switch (permission) {
    case AudioCapture::Permission::granted:
        return true;
    case AudioCapture::Permission::denied:
        return false;
    case AudioCapture::Permission::undetermined:
        break;
    }
    return std::nullopt;
}

// What the model's phase shows.
struct VoicePhase {
    // An empty status means there is nothing to tell, and a default VoicePhase is the quiet state
    // that refreshVoice also uses to clear a row.
    std::optional<QString> status;
    std::optional<double> progress;
    bool failed = false;
};

// Builds the line under the model's name, such as size, credit and last check joined by dots. The
// time is passed in, so the age of the last check follows the controller's clock.
QString voiceDetail(const VoiceModelUpdater::Snapshot& snapshot, const Edition& edition, const QDateTime& now)
{
    // The public edition trains nothing: its own stock model is all it gets.
    if (!snapshot.activeDir)
        return edition.isPublic() ? SpeechBase::label(edition) + AppController::noVoiceModelSize
                                  : AppController::noVoiceModelPersonal;
    QStringList parts;
    parts.append(VoiceController::size(*snapshot.activeDir));
    // A folder without a key is the stock model, which gets a credit; a trained version has a key
    // and goes without one.
    if (!snapshot.activeKey)
        parts.append(SpeechBase::fineTuned(edition) ? AppController::stockCreditPublic
                                                    : AppController::stockCreditPersonal);
    if (snapshot.lastChecked)
        parts.append(QStringLiteral("checked ") + RelativeTime::ago(*snapshot.lastChecked, now));
    return parts.join(QStringLiteral(" · "));
}

VoicePhase voicePhase(const VoiceModelUpdater::Snapshot& snapshot)
{
    using Kind = VoiceModelUpdater::Phase::Kind;
    const VoiceModelUpdater::Phase& phase = snapshot.phase;
    switch (phase.kind) {
    case Kind::downloadingOriginal: {
        // A total of 0 is raised to 1, so a download whose size isn't known yet shows 0% instead
        // of dividing by zero.
        const double progress = double(phase.done) / double(std::max<qint64>(phase.total, 1));
        // Truncated, not rounded: 999 of 1000 shows 99%, and 100% appears only once everything has
        // arrived.
        return {QStringLiteral("Downloading the original model · ") + QString::number(qint64(std::trunc(progress * 100)))
                    + QStringLiteral("%"),
                progress, false};
    }
    case Kind::installing: {
        // Stays empty while the total is below 1, so no fraction is claimed; the text still gives
        // both byte counts.
        std::optional<double> progress;
        if (phase.total >= 1)
            progress = double(phase.done) / double(phase.total);
        return {QStringLiteral("Installing ") + snapshot.names.label(phase.version) + QStringLiteral(" · ")
                    + byteCount(phase.done) + QStringLiteral(" of ") + byteCount(phase.total),
                progress, false};
    }
    case Kind::failed:
        return {phase.message, std::nullopt, true};
    case Kind::idle:
    case Kind::checking:
        // Checking shows nothing, just as idle does, so a routine check doesn't make the status
        // line flicker.
        break;
    }
    return {};
}

} // namespace

// Copies the dictation side into the visible state. The model's fields all come from one snapshot,
// so readiness, label, detail and progress can't contradict each other if the model changes during
// the refresh.
void AppController::refreshVoice()
{
    step(QStringLiteral("refreshVoice"));
    const Edition edition = Edition::current();
    AppState& state = *m_state;
    VoiceController& voice = *m_voice;
    // 1.
    const VoiceModelUpdater::Snapshot snapshot = voice.model();
    // 2.
    state.setVoiceReady(snapshot.activeDir.has_value());
    state.setVoiceModel(snapshot.activeDir ? snapshot.activeLabel(edition) : noVoiceModelYet);
    // 3. A version tuned to the user's voice is noted the first time it is in use.
    state.setVoiceGain(snapshot.activeKey ? snapshot.gainText() : std::nullopt);
    // Runs on each refresh while a trained version is active, so the insights store is given the
    // same label repeatedly.
    if (snapshot.activeKey)
        m_insights->noteModel(snapshot.activeLabel(edition), snapshot.gainText(),
                              QDateTime::fromMSecsSinceEpoch(m_clock.nowMillis()));
    // 4.
    state.setVoiceUseOriginal(snapshot.useOriginal);
    state.setVoiceHasVersion(snapshot.status && snapshot.status->currentModel());
    // 5.
    state.setVoiceDetail(voiceDetail(snapshot, edition, QDateTime::fromMSecsSinceEpoch(m_clock.nowMillis())));
    // 6. The original model that couldn't come, while a trained version is
    // in use, is told on the original's row, not under the version's.
    VoicePhase phase = voicePhase(snapshot);
    std::optional<QString> originalProblem;
    // Without a trained version the failure stays in the main status. With one, its message moves
    // to the original's row and the phase is reset, which clears status, progress and the failed
    // mark together.
    if (snapshot.stockFailed() && snapshot.activeKey) {
        originalProblem = phase.status;
        phase = {};
    }
    state.setVoiceStatus(phase.status);
    state.setVoiceProgress(phase.progress);
    state.setVoiceFailed(phase.failed);
    state.setOriginalProblem(originalProblem);
    // 7.
    state.setMicAllowed(allowed(voice.mic()));
    state.setDictationBindings(voice.bindings());
    state.setTakenShortcuts(voice.taken());
    state.setLevelShiftShortcuts(voice.levelShifts());
    state.setAfterDictating(voice.after());
    state.setSendDictations(m_defaults.boolValue(sendToPhoneKey));
    state.setSoundsOn(m_defaults.boolValue(soundsKey));
    state.setInsertedTick(m_defaults.boolValue(insertedTickKey));
    state.setKeepModelReady(m_defaults.boolValue(keepWarmKey));
    // A stored 0 or a negative number shows as 1, the same lower limit wireModeCallbacks applies
    // before it sets the local model's idle time.
    state.setUnloadAfterMinutes(std::max<qint64>(1, m_defaults.integer(unloadAfterKey)));
    state.setDictationRetention(voice.history().retention());
    // 8.
    state.setKeysWatched(voice.tap().isRunning());
    // 9.
    std::optional<QString> secureApp;
    // No value means secure input is off. When it is on but the app can't be named, a general
    // wording is used so the notice still appears.
    if (SecureInput::isOn())
        secureApp = SecureInput::appName().value_or(QStringLiteral("another app"));
    state.setSecureInputApp(secureApp);
    // 10.
    if (std::abs(m_defaults.doubleValue(volumeKey) - state.soundVolume()) > volumeStep)
        state.setSoundVolume(m_defaults.doubleValue(volumeKey));
    // 11.
    state.setVoiceProblem(voice.engineProblem());
    state.setDictating(voice.dictating());
    state.setReduceNoise(m_defaults.boolValue(reduceNoiseKey));
    state.setVoiceProcessing(m_defaults.boolValue(voiceProcessingKey));
    // Read from the pill itself and not from the settings, unlike the switches above, so the page
    // shows the theme the pill is using.
    state.setPillTheme(voice.pill().model().theme());
    // 12.
    state.setMicMode(MicMode::name(voice.micMode()));
    // 13.
    const std::optional<AudioInputDevice> device = voice.capture().inputDevice();
    // Without an input device a fixed text takes the summary's place, so the row isn't left blank.
    state.setMicDevice(device ? device->summary() : noMicrophone);
}

} // namespace pemzo
