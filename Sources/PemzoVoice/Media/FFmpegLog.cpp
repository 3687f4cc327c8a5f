#include "PemzoVoice/Media/FFmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace pemzo {

Q_LOGGING_CATEGORY(ffmpegLog, "app.pemzo.mac.ffmpeg")

namespace {

void toOurLog(void* context, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_ERROR)
        return;
    // FFmpeg's own formatting, with the "[aac @ 0x…]" prefix; a line may come in pieces.
    char line[1024];
    int printPrefix = 1;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
    const QByteArray text = QByteArray(line).trimmed();
    if (!text.isEmpty())
        qCCritical(ffmpegLog, "%s", text.constData());
}

} // namespace

void FFmpegLog::install()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(&toOurLog);
    });
}

} // namespace pemzo
