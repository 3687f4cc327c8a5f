#include "PemzoClipboardKit/LaunchSettings.h"

#include "PemzoPlatform/Desktop/Appearance.h"
#include "PemzoPlatform/Desktop/LoginItem.h"
#include "PemzoPlatform/Settings/UserDefaults.h"

#include <QLoggingCategory>

namespace pemzo {

namespace {
Q_LOGGING_CATEGORY(lcApp, "app.pemzo.mac.app")
}

namespace LaunchSettings {

void registerDefaults(UserDefaults& defaults)
{
    defaults.registerDefaults({{pasteDirectlyKey, true}});
}

void migrateHotKeySetting(UserDefaults& defaults)
{
    if (defaults.string(hotKeyKey))
        return;
    if (!defaults.object(historyHotKeyKey).isValid())
        return;
    defaults.set(hotKeyKey, defaults.boolValue(historyHotKeyKey) ? QStringLiteral("ctrl-cmd-v") : QStringLiteral("off"));
}

void registerLoginItemOnFirstRun(UserDefaults& defaults, LoginItem& item)
{
    if (defaults.boolValue(loginItemInitializedKey))
        return;
    defaults.set(loginItemInitializedKey, true);
    if (!item.setEnabled(true))
        qCInfo(lcApp) << "the login item was not registered";
}

AppearanceChoice appearanceChoice(const UserDefaults& defaults)
{
    const auto raw = defaults.string(appearanceKey);
    if (!raw)
        return AppearanceChoice::system;
    return pemzo::appearanceChoice(*raw).value_or(AppearanceChoice::system);
}

void applyAppearance(AppearanceChoice choice)
{
    switch (choice) {
    case AppearanceChoice::system:
        Appearance::shared().setForced(std::nullopt);
        return;
    case AppearanceChoice::light:
        Appearance::shared().setForced(Appearance::Scheme::light);
        return;
    case AppearanceChoice::dark:
        Appearance::shared().setForced(Appearance::Scheme::dark);
        return;
    }
}

} // namespace LaunchSettings

} // namespace pemzo
