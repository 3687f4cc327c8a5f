#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace pemzo {

// The name the user gave this computer.
namespace ComputerName {

// PRETTY_HOSTNAME of /etc/machine-info (what the desktop's settings call the
// device name), else the host name; none when neither is set.
[[nodiscard]] std::optional<QString> current();
// The PRETTY_HOSTNAME of a machine-info file's text: shell-style
// assignments, values quoted or not; none when it is missing or empty.
[[nodiscard]] std::optional<QString> prettyHostName(const QByteArray& machineInfo);

} // namespace ComputerName

} // namespace pemzo
