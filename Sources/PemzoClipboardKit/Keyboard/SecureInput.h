#pragma once

#include <QString>

#include <optional>

namespace pemzo {

// Which process holds secure keyboard entry. X11 has no such state: no
// process ever holds it, so these report off.
namespace SecureInput {

// Whether any process holds secure keyboard entry now.
bool isOn();
std::optional<qint32> pid();
std::optional<QString> appName();
// Whether a terminal's own secure-entry preference is on; there is none on Linux.
bool isTerminalSetting(const std::optional<QString>& bundleId);

} // namespace SecureInput

} // namespace pemzo
