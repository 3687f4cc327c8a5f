/*
 * Turns a failure's kind and text into the sentence the user reads, built once at construction and
 * kept as UTF-8 for what().
 */
#include "PemzoSyncCore/Backup/BackupFailure.h"

namespace pemzo::MacBackup {

Failure::Failure(Kind kind, QString text) : kind(kind), text(std::move(text))
{
    // what() returns a pointer into these bytes, so the object must own them; changing kind or
    // text later doesn't update them.
    m_what = description().toUtf8();
}

QString Failure::description() const
{
    switch (kind) {
    case Kind::damaged:
        return QStringLiteral("The backup is damaged (") + text + QStringLiteral(").");
    case Kind::notABackup:
        return QStringLiteral("That isn't a Pemzo backup.");
    case Kind::newer:
        return QStringLiteral("This backup is from a newer Pemzo Clipboard: update this one first.");
    case Kind::noBackup:
        return QStringLiteral("There's no computer backup yet.");
    case Kind::wrongKey:
        return QStringLiteral("This backup was made with a different link code.");
    case Kind::oldServer:
        return QStringLiteral("Your sync server needs an update to keep backups: redeploy the Worker.");
    case Kind::notFromAMac:
        return QStringLiteral("That backup is a phone's, not a computer's.");
    }
    // Reached only by a value outside the enum.
    return {};
}

} // namespace pemzo::MacBackup
