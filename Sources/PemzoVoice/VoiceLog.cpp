/*
 * Defines the single category object behind the header's voiceLog declaration.
 */
#include "PemzoVoice/VoiceLog.h"

namespace pemzo {

Q_LOGGING_CATEGORY(voiceLog, "app.pemzo.mac.voice")

} // namespace pemzo
