/*
 * Keeps secrets in a hash behind one mutex, which each method holds for its whole run, so threads
 * may share the object. Reading, writing and removing check the locked flag before the hash, so a
 * locked store gives an error and never "not found".
 */
#include "PemzoPlatform/Secrets/MemoryKeychain.h"

#include <QMutexLocker>

namespace pemzo {

namespace {

// Length-prefixed, so no service and account pair can collide with another.
QString itemKey(const QString& service, const QString& account)
{
    // "ab" with "c" gives "2:abc", while "a" with "bc" gives "1:abc".
    return QString::number(service.size()) + QLatin1Char(':') + service + account;
}

} // namespace

Keychain::ReadResult MemoryKeychain::read(const QString& service, const QString& account)
{
    QMutexLocker locker(&m_lock);
    ReadResult result;
    if (m_locked) {
        result.status = Status::error;
        result.errorText = QStringLiteral("the keyring is locked");
        return result;
    }
    const auto it = m_items.constFind(itemKey(service, account));
    if (it == m_items.constEnd()) {
        result.status = Status::notFound;
        return result;
    }
    result.status = Status::ok;
    result.data = *it;
    return result;
}

bool MemoryKeychain::write(const QString& service, const QString& account, const QByteArray& data)
{
    QMutexLocker locker(&m_lock);
    if (m_locked || m_writesFail)
        return false;
    // Replaces the data when the item is already there.
    m_items.insert(itemKey(service, account), data);
    return true;
}

Keychain::Status MemoryKeychain::remove(const QString& service, const QString& account)
{
    QMutexLocker locker(&m_lock);
    if (m_locked)
        return Status::error;
    // Only the locked flag stops a delete; m_writesFail has no part in it.
    return m_items.remove(itemKey(service, account)) ? Status::ok : Status::notFound;
}

bool MemoryKeychain::contains(const QString& service, const QString& account) const
{
    QMutexLocker locker(&m_lock);
    // Looks past both flags, so a test can check what is held while the store is locked.
    return m_items.contains(itemKey(service, account));
}

void MemoryKeychain::setLocked(bool locked)
{
    QMutexLocker locker(&m_lock);
    m_locked = locked;
}

void MemoryKeychain::setWritesFail(bool fail)
{
    QMutexLocker locker(&m_lock);
    m_writesFail = fail;
}

} // namespace pemzo
