#pragma once
// A benchmark that makes a GUI application runs without a display: with
// neither X nor Wayland to connect to (and no platform asked for), Qt draws
// on its offscreen platform, as the tests do.

#include <QByteArray>
#include <QtGlobal>

namespace bench {

// Call before the application is made.
inline void offscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace bench
