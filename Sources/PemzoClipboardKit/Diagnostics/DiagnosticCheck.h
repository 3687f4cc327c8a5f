#pragma once

#include <QString>

#include <optional>

namespace pemzo {

// One line of the diagnostics page; `fix` labels the button that repairs it.
struct DiagnosticCheck {
    QString id;
    QString title;
    QString detail;
    bool ok = false;
    std::optional<QString> fix;

    bool operator==(const DiagnosticCheck& other) const = default;
};

} // namespace pemzo
