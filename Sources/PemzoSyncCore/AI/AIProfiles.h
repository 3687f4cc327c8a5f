#pragma once

#include "PemzoSyncCore/AI/AIProfile.h"

#include <QHash>
#include <QList>
#include <QString>

namespace pemzo {

// The built-in styles, offered while the phone has shared none, and the
// lookups that give every style a symbol name. Each table is built on first
// use and read-only afterwards.
struct AIProfiles {
    static const QList<AIProfile>& defaults();

    // Icon key to symbol name; its keys are every value an `icon` may take.
    static const QHash<QString, QString>& symbols();
    // Icon keys by style id and by emoji (exact, variation selector included).
    static const QHash<QString, QString>& byID();
    static const QHash<QString, QString>& byEmoji();

    // The style's own icon when it is a known key, else by id, else by
    // emoji, else "languages" for a flag, else "sparkles".
    static QString iconKey(const AIProfile& style);
    static QString symbol(const AIProfile& style);
};

} // namespace pemzo
