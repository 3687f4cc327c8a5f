#pragma once

#include <QtGlobal>

namespace pemzo {

// What the interactive program tells its controller: once, when the event loop
// runs, once, when it is about to stop (Quit, SIGTERM or the session ending),
// and whenever the program is started again while it runs.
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
};

} // namespace pemzo
