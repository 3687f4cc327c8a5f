// Typing a dictation again: its recording processed once more.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoVoice/VoiceLog.h"

namespace pemzo {

// Not there yet: the failed dictation stays in the history, where it can be
// played and processed again by hand.
void VoiceController::tryAgain(const QString& id, bool polish, const DictationMode& mode)
{
    Q_UNUSED(id)
    Q_UNUSED(polish)
    Q_UNUSED(mode)
    qCInfo(voiceLog, "try again isn't available yet");
}

} // namespace pemzo
