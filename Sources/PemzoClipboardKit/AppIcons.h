#pragma once

#include <QIcon>
#include <QString>

#include <optional>

namespace pemzo {

// Display names and icons of applications by app id (the .desktop file id),
// and icons of files by extension, with process-wide caches. Main thread only.
namespace AppIcons {

std::optional<QString> name(const QString& appId);
std::optional<QIcon> icon(const QString& appId);
// By extension only; the file itself is never read.
QIcon fileIcon(const QString& path);
// The theme icon name fileIcon draws: the MIME type's, "application-octet-stream" without a known extension.
QString fileIconName(const QString& path);

// How often the installed applications were searched; for tests.
int lookupsForTesting();
void resetForTesting();

} // namespace AppIcons

} // namespace pemzo
