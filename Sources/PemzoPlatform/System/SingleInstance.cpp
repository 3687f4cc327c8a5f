/*
 * Takes two lock files in a fixed order, runtime folder first and data folder second, and normally
 * counts as the single copy once both are held. Both locks live as long as the object, so it has
 * to outlast the work they protect.
 */
#include "PemzoPlatform/System/SingleInstance.h"

#include "PemzoPlatform/Settings/DataPaths.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLoggingCategory>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcInstance, "app.pemzo.mac.instance")

std::unique_ptr<QLockFile> lockAt(const QString& path)
{
    auto lock = std::make_unique<QLockFile>(path);
    lock->setStaleLockTime(0); // only the owner's death makes a lock stale
    return lock;
}

} // namespace

SingleInstance::SingleInstance(const QString& name, const QString& folder, const QString& dataFolder)
{
    const QString base = DataPaths::runtime(folder);
    if (!base.isEmpty())
        m_path = base + QLatin1Char('/') + name + QStringLiteral(".lock");
    if (!dataFolder.isEmpty())
        m_dataPath = dataFolder + QLatin1Char('/') + name + QStringLiteral(".lock");
}

bool SingleInstance::tryAcquire(int waitMs)
{
    if (m_lock && m_lock->isLocked() && (!m_dataLock || m_dataLock->isLocked()))
        return true;
    if (m_path.isEmpty())
        return false;
    // One deadline covers both locks: with waitMs 500 and 200 ms spent on the first, the second
    // gets about 300.
    const QDeadlineTimer deadline(waitMs);
    if (!m_lock || !m_lock->isLocked()) {
        m_lock = lockAt(m_path);
        if (!m_lock->tryLock(waitMs))
            return false;
    }
    if (m_dataPath.isEmpty())
        return true;
    // The lock file can't be created in a folder that doesn't exist.
    DataPaths::ensurePrivateFolder(QFileInfo(m_dataPath).absolutePath());
    m_dataLock = lockAt(m_dataPath);
    if (m_dataLock->tryLock(int(deadline.remainingTime())))
        return true;
    if (m_dataLock->error() == QLockFile::LockFailedError) {
        // Another copy works on the same data: this one leaves it alone.
        m_lock->unlock();
        return false;
    }
    qCWarning(lcInstance) << "the data folder can't hold a lock:" << m_dataPath;
    // Dropped, so the next call's check passes on the runtime lock alone.
    m_dataLock.reset();
    return true;
}

} // namespace pemzo
