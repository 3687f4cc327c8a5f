#pragma once

#include "PemzoSyncCore/Sync/LinkCode.h"

#include <QString>

#include <memory>

namespace pemzo {

class Pasteboard;
class SyncEngine;
class UserDefaults;

// The sync engine a check's private environment needs: linked to a port of
// this computer where nothing listens, so sync and the AI service stay
// offline, with its link held in memory and never in the keyring.
namespace OfflineSync {

// The discard port of the loopback address, a dummy token and key, API 1.
LinkCode link();

// Over the check's own settings and pasteboard, its clip history in
// `historyDirectory`; not started.
std::unique_ptr<SyncEngine> engine(UserDefaults& defaults, Pasteboard& pasteboard, const QString& historyDirectory);

} // namespace OfflineSync

} // namespace pemzo
