#pragma once

namespace pemzo::BackupLabels {

// The labels of the backup format. A backup opens only under the very values
// that sealed it, on any computer and in any later version, so none of them
// may change once released. All are UTF-8.

// HKDF info of the backup key: names the key and its format generation.
inline constexpr char keyInfo[] = "pemzo.backup.key.v1";

// The start of every chunk's and the manifest's associated data; the backup's
// date name follows it.
inline constexpr char sealPrefix[] = "pemzo.backup:";

// The end of the manifest's associated data, after the date name.
inline constexpr char manifestEnding[] = ":manifest";

} // namespace pemzo::BackupLabels
