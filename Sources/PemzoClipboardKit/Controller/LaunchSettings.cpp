#include "PemzoClipboardKit/Controller/LaunchSettings.h"

#include "PemzoClipboardKit/Design/DivuAppPalette.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoPlatform/Desktop/Appearance.h"
#include "PemzoPlatform/Desktop/LoginItem.h"
#include "PemzoPlatform/Desktop/MotionPreference.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/ProblemLog.h"

#include <QLoggingCategory>

#include <mutex>

namespace pemzo {

namespace {
Q_LOGGING_CATEGORY(lcApp, "app.pemzo.mac.app")

// The windows draw in the design system's scheme, so it follows the
// appearance in effect: the forced one, or the desktop's as it changes.
void showAppearance()
{
    const bool dark = Appearance::shared().effective() == Appearance::Scheme::dark;
    DivuScheme::shared().setCurrent(dark ? DivuScheme::Value::dark : DivuScheme::Value::light);
}

void followAppearance()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QObject::connect(&Appearance::shared(), &Appearance::changed, &DivuScheme::shared(), showAppearance);
    });
}
} // namespace

namespace LaunchSettings {

void registerDefaults(UserDefaults& defaults)
{
    defaults.registerDefaults({{pasteDirectlyKey, true}});
}

void reportDroppedSettings(UserDefaults& defaults, ProblemLog& problems)
{
    const QStringList keys = defaults.takeDroppedKeys();
    if (keys.isEmpty())
        return;
    const QString names = QLatin1Char('"') + keys.join(QStringLiteral("\", \"")) + QLatin1Char('"');
    problems.add(QStringLiteral("settings"),
                 (keys.size() == 1 ? QStringLiteral("The setting %1 couldn't be read and is back to its default; ")
                                   : QStringLiteral("The settings %1 couldn't be read and are back to their defaults; "))
                         .arg(names)
                     + QStringLiteral("the other settings are kept."));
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
    followAppearance();
    switch (choice) {
    case AppearanceChoice::system:
        Appearance::shared().setForced(std::nullopt);
        break;
    case AppearanceChoice::light:
        Appearance::shared().setForced(Appearance::Scheme::light);
        break;
    case AppearanceChoice::dark:
        Appearance::shared().setForced(Appearance::Scheme::dark);
        break;
    }
    showAppearance();
    // Menus, message boxes and file dialogs follow the same scheme.
    DivuAppPalette::follow();
}

void followMotion(MotionPreference& preference)
{
    // A second call adds a second, equal, connection: harmless.
    DivuMotion::setReduceMotion(preference.reduceMotion());
    QObject::connect(&preference, &MotionPreference::changed, &preference,
                     [&preference] { DivuMotion::setReduceMotion(preference.reduceMotion()); });
}

} // namespace LaunchSettings

} // namespace pemzo
