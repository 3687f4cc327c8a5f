#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace pemzo {

// The desktop's file manager, reached through the freedesktop interface that
// file managers offer on the session bus.
namespace FileManager {

inline const QString service = QStringLiteral("org.freedesktop.FileManager1");
inline const QString path = QStringLiteral("/org/freedesktop/FileManager1");
inline const QString interface = QStringLiteral("org.freedesktop.FileManager1");
inline constexpr int callTimeoutMs = 10'000;

// Shows the file selected in its folder. When no file manager answers, the
// folder that holds it opens instead. Returns at once; main thread.
void reveal(const QString& file, const QDBusConnection& bus = QDBusConnection::sessionBus());
// Several files in one request; without a file manager, the first one's folder.
void reveal(const QStringList& files, const QDBusConnection& bus = QDBusConnection::sessionBus());

} // namespace FileManager

} // namespace pemzo
