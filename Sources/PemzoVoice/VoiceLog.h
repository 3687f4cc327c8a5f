#pragma once

#include <QLoggingCategory>

namespace pemzo {

// The voice side's log: capture, the speech engine, models and dictation.
Q_DECLARE_LOGGING_CATEGORY(voiceLog)

} // namespace pemzo
