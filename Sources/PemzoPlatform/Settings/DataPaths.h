#pragma once

#include <QString>

namespace pemzo {

// Where the program keeps its files.
namespace DataPaths {
// The user's data base folder (XDG_DATA_HOME, ~/.local/share): the counterpart
// of the Application Support folder. Each edition keeps its own folder inside.
QString applicationSupport();
// The config folder that holds the settings file (XDG_CONFIG_HOME).
QString config();
// The user's private runtime folder: XDG_RUNTIME_DIR, else a folder of the
// user's own in the temporary folder ("pemzo-<uid>", made 0700, refused when
// it is a link or not the user's), else one in the cache folder; empty when
// none can be had. folder, when given, is used instead (made owner-only).
QString runtime(const QString& folder = {});
// Makes the folder (0700) when missing; true only when it is then a real
// folder, not a link, owned by this user and open to no one else.
bool isOwnPrivateFolder(const QString& path);
// Creates the folder (and parents) with owner-only permissions; false on failure.
bool ensurePrivateFolder(const QString& path);
}

} // namespace pemzo
