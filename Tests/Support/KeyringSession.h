#pragma once

#include "Support/PrivateBus.h"

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace pemzo::test {

// A private D-Bus session bus with gnome-keyring's Secret Service in it, its
// login collection created and unlocked, all under a temporary home, so the
// user's own bus and keyring are never touched. Points
// DBUS_SESSION_BUS_ADDRESS at the private bus for the life of the object;
// the bus offers no service activation, so a stopped keyring stays absent.
//
//     KeyringSession keyring;
//     if (!keyring.isRunning())
//         QSKIP(qPrintable(keyring.failureReason()));
class KeyringSession {
    Q_DISABLE_COPY(KeyringSession)
public:
    KeyringSession();
    ~KeyringSession();

    bool isRunning() const { return m_running; }
    // Why the session could not start; empty while it runs.
    QString failureReason() const { return m_reason; }
    QString busAddress() const { return m_bus.address; }

    // Locks the default collection, as a screen lock or "lock keyring" does.
    bool lockDefaultCollection(QString* error = nullptr);
    // Stops the keyring daemon and waits until its name has left the bus;
    // the bus itself keeps running, so clients see an absent Secret Service.
    bool stopKeyring();
    bool keyringIsRunning() const;
    // How many items, locked or not, carry these attributes; -1 when the
    // keyring can't be asked.
    int itemCount(const QMap<QString, QString>& attributes) const;

    // Whether dbus-daemon and gnome-keyring-daemon are installed.
    static bool available(QString* reason = nullptr);

private:
    bool start();
    bool startBus();
    bool startKeyring();
    void stopProcess(std::unique_ptr<QProcess>& process);
    QString defaultCollectionPath(QString* error) const;
    bool nameHasOwner(const QString& name) const;

    QTemporaryDir m_root;
    PrivateBus m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_reason;
    bool m_running = false;
    bool m_hadAddress = false;
    QByteArray m_previousAddress;
};

} // namespace pemzo::test
