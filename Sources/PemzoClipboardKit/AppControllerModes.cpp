// The settings slots of the modes, the local model and the microphone.
#include "PemzoClipboardKit/AppController.h"

#include "PemzoClipboardKit/AppState.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Polish/LocalLLM.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoVoice/Capture/MicMode.h"

#include <QPointer>

namespace pemzo {

namespace {

const QString localModelKey = QStringLiteral("polish.localModel");
const QString voiceProcessingKey = QStringLiteral("dictation.voiceProcessing");

} // namespace

void AppController::wireModes(AppState::Actions& actions)
{
    QPointer<AppController> weak(this);

    // 52-54: the local model. Its state reaches the UI state through its change callback.
    /* 52 */ actions.setLocalModel = [weak](const QString& modelID) {
        if (!weak)
            return;
        // An id no entry has gives the recommended model, but is stored as it came.
        weak->m_localModel->use(LocalLLM::named(modelID));
        weak->m_defaults.set(localModelKey, modelID);
    };
    /* 53 */ actions.downloadLocalModel = [weak] {
        if (weak)
            weak->m_localModel->download();
    };
    /* 54 */ actions.removeLocalModel = [weak] {
        if (weak)
            weak->m_localModel->remove();
    };
    // There is no update framework here: the check does nothing, and with
    // `canUpdate` false nothing offers it.
    /* 65 */ actions.checkForUpdates = [] {};
    /* 66 */ actions.setReduceNoise = [weak](bool on) {
        if (!weak)
            return;
        weak->m_voice->setReduceNoise(on);
        weak->refreshVoice();
    };
    /* 72 */ actions.setVoiceProcessing = [weak](bool on) {
        if (!weak)
            return;
        weak->m_defaults.set(voiceProcessingKey, on);
        weak->m_voice->capture().setVoiceProcessing(on);
        weak->m_voice->onChange();
        weak->refreshVoice();
    };
    /* 73 */ actions.setPillTheme = [weak](PillTheme theme) {
        if (!weak)
            return;
        weak->m_voice->setPillTheme(theme);
        weak->refreshVoice();
    };
    /* 74 */ actions.chooseMicMode = [weak] {
        if (!weak)
            return;
        if (weak->m_voice->permission() != AudioCapture::Permission::granted) {
            weak->m_voice->requestMicrophone();
            return;
        }
        weak->chooseMicMode();
    };
    /* 75 */ actions.testMicrophone = [weak] {
        if (!weak)
            return;
        if (weak->m_voice->permission() != AudioCapture::Permission::granted) {
            weak->m_voice->requestMicrophone();
            return;
        }
        weak->m_state->setMicLevels(InputLevels());
        weak->m_voice->testMicrophone(micTestSeconds);
    };
    /* 76 */ actions.stopMicTest = [weak] {
        if (weak)
            weak->m_voice->stopMicTest();
    };
}

void AppController::chooseMicMode()
{
    // 1. A test already running keeps the levels it shows.
    if (!m_voice->testingMicrophone())
        m_state->setMicLevels(InputLevels());
    // 2.
    m_voice->chooseMicMode();
    // 3.
    m_state->setChoosingMicMode(true);
    m_state->setMicModeOthers(m_voice->otherApps());
    // 4.
    const int chooser = ++m_micModeSteps;
    // 5. An earlier chooser's checks still run, but only this one's last ends the choosing.
    std::erase_if(m_micModeWork, [](const std::unique_ptr<ScheduledWork>& work) { return !work->isPending(); });
    QPointer<AppController> weak(this);
    for (int i = 1; i <= micModeChecks; ++i)
        m_micModeWork.push_back(m_scheduler.after(double(i), [weak, i, chooser] {
            if (!weak)
                return;
            weak->refreshVoice();
            if (weak->m_state->micMode() == MicMode::name(MicMode::Mode::voiceIsolation)
                || (i == micModeChecks && chooser == weak->m_micModeSteps))
                weak->m_state->setChoosingMicMode(false);
        }));
}

} // namespace pemzo
