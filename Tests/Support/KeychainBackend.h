#pragma once

#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "Support/KeyringSession.h"

#include <QString>

#include <memory>

namespace pemzo::test {

// One keychain for a test row: the in-memory one, or libsecret against
// gnome-keyring in a private session bus of its own.
class KeychainBackend {
    Q_DISABLE_COPY(KeychainBackend)
public:
    enum Kind { memory, secretService };

    explicit KeychainBackend(Kind kind);

    // Empty when the keychain is ready; otherwise why it could not start.
    QString unavailableReason() const { return m_reason; }
    Keychain& keychain() { return *m_keychain; }
    Kind kind() const { return m_kind; }
    MemoryKeychain* memoryKeychain() { return m_memory; }

    // Locks the store, as a screen lock does: reads become errors, writes fail.
    bool lock();
    // Takes the Secret Service off the bus; the in-memory keychain has none.
    bool stopSecretService() { return m_session && m_session->stopKeyring(); }

    // Items stored under the service and account: at most one in memory;
    // -1 when the keyring can't be asked.
    int itemCount(const QString& service, const QString& account);

    // A test's data rows: an int column "backend", one row per kind, named by it.
    static void addRows();

    static const char* name(Kind kind) { return kind == memory ? "memory" : "secret service"; }

private:
    Kind m_kind;
    std::unique_ptr<KeyringSession> m_session;
    std::unique_ptr<Keychain> m_keychain;
    MemoryKeychain* m_memory = nullptr;
    QString m_reason;
};

} // namespace pemzo::test
