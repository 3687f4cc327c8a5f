#pragma once

#include "PemzoSyncCore/Cloud/CloudVault.h"

#include <QMutex>

namespace pemzo {

// A vault that keeps the session and the key in memory only; each read or
// write is one step under its lock.
class MemoryCloudVault final : public CloudVault {
    Q_DISABLE_COPY(MemoryCloudVault)
public:
    explicit MemoryCloudVault(std::optional<CloudSession> session = std::nullopt,
                              std::optional<PairingCode> userKey = std::nullopt);

    std::optional<CloudSession> session() const override;
    void setSession(const std::optional<CloudSession>& session) override;
    KeyRead readUserKey() const override;
    void setUserKey(const std::optional<PairingCode>& key) override;

private:
    mutable QMutex m_lock;
    std::optional<CloudSession> m_session;
    std::optional<PairingCode> m_key;
};

} // namespace pemzo
