#include "PemzoClipboardKit/Keyboard/SecureInput.h"

namespace pemzo {

bool SecureInput::isOn()
{
    return false;
}

std::optional<qint32> SecureInput::pid()
{
    return std::nullopt;
}

std::optional<QString> SecureInput::appName()
{
    return std::nullopt;
}

bool SecureInput::isTerminalSetting(const std::optional<QString>&)
{
    return false;
}

} // namespace pemzo
