#pragma once

#include "PemzoSyncCore/AI/AIProfile.h"

#include <QList>

namespace pemzo {

// The built-in styles, offered while the phone has shared none. The AI
// settings add the symbol lookups.
struct AIProfiles {
    static const QList<AIProfile>& defaults();
};

} // namespace pemzo
