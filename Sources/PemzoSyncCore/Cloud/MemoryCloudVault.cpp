#include "PemzoSyncCore/Cloud/MemoryCloudVault.h"

#include <QMutexLocker>

namespace pemzo {

MemoryCloudVault::MemoryCloudVault(std::optional<CloudSession> session, std::optional<PairingCode> userKey)
    : m_session(std::move(session)), m_key(std::move(userKey))
{
}

std::optional<CloudSession> MemoryCloudVault::session() const
{
    QMutexLocker locker(&m_lock);
    return m_session;
}

void MemoryCloudVault::setSession(const std::optional<CloudSession>& session)
{
    QMutexLocker locker(&m_lock);
    m_session = session;
}

CloudVault::KeyRead MemoryCloudVault::readUserKey() const
{
    QMutexLocker locker(&m_lock);
    return {m_key, false};
}

void MemoryCloudVault::setUserKey(const std::optional<PairingCode>& key)
{
    QMutexLocker locker(&m_lock);
    m_key = key;
}

} // namespace pemzo
