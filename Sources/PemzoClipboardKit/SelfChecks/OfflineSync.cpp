/*
 * Builds a sync engine that is already linked, to a local address only. engine() wraps the fixed
 * link from link() in a fresh memory store, so engines made here share no stored link.
 */
#include "PemzoClipboardKit/SelfChecks/OfflineSync.h"

#include "PemzoSyncCore/Sync/LinkStore.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

namespace pemzo {

LinkCode OfflineSync::link()
{
    LinkCode link;
    link.url = QUrl(QStringLiteral("http://127.0.0.1:9"));
    link.token = QStringLiteral("x");
    link.key = QByteArray(32, '\x5a');
    link.api = 1;
    return link;
}

std::unique_ptr<SyncEngine> OfflineSync::engine(UserDefaults& defaults, Pasteboard& pasteboard,
                                                const QString& historyDirectory)
{
    SyncEngine::Setup setup;
    setup.store = std::make_shared<MemoryLinkStore>(link());
    // Settings and pasteboard go in by address, so they stay the caller's and must outlive the
    // engine.
    setup.defaults = &defaults;
    setup.pasteboard = &pasteboard;
    setup.historyDirectory = historyDirectory;
    setup.session = SyncAPI::defaultSession();
    return std::make_unique<SyncEngine>(std::move(setup));
}

} // namespace pemzo
