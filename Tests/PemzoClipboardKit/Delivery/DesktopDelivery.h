#pragma once

#include "PemzoClipboardKit/Delivery/DeliveryServices.h"
#include "PemzoPlatform/Accessibility/AtspiAccessibility.h"
#include "PemzoPlatform/Accessibility/X11WindowSystem.h"
#include "PemzoPlatform/Keys/X11KeySender.h"
#include "PemzoPlatform/Keys/X11Keyboard.h"
#include "Support/ChildProgram.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace pemzo::test {

// The desktop's own delivery services: the accessibility bus, the X server's
// windows, XTest keys and the keyboard's state, the process's delivery
// services (and its keyboard) while this lives. Made and dropped while the
// server runs, so every connection closes before it stops.
class DesktopDelivery {
public:
    DesktopDelivery() : ax(QDBusConnection::sessionBus())
    {
        if (!problem().isEmpty())
            return;
        Keyboard::setCurrentForTesting(&keyboard);
        DeliveryServices::setForTesting({&ax, &windows, &keys, nullptr, &keyboard});
    }
    ~DesktopDelivery()
    {
        DeliveryServices::resetForTesting();
        Keyboard::setCurrentForTesting(nullptr);
    }
    DesktopDelivery(const DesktopDelivery&) = delete;
    DesktopDelivery& operator=(const DesktopDelivery&) = delete;

    // Empty when every service answers, else the first that doesn't.
    QString problem()
    {
        if (!ax.isAvailable())
            return QStringLiteral("the accessibility bus is not reachable");
        if (!windows.isConnected())
            return QStringLiteral("the X server is not reachable");
        if (!keys.isAvailable())
            return QStringLiteral("the X server has no XTest");
        return {};
    }

    AtspiAccessibility ax;
    X11WindowSystem windows;
    X11KeySender keys;
    X11Keyboard keyboard;
};

// The clipboard as another X client reads it; this process may own it, so
// its events run while xclip reads.
inline QString xclipOut()
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 5000);
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

} // namespace pemzo::test
