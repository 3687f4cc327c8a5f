#include "PemzoPlatform/Keys/GlobalHotKeys.h"

#include "PemzoPlatform/Keys/X11GlobalHotKeys.h"

#include <QCoreApplication>
#include <QPointer>

namespace pemzo {

namespace {
GlobalHotKeys* testHotKeys = nullptr;
}

GlobalHotKeys& GlobalHotKeys::shared()
{
    if (testHotKeys)
        return *testHotKeys;
    // Owned by the application, so its socket notifier goes before the event loop does.
    static QPointer<X11GlobalHotKeys> hotKeys;
    if (!hotKeys)
        hotKeys = new X11GlobalHotKeys(QCoreApplication::instance());
    return *hotKeys;
}

void GlobalHotKeys::setSharedForTesting(GlobalHotKeys* hotKeys)
{
    testHotKeys = hotKeys;
}

} // namespace pemzo
