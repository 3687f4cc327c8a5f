#include "PemzoVoice/DictationHistory/DeviceKey.h"

#include "PemzoSyncCore/ClipCrypto.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace pemzo {

namespace {

// The keyring has no "already there" answer (a store replaces), so every
// maker of one item in this process goes through the same lock: only the
// first one finds "not found" and writes.
QMutex& itemLock(const QString& service, const QString& account)
{
    static QMutex registryLock;
    static QHash<QString, std::shared_ptr<QMutex>> locks;
    const QString item = QString::number(service.size()) + QLatin1Char(':') + service + account;
    QMutexLocker locker(&registryLock);
    std::shared_ptr<QMutex>& lock = locks[item];
    if (!lock)
        lock = std::make_shared<QMutex>();
    return *lock;
}

} // namespace

DeviceKey::DeviceKey(Keychain& keychain, QString service, QString account)
    : m_keychain(keychain)
    , m_service(std::move(service))
    , m_account(std::move(account))
{
}

StoredKey DeviceKey::read()
{
    if (m_cached)
        return StoredKey::found(*m_cached);
    StoredKey stored = readItem();
    if (stored.kind == StoredKey::Kind::key)
        m_cached = stored.key;
    return stored;
}

StoredKey DeviceKey::readItem()
{
    const Keychain::ReadResult item = m_keychain.read(m_service, m_account);
    switch (item.status) {
    case Keychain::Status::ok:
        if (item.data.size() == length)
            return StoredKey::found(item.data);
        return StoredKey::refusal(QString::number(wrongLengthStatus));
    case Keychain::Status::notFound:
        return {};
    case Keychain::Status::error:
        break;
    }
    return StoredKey::refusal(item.errorText.isEmpty() ? QStringLiteral("the keyring gave no reason") : item.errorText);
}

std::optional<QByteArray> DeviceKey::key(bool create)
{
    StoredKey stored = read();
    if (stored.kind == StoredKey::Kind::key)
        return stored.key;
    if (stored.kind == StoredKey::Kind::refused || !create)
        return std::nullopt;

    QMutexLocker locker(&itemLock(m_service, m_account));
    stored = read(); // another maker may have written it meanwhile
    if (stored.kind == StoredKey::Kind::none) {
        if (!m_keychain.write(m_service, m_account, ClipCrypto::randomKey()))
            return std::nullopt;
        // What the keyring holds is the key, whoever wrote it.
        stored = read();
    }
    if (stored.kind != StoredKey::Kind::key)
        return std::nullopt;
    return stored.key;
}

void DeviceKey::forget()
{
    m_cached.reset();
}

void DeviceKey::removeItem()
{
    (void)m_keychain.remove(m_service, m_account);
}

} // namespace pemzo
