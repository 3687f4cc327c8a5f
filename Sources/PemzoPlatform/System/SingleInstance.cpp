#include "PemzoPlatform/System/SingleInstance.h"

#include "PemzoPlatform/Settings/DataPaths.h"


namespace pemzo {

SingleInstance::SingleInstance(const QString& name, const QString& folder)
{
    const QString base = DataPaths::runtime(folder);
    if (!base.isEmpty())
        m_path = base + QLatin1Char('/') + name + QStringLiteral(".lock");
}

bool SingleInstance::tryAcquire(int waitMs)
{
    if (m_lock && m_lock->isLocked())
        return true;
    if (m_path.isEmpty())
        return false;
    m_lock = std::make_unique<QLockFile>(m_path);
    m_lock->setStaleLockTime(0); // only the owner's death makes a lock stale
    return m_lock->tryLock(waitMs);
}

} // namespace pemzo
