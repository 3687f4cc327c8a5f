#pragma once

namespace pemzo {

// What the interactive program tells its controller: once, when the event loop
// runs, and once, when it is about to stop (Quit, SIGTERM or the session ending).
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual void applicationDidFinishLaunching() = 0;
    virtual void applicationWillTerminate() = 0;
};

} // namespace pemzo
