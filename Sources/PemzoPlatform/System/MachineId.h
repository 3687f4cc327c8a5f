#pragma once

#include <QString>

#include <optional>

namespace pemzo::MachineId {

inline const QString systemPath = QStringLiteral("/etc/machine-id");

// The machine's id from its first line (systemd's /etc/machine-id); none
// when the file is missing, unreadable or blank. Never log or send it as it
// is: it names the installation for good.
[[nodiscard]] std::optional<QString> read(const QString& path = systemPath);

} // namespace pemzo::MachineId
