#include "Support/PrivateBus.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDeadlineTimer>
#include <QFile>
#include <QUuid>

#include <csignal>
#include <sys/prctl.h>

namespace pemzo::test {

namespace {

constexpr int startTimeoutMs = 10000;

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

void endWithParent()
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
}

std::optional<PrivateBus> startPrivateBus(const QString& configPath, const QString& socketFolder,
                                          const QString& connectionPrefix, QString* reason)
{
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly) || config.write(busConfig(socketFolder).toUtf8()) < 0) {
        *reason = QStringLiteral("cannot write the bus configuration");
        return std::nullopt;
    }
    config.close();

    PrivateBus bus;
    bus.process = std::make_unique<QProcess>();
    bus.process->setChildProcessModifier(endWithParent);
    bus.process->start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + configPath,
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    QByteArray output;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!output.contains('\n')) {
        if ((bus.process->state() == QProcess::NotRunning && !bus.process->waitForStarted(0)) || deadline.hasExpired()) {
            *reason = QStringLiteral("dbus-daemon did not start: ")
                + QString::fromLocal8Bit(bus.process->readAllStandardError()).trimmed();
            return std::nullopt;
        }
        bus.process->waitForReadyRead(100);
        output += bus.process->readAllStandardOutput();
    }
    bus.address = QString::fromUtf8(output.left(output.indexOf('\n'))).trimmed();
    bus.connectionName = connectionPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDBusConnection connection = QDBusConnection::connectToBus(bus.address, bus.connectionName);
    if (!connection.isConnected()) {
        *reason = QStringLiteral("cannot connect to the private bus: ") + connection.lastError().message();
        return std::nullopt;
    }
    return bus;
}

} // namespace pemzo::test
