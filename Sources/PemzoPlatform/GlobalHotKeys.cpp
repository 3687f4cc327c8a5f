#include "PemzoPlatform/GlobalHotKeys.h"

#include "PemzoPlatform/X11GlobalHotKeys.h"

namespace pemzo {

namespace {
GlobalHotKeys* testHotKeys = nullptr;
}

GlobalHotKeys& GlobalHotKeys::shared()
{
    if (testHotKeys)
        return *testHotKeys;
    static X11GlobalHotKeys hotKeys;
    return hotKeys;
}

void GlobalHotKeys::setSharedForTesting(GlobalHotKeys* hotKeys)
{
    testHotKeys = hotKeys;
}

} // namespace pemzo
