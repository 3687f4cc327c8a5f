#pragma once

#include <QLoggingCategory>

namespace pemzo {

Q_DECLARE_LOGGING_CATEGORY(ffmpegLog)

// FFmpeg's own log lines ("[aac @ 0x…] Qavg: …") would go to standard error
// after every recording. Once installed, only its errors come through, into
// the program's log at the critical level; everything else is dropped.
namespace FFmpegLog {

// Installs the callback once; safe to call from any thread, any number of times.
void install();

} // namespace FFmpegLog

} // namespace pemzo
