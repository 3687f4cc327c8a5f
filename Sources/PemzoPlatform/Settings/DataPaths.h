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
// The user's private runtime folder (XDG_RUNTIME_DIR, else the temporary
// folder), made owner-only; folder, when given, is used instead.
QString runtime(const QString& folder = {});
// Creates the folder (and parents) with owner-only permissions; false on failure.
bool ensurePrivateFolder(const QString& path);
}

} // namespace pemzo
