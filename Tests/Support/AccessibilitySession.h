#pragma once

#include "Support/PrivateBus.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace pemzo::test {

// A private D-Bus session bus with the accessibility bus beside it: the bus
// launcher owns org.a11y.Bus on the private session and runs the
// accessibility bus and its registry, all under a temporary runtime folder.
// Points DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR at them for the life of
// the object. Needs DISPLAY (an XvfbSession) set first.
//
//     AccessibilitySession a11y;
//     if (!a11y.isRunning())
//         QSKIP(qPrintable(a11y.failureReason()));
class AccessibilitySession {
    Q_DISABLE_COPY(AccessibilitySession)
public:
    AccessibilitySession();
    // The accessibility bus beside a session bus that runs already (a
    // keyring's), for programs started on that bus; the environment of this
    // process stays as it is.
    explicit AccessibilitySession(const QString& sessionBus);
    ~AccessibilitySession();

    bool isRunning() const { return m_running; }
    QString failureReason() const { return m_reason; }
    QString busAddress() const { return m_bus.address; }
    // The accessibility bus's own address, from org.a11y.Bus.
    QString accessibilityAddress() const { return m_a11yAddress; }

    // This process's environment, with what a Qt program needs to show its
    // widgets on the accessibility bus.
    static QProcessEnvironment accessibleEnvironment();

    static bool available(QString* reason = nullptr);

private:
    bool start(bool ownBus);
    bool startBus();
    bool startLauncher();
    void stopProcess(std::unique_ptr<QProcess>& process);

    QTemporaryDir m_root;
    PrivateBus m_bus;
    std::unique_ptr<QProcess> m_launcher;
    QString m_a11yAddress;
    QString m_reason;
    bool m_running = false;
    QList<QPair<QByteArray, std::optional<QByteArray>>> m_previous;
};

} // namespace pemzo::test
