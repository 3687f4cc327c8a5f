#pragma once

#include <QString>

namespace pemzo {

// The account key's text form, which is also the recovery key.
struct PairingCode {
    // Begins every pairing code; the clipboard capture never records a text holding it.
    inline static const QString prefix = QStringLiteral("pemzop1:");
};

} // namespace pemzo
