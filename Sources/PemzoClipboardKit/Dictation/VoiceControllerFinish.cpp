// The end of a dictation, as far as starting the next one needs it: the
// session leaves the controller, the screen may sleep again.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Dictation/DictationKeys.h"

namespace pemzo {

void VoiceController::sessionState(const DictationSession::State& state)
{
    using Kind = DictationSession::State::Kind;
    switch (state.kind) {
    case Kind::listening:
        m_micLive = true;
        m_pill->model().setMicReady(true);
        if (m_pill->model().isListening() && !m_startSoundPlayed) {
            m_startSoundPlayed = true;
            const double seconds = m_sounds->play(DictationSounds::Sound::start);
            if (seconds > 0)
                m_capture->mute(seconds);
        }
        break;
    case Kind::note:
    case Kind::finishing:
        break;
    case Kind::done:
    case Kind::failed: {
        const std::shared_ptr<DictationSession> session = m_session;
        handOff(session, true);
        if (const std::shared_ptr<Take> take = m_finishing.value(session.get()))
            finished(state, take);
        break;
    }
    }
}

void VoiceController::handOff(const std::shared_ptr<DictationSession>& session, bool keysToo)
{
    if (!session || session != m_session)
        return;
    auto take = std::make_shared<Take>();
    take->recordID = m_recordID;
    take->cancelled = m_cancelled;
    take->started = m_startedAt;
    take->session = session;
    m_finishing.insert(session.get(), take);
    endAwake();
    m_session.reset();
    setDictating(false);
    if (keysToo)
        m_keys->reset();
    applyBindings();
}

void VoiceController::finished(const DictationSession::State& state, const std::shared_ptr<Take>& take)
{
    m_finishing.remove(take->session.get());
}

} // namespace pemzo
