#pragma once

#include <QList>
#include <QUrl>
#include <QtGlobal>

namespace pemzo {

// What the interactive program tells its controller: once, when the event loop
// runs, once, when it is about to stop (Quit, SIGTERM or the session ending),
// whenever the program is started again while it runs, and whenever it is
// asked to open files.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual void applicationWillTerminate() = 0;
    // hasVisibleWindows: whether a window of the program shows. True when the
    // delegate did the reopening itself.
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows)
    {
        Q_UNUSED(hasVisibleWindows);
        return false;
    }
    // Files to open: named on the command line, or by a second start.
    virtual void applicationOpen(const QList<QUrl>& urls) { Q_UNUSED(urls); }
};

} // namespace pemzo
