#pragma once

#include <QString>

namespace pemzo {

// The process's own memory, for the self-checks.
namespace ProcessMemory {
// Private resident and swapped-out memory in bytes (RssAnon + VmSwap of
// /proc/self/status); 0 when it can't be read.
qint64 footprint();
// The same of another process of ours, from /proc/<pid>/status.
qint64 footprint(qint64 pid);
// The same as a byte count for people ("312.4 MB").
QString footprintText();
}

} // namespace pemzo
