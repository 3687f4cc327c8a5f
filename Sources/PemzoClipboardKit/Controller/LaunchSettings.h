#pragma once

#include "PemzoClipboardKit/AppearanceChoice.h"

#include <QString>

namespace pemzo {

class LoginItem;
class MotionPreference;
class ProblemLog;
class UserDefaults;

// The settings the launch reads or moves once, before anything starts.
namespace LaunchSettings {

inline const QString pasteDirectlyKey = QStringLiteral("pasteDirectly");
inline const QString hotKeyKey = QStringLiteral("hotKey");
inline const QString historyHotKeyKey = QStringLiteral("historyHotKey");
inline const QString loginItemInitializedKey = QStringLiteral("loginItemInitialized");
inline const QString appearanceKey = QStringLiteral("appearance");

// "pasteDirectly" defaults to on.
void registerDefaults(UserDefaults& defaults);

// One problem entry naming the settings whose stored values couldn't be
// read: each is back to its default, every other setting is as it was.
void reportDroppedSettings(UserDefaults& defaults, ProblemLog& problems);

// The old yes/no history hot key becomes "ctrl-cmd-v" or "off", once, when
// "hotKey" holds no text yet. "historyHotKey" itself is left as it is.
void migrateHotKeySetting(UserDefaults& defaults);

// On the first run only: marks the login item as done, then registers it. A
// refused registration is not tried again; the settings hold the user's choice.
void registerLoginItemOnFirstRun(UserDefaults& defaults, LoginItem& item);

// "appearance" as stored: exactly "system", "light" or "dark"; anything else is system.
AppearanceChoice appearanceChoice(const UserDefaults& defaults);
// Forces the windows light or dark, or lets the desktop's preference apply.
void applyAppearance(AppearanceChoice choice);
// The animations follow the desktop's wish for less motion, now and as it changes.
void followMotion(MotionPreference& preference);

} // namespace LaunchSettings

} // namespace pemzo
