/*
 * Brings up an accessibility bus for tests, on a private session bus or on one that is already
 * running. Both constructors go through start(), which checks the programs, the display and the
 * temporary folders before it launches anything; startLauncher() then polls the session bus until
 * the launcher gives the accessibility bus's address. A failing step leaves its reason in m_reason
 * and the object not running. The private variant also redirects this process's environment, and
 * the destructor puts it back.
 */
#include "Support/AccessibilitySession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <csignal>

namespace pemzo::test {

namespace {

// Applies separately to the launcher's start and to the wait for its address, so the two together
// can take about 20 seconds.
constexpr int startTimeoutMs = 10000;
const QString launcherPath = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
const QString registryPath = QStringLiteral("/usr/libexec/at-spi2-registryd");

} // namespace

// Looks only at whether the programs are installed; the display is checked in start(). The reason
// is written only on failure and may be null.
bool AccessibilitySession::available(QString* reason)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        if (reason)
            *reason = QStringLiteral("dbus-daemon is not installed (package dbus)");
        return false;
    }
    for (const QString& program : {launcherPath, registryPath}) {
        if (!QFileInfo(program).isExecutable()) {
            if (reason)
                *reason = program + QStringLiteral(" is missing (package at-spi2-core)");
            return false;
        }
    }
    return true;
}

// Copies the environment as it is at the call. After the private-bus constructor has succeeded,
// the copy carries that session's bus address; beside an existing bus the caller has to add the
// address itself.
QProcessEnvironment AccessibilitySession::accessibleEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_ACCESSIBILITY"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return environment;
}

AccessibilitySession::AccessibilitySession() : m_root(QDir::tempPath() + QStringLiteral("/pemzo-a11y-XXXXXX"))
{
    m_running = start(true);
    // Nothing has been exported yet at this point, so m_previous stays empty and the destructor
    // has no variables to restore.
    if (!m_running) {
        stopProcess(m_launcher);
        stopProcess(m_bus.process);
        return;
    }
    // Saved before they are overwritten. nullopt marks a variable that was unset, which must be
    // unset again rather than left empty.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
        const QByteArray key(name);
        m_previous.append({key, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                                : std::nullopt});
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address.toUtf8());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_root.filePath(QStringLiteral("runtime"))));
}

AccessibilitySession::AccessibilitySession(const QString& sessionBus)
    : m_root(QDir::tempPath() + QStringLiteral("/pemzo-a11y-XXXXXX"))
{
    m_bus.address = sessionBus;
    // Qt keeps connections in a process-wide table by name; the temporary folder's unique name
    // keeps several sessions apart.
    m_bus.connectionName = QStringLiteral("pemzo-a11y-beside-") + QFileInfo(m_root.path()).fileName();
    if (!QDBusConnection::connectToBus(sessionBus, m_bus.connectionName).isConnected()) {
        m_reason = QStringLiteral("cannot reach the session bus ") + sessionBus;
        return;
    }
    m_running = start(false);
    if (!m_running)
        stopProcess(m_launcher);
}

// The launcher is a client of the session bus, so it stops before the bus does. Beside an existing
// bus there is no bus process here, and that stop does nothing. The temporary folder is a member
// and goes after this body, when the processes using it have been stopped.
AccessibilitySession::~AccessibilitySession()
{
    if (!m_bus.connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_bus.connectionName);
    stopProcess(m_launcher);
    stopProcess(m_bus.process);
    for (const auto& [name, value] : m_previous) {
        if (value)
            qputenv(name.constData(), *value);
        else
            qunsetenv(name.constData());
    }
}

// With ownBus false, m_bus must already hold a connected bus, because startLauncher() uses its
// address and connection name.
bool AccessibilitySession::start(bool ownBus)
{
    if (!available(&m_reason))
        return false;
    if (!qEnvironmentVariableIsSet("DISPLAY")) {
        m_reason = QStringLiteral("no DISPLAY for the accessibility bus");
        return false;
    }
    if (!m_root.isValid()) {
        m_reason = QStringLiteral("cannot make a temporary folder: ") + m_root.errorString();
        return false;
    }
    // Open to the owner alone, as a runtime folder has to be.
    for (const char* folder : {"home", "runtime", "config", "cache"}) {
        if (!QDir().mkdir(m_root.filePath(QString::fromLatin1(folder)),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            m_reason = QStringLiteral("cannot make the session's folders in ") + m_root.path();
            return false;
        }
    }
    // The bus comes first since the launcher is given its address; if it fails, the launcher is
    // not tried.
    return (!ownBus || startBus()) && startLauncher();
}

bool AccessibilitySession::startBus()
{
    auto bus = startPrivateBus(m_root.filePath(QStringLiteral("bus.conf")), m_root.filePath(QStringLiteral("runtime")),
                               QStringLiteral("pemzo-a11y-session-"), &m_reason);
    if (!bus)
        return false;
    m_bus = std::move(*bus);
    return true;
}

bool AccessibilitySession::startLauncher()
{
    // The launcher gets its own environment instead of inheriting changes to this process's, and
    // its home, config and cache point into the temporary folder, away from the user's own
    // settings.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address);
    environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
    m_launcher = std::make_unique<QProcess>();
    // The modifier runs in the child between fork and exec, so it has to be set before start().
    m_launcher->setChildProcessModifier(endWithParent);
    m_launcher->setProcessEnvironment(environment);
    m_launcher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_launcher->start(launcherPath, {QStringLiteral("--launch-immediately"), QStringLiteral("--a11y=1")});
    if (!m_launcher->waitForStarted(startTimeoutMs)) {
        m_reason = QStringLiteral("at-spi-bus-launcher did not start: ") + m_launcher->errorString();
        return false;
    }
    // Looks up the connection already opened under this name; it does not open a new one.
    const QDBusConnection bus(m_bus.connectionName);
    const QDeadlineTimer deadline(startTimeoutMs);
    while (true) {
        QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"),
                                                          QStringLiteral("/org/a11y/bus"),
                                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        // Asked first because a call to a name nobody owns could make the bus try to activate a
        // service for it.
        if (bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus"))) {
            const QDBusReply<QString> address = bus.call(ask, QDBus::Block, 2000);
            // An error or an empty address means not ready yet, and the loop tries again.
            if (address.isValid() && !address.value().isEmpty()) {
                m_a11yAddress = address.value();
                return true;
            }
        }
        if (m_launcher->state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_reason = QStringLiteral("at-spi-bus-launcher gave no accessibility bus");
            return false;
        }
        // Serves as the pause between attempts and lets QProcess notice an exit without an event
        // loop, so the state check above sees a dead launcher soon.
        m_launcher->waitForFinished(50);
    }
}

// Asks politely, then kills after 3 seconds, waiting up to 3 more. The pointer ends up null, so a
// second call, as from the destructor after a failed start, does nothing.
void AccessibilitySession::stopProcess(std::unique_ptr<QProcess>& process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    process.reset();
}

} // namespace pemzo::test
