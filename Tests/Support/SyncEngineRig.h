#pragma once

#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/System/MemorySystemEvents.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/FakeClock.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <memory>

namespace pemzo {

// The engine's internal steps, for tests.
struct SyncEngineProbe {
    static void insert(SyncEngine& engine, const HistoryItem& item) { engine.insert(item); }
    static void insertAll(SyncEngine& engine, const QList<HistoryItem>& items) { engine.insertAll(items); }
    static QList<HistoryItem> trimmed(SyncEngine& engine) { return engine.trimmed(); }
    // Runs the work now, or once the whole history has loaded.
    static void whenLoaded(SyncEngine& engine, std::function<void()> work) { engine.whenLoaded(std::move(work)); }
    // The index of ids and fingerprints; none while it is made off the main thread.
    static const std::optional<ClipIndex>& index(const SyncEngine& engine) { return engine.m_index; }
    // Older versions of the history kept for small changes.
    static bool keepsOlderHistories(const SyncEngine& engine) { return engine.m_versions.keepsAny(); }
    // Inserts by a pass over every clip, as while the index is made.
    static void insertWithoutIndex(SyncEngine& engine, const HistoryItem& item)
    {
        engine.m_index.reset();
        engine.insert(item);
        engine.m_index = ClipIndex::of(engine.m_history);
    }
    static bool recording(const SyncEngine& engine) { return engine.recording(); }
    static bool syncing(const SyncEngine& engine) { return engine.syncing(); }
    static void poll(SyncEngine& engine) { engine.pollPasteboard(); }
    static bool pollTimerRuns(const SyncEngine& engine) { return engine.m_pollTimer != nullptr; }
    // An incoming clip waiting for the holds to end.
    static void setHeldIncoming(SyncEngine& engine, const ClipContent& content, const QString& fingerprint,
                                bool concealed)
    {
        engine.m_heldIncoming = SyncEngine::HeldIncoming{content, fingerprint, concealed};
    }
    static bool hasHeldIncoming(const SyncEngine& engine) { return engine.m_heldIncoming.has_value(); }
    // One text message as if the socket had delivered it.
    static void socketText(SyncEngine& engine, const QString& text) { engine.socketText(text); }
    static bool socketOpen(const SyncEngine& engine) { return engine.m_socketOpen; }
    static bool awaitingPong(const SyncEngine& engine) { return engine.m_awaitingPong; }
    static void receive(SyncEngine& engine, const QList<RemoteClip>& clips, SyncEngine::Mode mode)
    {
        engine.receive(clips, mode);
    }
    static void setLastLocalCopyAt(SyncEngine& engine, qint64 at) { engine.m_lastLocalCopyAt = at; }
    // As if an upload run were active: nothing is sent meanwhile.
    static void setUploading(SyncEngine& engine, bool uploading) { engine.m_uploading = uploading; }
    static void setPending(SyncEngine& engine, const QList<HistoryStore::PendingUpload>& pending)
    {
        engine.m_pending = pending;
    }
};

namespace test {

// One engine on fakes: an in-memory pasteboard, defaults and link store, a
// hand-moved clock and a temporary history folder. The public edition gets a
// local history key, the personal one none. Fields may be changed before
// make() or start().
class SyncEngineRig {
    Q_DISABLE_COPY(SyncEngineRig)
public:
    enum class EditionKind { publicEdition, personal };

    explicit SyncEngineRig(EditionKind edition);
    ~SyncEngineRig();

    SyncEngine& make();
    SyncEngine& start();
    // stop(), then a new engine on the same folder, key, defaults and links.
    SyncEngine& restart();

    // Another program copies; gives the new change count.
    qint64 copyText(const QString& text, const std::optional<QString>& source = std::nullopt);
    qint64 copyImage(const QByteArray& data);
    qint64 copyItem(const PasteboardItem& item);
    // One poll interval passes.
    void poll();
    // Waits until every capture is recorded.
    [[nodiscard]] bool settle();
    QStringList texts() const;

    static LinkCode link(int n, int api = 1);
    static QByteArray png(int width, int height, unsigned seed = 1);

    QTemporaryDir tempDir;
    QString directory;
    UserDefaults defaults{QString()};
    MemoryPasteboard pasteboard;
    FakeClock clock;
    std::shared_ptr<LinkStoring> links = std::make_shared<MemoryLinkStore>();
    std::shared_ptr<MemorySystemEvents> events = std::make_shared<MemorySystemEvents>();
    std::optional<QByteArray> localKey;
    std::function<std::optional<QString>()> frontmostApp;
    QNetworkAccessManager network;
    std::unique_ptr<SyncEngine> engine;
    int changes = 0;
};

} // namespace test
} // namespace pemzo
