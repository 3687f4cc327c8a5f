/*
 * Runs gnome-keyring-daemon on a private D-Bus session bus, with its home and data in a temporary
 * folder, so tests never touch the user's own keyring. The constructor starts the bus, then the
 * daemon, waits for an unlocked default collection and only then points this process at the bus;
 * the destructor undoes this in reverse. The other methods talk to the daemon over the session's
 * own named connection. The session bus address is state of the whole process, so sessions that
 * overlap have to end in the reverse order of their start.
 */
#include "Support/KeyringSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QUuid>

#include <csignal>

namespace pemzo::test {

namespace {

// Limits three waits separately: for the daemon to launch, for its collection to appear, and for
// its bus name to go away.
constexpr int startTimeoutMs = 10000;
const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString secretsInterface = QStringLiteral("org.freedesktop.Secret.Service");
// Only ever unlocks the throwaway keyring under the temporary home.
const QByteArray keyringPassword = "pemzo-test-keyring";

} // namespace

// Stops at the first program not found on the path and names it in reason, which may be null.
bool KeyringSession::available(QString* reason)
{
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            if (reason)
                *reason = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
            return false;
        }
    }
    return true;
}

KeyringSession::KeyringSession()
    : m_root(QDir::tempPath() + QStringLiteral("/pemzo-keyring-XXXXXX"))
{
    // Whether the variable was set is kept apart from its value, so the destructor can tell an
    // empty address from none.
    m_hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    m_running = start();
    if (m_running) {
        // Exported only after a full start: a failed session leaves the environment as it was and
        // stops whatever it had started.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address.toUtf8());
    } else {
        stopProcess(m_keyring);
        stopProcess(m_bus.process);
    }
}

KeyringSession::~KeyringSession()
{
    // The order matters: the daemon goes while its bus still runs, and our connection is closed
    // before the bus it leads to is stopped.
    stopProcess(m_keyring);
    if (!m_bus.connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_bus.connectionName);
    stopProcess(m_bus.process);
    if (m_running) {
        if (m_hadAddress)
            qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress);
        else
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

bool KeyringSession::start()
{
    if (!available(&m_reason))
        return false;
    if (!m_root.isValid()) {
        m_reason = QStringLiteral("cannot make a temporary folder: ") + m_root.errorString();
        return false;
    }
    for (const char* folder : {"home", "data", "config", "cache", "runtime"}) {
        // The folders are open to their owner only, as the XDG rules demand of a runtime folder.
        if (!QDir().mkdir(m_root.filePath(QString::fromLatin1(folder)), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            m_reason = QStringLiteral("cannot make the session's folders in ") + m_root.path();
            return false;
        }
    }
    // The bus comes first because the daemon is given its address. If it fails, the daemon isn't
    // tried.
    return startBus() && startKeyring();
}

bool KeyringSession::startBus()
{
    auto bus = startPrivateBus(m_root.filePath(QStringLiteral("bus.conf")), m_root.filePath(QStringLiteral("runtime")),
                               QStringLiteral("pemzo-keyring-session-"), &m_reason);
    if (!bus)
        return false;
    m_bus = std::move(*bus);
    return true;
}

bool KeyringSession::startKeyring()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The daemon gets the address explicitly, since this process's own variable still holds the
    // old one until start() has succeeded.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address);
    environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
    // No display: the daemon must never put a prompt in front of anyone.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    m_keyring = std::make_unique<QProcess>();
    // The modifier runs in the child between fork and exec, so it has to be set before start().
    m_keyring->setChildProcessModifier(endWithParent);
    m_keyring->setProcessEnvironment(environment);
    m_keyring->start(QStringLiteral("gnome-keyring-daemon"),
                     {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                      QStringLiteral("--components=secrets")});
    if (!m_keyring->waitForStarted(startTimeoutMs)) {
        m_reason = QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring->errorString();
        return false;
    }
    // --unlock reads the login keyring's password up to end of input and
    // creates the keyring with it when there is none.
    m_keyring->write(keyringPassword);
    // The channel closes once the password has been written; without that end of input the daemon
    // would go on waiting for more.
    m_keyring->closeWriteChannel();

    const QDeadlineTimer deadline(startTimeoutMs);
    QString error;
    // Owning the name isn't enough, as the service can be on the bus before its default collection
    // exists. Both are polled until they hold, the daemon exits, or 10 seconds have passed.
    while (true) {
        if (nameHasOwner(secretsName) && !defaultCollectionPath(&error).isEmpty())
            return true;
        if (m_keyring->state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_reason = QStringLiteral("gnome-keyring-daemon offers no unlocked login keyring: ")
                + QString::fromLocal8Bit(m_keyring->readAllStandardError()).trimmed()
                + (error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')'));
            return false;
        }
        // Serves as the pause between polls, and ends early if the daemon exits.
        m_keyring->waitForFinished(50);
    }
}

bool KeyringSession::nameHasOwner(const QString& name) const
{
    // Looks up the connection already opened under this name and opens none. If it is missing or
    // disconnected, the name counts as having no owner.
    const QDBusConnection bus(m_bus.connectionName);
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(name);
    return reply.isValid() && reply.value();
}

QString KeyringSession::defaultCollectionPath(QString* error) const
{
    const QDBusConnection bus(m_bus.connectionName);
    QDBusMessage call = QDBusMessage::createMethodCall(secretsName, secretsPath, secretsInterface, QStringLiteral("ReadAlias"));
    call << QStringLiteral("default");
    const QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        if (error)
            *error = reply.error().message();
        return {};
    }
    const QString path = reply.value().path();
    // The Secret Service answers the path / for an alias that names no collection. This becomes an
    // empty result with error left untouched, so error is filled only when the call itself fails.
    return path == QLatin1String("/") ? QString() : path;
}

// Succeeds only when the service reports the default collection among the objects it has locked; a
// reply without it counts as a failure.
bool KeyringSession::lockDefaultCollection(QString* error)
{
    const QString collection = defaultCollectionPath(error);
    if (collection.isEmpty())
        return false;
    const QDBusConnection bus(m_bus.connectionName);
    QDBusMessage call = QDBusMessage::createMethodCall(secretsName, secretsPath, secretsInterface, QStringLiteral("Lock"));
    call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(collection)});
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = reply.errorMessage();
        return false;
    }
    // Lock answers the objects it locked at once and a prompt for the rest;
    // gnome-keyring needs no prompt to lock.
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
    if (!locked.contains(QDBusObjectPath(collection))) {
        if (error)
            *error = QStringLiteral("the keyring asked for a prompt to lock ") + collection;
        return false;
    }
    return true;
}

bool KeyringSession::stopKeyring()
{
    stopProcess(m_keyring);
    const QDeadlineTimer deadline(startTimeoutMs);
    // The process has ended by now, but the bus may take a moment to notice the closed connection
    // and release the name. Waiting here means a test that goes on after true finds no service.
    while (nameHasOwner(secretsName)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

int KeyringSession::itemCount(const QMap<QString, QString>& attributes) const
{
    using Attributes = QMap<QString, QString>;
    // The map type has to be registered before it can be sent as a D-Bus argument.
    qDBusRegisterMetaType<Attributes>();
    const QDBusConnection bus(m_bus.connectionName);
    QDBusMessage call =
        QDBusMessage::createMethodCall(secretsName, secretsPath, secretsInterface, QStringLiteral("SearchItems"));
    call << QVariant::fromValue(attributes);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    // SearchItems answers two lists, the unlocked and the locked items. Both are counted, so
    // locking the keyring doesn't change the result: 2 unlocked and 1 locked give 3. Any other
    // reply gives -1, which keeps a failure apart from no items.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return -1;
    const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
    const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(1));
    return int(unlocked.size() + locked.size());
}

bool KeyringSession::keyringIsRunning() const
{
    return m_keyring && m_keyring->state() == QProcess::Running;
}

// Asks the process to end, and kills it if it is still running after 3 seconds, so a stuck one
// holds the caller for about 6 seconds at most. The pointer is emptied as well, which makes a
// second call harmless: the destructor repeats the calls that a failed constructor or
// stopKeyring() has already made.
void KeyringSession::stopProcess(std::unique_ptr<QProcess>& process)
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
