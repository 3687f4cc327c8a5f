#pragma once

#include "PemzoClipboardKit/AppController.h"
#include "PemzoPlatform/Desktop/LoginItem.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Edition.h"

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

    QTemporaryDir data;
    UserDefaults defaults{QString()};
    MemoryKeychain keychain;
    MemoryLoginItem loginItem;
    MemoryGlobalHotKeys hotKeys;
};

} // namespace pemzo::test
