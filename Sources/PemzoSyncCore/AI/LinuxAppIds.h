#pragma once

#include <QStringList>

namespace pemzo {

// The desktop-file ids under which the apps of the built-in lists run on
// Linux (Debian packages, Flatpak and upstream names), for the front app is
// named by its desktop file there. Ids that are the same on both (Ghostty's,
// Zed's) stand in the Mac lists already. Each list is built on first use.
namespace LinuxAppIds {

// Terminal emulators.
const QStringList& terminals();
// Code editors: VS Code and its builds, Cursor.
const QStringList& codeEditors();
// Chat apps: Slack, Discord, Telegram, Signal, WhatsApp's desktop clients.
const QStringList& chat();
// Mail clients.
const QStringList& mail();
// Note-taking apps.
const QStringList& notes();

} // namespace LinuxAppIds

} // namespace pemzo
