#include "Support/KeyringSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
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
#include <sys/prctl.h>

namespace pemzo::test {

namespace {

// A test that crashes takes its servers with it instead of leaving them running.
void endWithParent()
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

constexpr int startTimeoutMs = 10000;
const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QString secretsInterface = QStringLiteral("org.freedesktop.Secret.Service");
// Only ever unlocks the throwaway keyring under the temporary home.
const QByteArray keyringPassword = "pemzo-test-keyring";

// A session bus that only routes messages: no service files, so nothing is
// started behind the test's back.
QString busConfig(const QString& socketFolder)
{
    return QStringLiteral(
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <type>session</type>\n"
               "  <listen>unix:dir=%1</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n"
               "    <allow own=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n")
        .arg(socketFolder.toHtmlEscaped());
}

} // namespace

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
    m_hadAddress = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    m_running = start();
    if (m_running) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    } else {
        stopProcess(m_keyring);
        stopProcess(m_bus);
    }
}

KeyringSession::~KeyringSession()
{
    stopProcess(m_keyring);
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    stopProcess(m_bus);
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
        if (!QDir().mkdir(m_root.filePath(QString::fromLatin1(folder)), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
            m_reason = QStringLiteral("cannot make the session's folders in ") + m_root.path();
            return false;
        }
    }
    return startBus() && startKeyring();
}

bool KeyringSession::startBus()
{
    const QString configPath = m_root.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfig(m_root.filePath(QStringLiteral("runtime"))).toUtf8()) < 0) {
        m_reason = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    config.close();

    m_bus = std::make_unique<QProcess>();
    m_bus->setChildProcessModifier(endWithParent);
    m_bus->start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    QByteArray output;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!output.contains('\n')) {
        if ((m_bus->state() == QProcess::NotRunning && !m_bus->waitForStarted(0)) || deadline.hasExpired()) {
            m_reason = QStringLiteral("dbus-daemon did not start: ")
                + QString::fromLocal8Bit(m_bus->readAllStandardError()).trimmed();
            return false;
        }
        m_bus->waitForReadyRead(100);
        output += m_bus->readAllStandardOutput();
    }
    m_address = QString::fromUtf8(output.left(output.indexOf('\n'))).trimmed();

    m_connectionName = QStringLiteral("pemzo-keyring-session-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!bus.isConnected()) {
        m_reason = QStringLiteral("cannot connect to the private bus: ") + bus.lastError().message();
        return false;
    }
    return true;
}

bool KeyringSession::startKeyring()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    environment.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
    // No display: the daemon must never put a prompt in front of anyone.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    m_keyring = std::make_unique<QProcess>();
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
    m_keyring->closeWriteChannel();

    const QDeadlineTimer deadline(startTimeoutMs);
    QString error;
    while (true) {
        if (nameHasOwner(secretsName) && !defaultCollectionPath(&error).isEmpty())
            return true;
        if (m_keyring->state() == QProcess::NotRunning || deadline.hasExpired()) {
            m_reason = QStringLiteral("gnome-keyring-daemon offers no unlocked login keyring: ")
                + QString::fromLocal8Bit(m_keyring->readAllStandardError()).trimmed()
                + (error.isEmpty() ? QString() : QStringLiteral(" (") + error + QLatin1Char(')'));
            return false;
        }
        m_keyring->waitForFinished(50);
    }
}

bool KeyringSession::nameHasOwner(const QString& name) const
{
    const QDBusConnection bus(m_connectionName);
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QDBusReply<bool> reply = bus.interface()->isServiceRegistered(name);
    return reply.isValid() && reply.value();
}

QString KeyringSession::defaultCollectionPath(QString* error) const
{
    const QDBusConnection bus(m_connectionName);
    QDBusMessage call = QDBusMessage::createMethodCall(secretsName, secretsPath, secretsInterface, QStringLiteral("ReadAlias"));
    call << QStringLiteral("default");
    const QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, 5000);
    if (!reply.isValid()) {
        if (error)
            *error = reply.error().message();
        return {};
    }
    const QString path = reply.value().path();
    return path == QLatin1String("/") ? QString() : path;
}

bool KeyringSession::lockDefaultCollection(QString* error)
{
    const QString collection = defaultCollectionPath(error);
    if (collection.isEmpty())
        return false;
    const QDBusConnection bus(m_connectionName);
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
    while (nameHasOwner(secretsName)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool KeyringSession::keyringIsRunning() const
{
    return m_keyring && m_keyring->state() == QProcess::Running;
}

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
