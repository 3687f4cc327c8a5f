#pragma once

#include "PemzoSyncCore/AI/AISettings.h"
#include "PemzoPlatform/Time/Clock.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace pemzo {

class SyncAPI;
struct LinkCode;

// This computer's copy of the phone's AI settings: the sealed record exactly
// as the server sent it, in "ai-settings.bin" in the data folder (owner-only),
// and the opened record in memory. Safe from any thread; the lock guards the
// three state fields alone and is never held across the network, the file or
// the cipher. A refresh in flight keeps the state it needs alive, so the store
// may go meanwhile.
class AISettingsStore final {
    Q_DISABLE_COPY(AISettingsStore)
public:
    static const QString fileName; // "ai-settings.bin"

    // Reads nothing and creates nothing.
    explicit AISettingsStore(const QString& directory, Clock& clock = Clock::system());
    ~AISettingsStore();

    QString file() const;

    std::optional<AISettings> settings() const;
    // Epoch milliseconds of the last successful fetch.
    std::optional<qint64> fetched() const;
    // The last fetch found no record on the server.
    bool missing() const;

    // Takes what the file holds for the link: none without a link, file,
    // matching key or readable record. Leaves fetched and missing alone.
    void load(const std::optional<LinkCode>& link);
    // Fetches the record; true when the settings changed. Throws the sync
    // client's errors and the errors of AISettings::open, leaving the store
    // and the file exactly as they were.
    [[nodiscard]] QCoro::Task<bool> refresh(SyncAPI& api, const LinkCode& link);
    // Forgets everything and deletes the file.
    void clear();

private:
    struct State;
    static QCoro::Task<bool> finishRefresh(std::shared_ptr<State> state, QCoro::Task<std::optional<QByteArray>> fetch,
                                           LinkCode link);

    std::shared_ptr<State> m_state;
};

} // namespace pemzo
