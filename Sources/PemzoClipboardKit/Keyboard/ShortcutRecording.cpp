#include "PemzoClipboardKit/Keyboard/ShortcutRecording.h"

namespace pemzo {

ShortcutRecording& ShortcutRecording::instance()
{
    static ShortcutRecording recording;
    return recording;
}

bool ShortcutRecording::active()
{
    return instance().m_fields > 0;
}

void ShortcutRecording::raise()
{
    if (instance().m_fields++ == 0)
        Q_EMIT instance().changed();
}

void ShortcutRecording::drop()
{
    ShortcutRecording& recording = instance();
    if (recording.m_fields == 0)
        return;
    if (--recording.m_fields == 0)
        Q_EMIT recording.changed();
}

} // namespace pemzo
