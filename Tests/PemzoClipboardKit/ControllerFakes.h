#pragma once

#include "PemzoClipboardKit/AppController.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Desktop/LoginItem.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Edition.h"
#include "Support/FakeClock.h"

#include <QFile>
#include <QTemporaryDir>

namespace pemzo::test {

// A public-edition controller's services on fakes, with its data folder in a
// temporary directory; X tests add their own key sender on top.
struct ControllerFakes {
    ControllerFakes()
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        Edition edition = Edition::publicEdition(QStringLiteral("app.pemzo.mac.tests"));
        edition.folderName = QStringLiteral("Pemzo Tests");
        Edition::setCurrentForTesting(edition);
    }

    AppController::Services services()
    {
        AppController::Services services;
        services.defaults = &defaults;
        services.keychain = &keychain;
        services.loginItem = &loginItem;
        services.hotKeys = &hotKeys;
        services.observeSystem = false;
        return services;
    }

    // Also an in-memory clipboard, the fake clock for time, Accessibility
    // allowed, and each step of the controller written to `trace`.
    AppController::Services tracedServices()
    {
        AppController::Services traced = services();
        traced.pasteboard = &pasteboard;
        traced.clock = &clock;
        traced.scheduler = &clock;
        traced.accessibilityTrusted = [] { return true; };
        traced.trace = [this](const QString& step) { trace.append(step); };
        return traced;
    }

    QTemporaryDir data;
    UserDefaults defaults{QString()};
    MemoryKeychain keychain;
    MemoryLoginItem loginItem;
    MemoryGlobalHotKeys hotKeys;
    MemoryPasteboard pasteboard;
    FakeClock clock;
    QStringList trace;
};

} // namespace pemzo::test
