#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <functional>

namespace pemzo {

// The desktop's file manager, reached through the freedesktop interface that
// file managers offer on the session bus.
namespace FileManager {

inline const QString service = QStringLiteral("org.freedesktop.FileManager1");
inline const QString path = QStringLiteral("/org/freedesktop/FileManager1");
inline const QString interface = QStringLiteral("org.freedesktop.FileManager1");
inline constexpr int callTimeoutMs = 10'000;

inline const QString noFileManagerText = QStringLiteral("No file manager is set up to open folders.");

// Shows the file selected in its folder. When no file manager answers, the
// folder that holds it opens instead, and when nothing is set up to open a
// folder either, the unopened handler is told. Returns at once; main thread.
void reveal(const QString& file, const QDBusConnection& bus = QDBusConnection::sessionBus());
// Several files in one request; without a file manager, the first one's folder.
void reveal(const QStringList& files, const QDBusConnection& bus = QDBusConnection::sessionBus());

// Called on the main thread when a reveal opened nothing; the program says so.
void setOnUnopened(std::function<void()> handler);

} // namespace FileManager

} // namespace pemzo
