/*
 * Puts an in-memory keychain and a real Secret Service behind one interface, so that the same test
 * can run against both. The constructor sets up one of them; lock() and itemCount() then ask
 * whichever exists. When the keyring session fails there is no keychain at all, so
 * unavailableReason() has to be checked before keychain() is used.
 */
#include "Support/KeychainBackend.h"

#include "PemzoPlatform/Secrets/SecretServiceKeychain.h"

#include <QDebug>
#include <QTest>

namespace pemzo::test {

KeychainBackend::KeychainBackend(Kind kind) : m_kind(kind)
{
    if (kind == memory) {
        auto keychain = std::make_unique<MemoryKeychain>();
        // m_memory only observes the object; m_keychain owns it after the move.
        m_memory = keychain.get();
        m_keychain = std::move(keychain);
        return;
    }
    m_session = std::make_unique<KeyringSession>();
    if (!m_session->isRunning()) {
        m_reason = QStringLiteral("no gnome-keyring session: ") + m_session->failureReason();
        return;
    }
    // Made only after the session runs, because the session's constructor is what points
    // DBUS_SESSION_BUS_ADDRESS at the private bus.
    m_keychain = std::make_unique<SecretServiceKeychain>();
}

bool KeychainBackend::lock()
{
    if (m_memory) {
        m_memory->setLocked(true);
        return true;
    }
    QString error;
    const bool locked = m_session && m_session->lockDefaultCollection(&error);
    if (!locked)
        qWarning() << "cannot lock the keyring:" << error;
    return locked;
}

void KeychainBackend::addRows()
{
    QTest::addColumn<int>("backend");
    for (Kind kind : {memory, secretService})
        QTest::newRow(name(kind)) << int(kind);
}

int KeychainBackend::itemCount(const QString& service, const QString& account)
{
    if (m_memory)
        return m_memory->contains(service, account) ? 1 : 0;
    if (!m_session)
        return -1;
    return m_session->itemCount({{QStringLiteral("service"), service}, {QStringLiteral("account"), account}});
}

} // namespace pemzo::test
