#include "Support/XvfbSession.h"

#include "Support/PrivateBus.h"

#include <QDeadlineTimer>
#include <QStandardPaths>
#include <QThread>

#include <csignal>

// Xlib's macros (None, Bool, Status) clash with Qt names, so it comes last.
#include <X11/Xlib.h>

namespace pemzo::test {

namespace {

constexpr int startTimeoutMs = 10000;

bool acceptsConnections(const QString& display)
{
    Display* connection = XOpenDisplay(display.toLocal8Bit().constData());
    if (!connection)
        return false;
    XCloseDisplay(connection);
    return true;
}

} // namespace

bool XvfbSession::available(QString* reason)
{
    if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return true;
    if (reason)
        *reason = QStringLiteral("Xvfb is not installed (package xvfb)");
    return false;
}

XvfbSession::XvfbSession()
{
    m_hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    m_previousDisplay = qgetenv("DISPLAY");
    m_running = start();
    if (m_running)
        qputenv("DISPLAY", m_display.toLocal8Bit());
    else
        stop();
}

XvfbSession::~XvfbSession()
{
    stop();
    if (m_running) {
        if (m_hadDisplay)
            qputenv("DISPLAY", m_previousDisplay);
        else
            qunsetenv("DISPLAY");
    }
}

bool XvfbSession::start()
{
    if (!available(&m_reason))
        return false;

    // -displayfd lets the server pick a free display itself (no race between
    // parallel tests) and write its number once it is listening.
    m_server = std::make_unique<QProcess>();
    m_server->setChildProcessModifier(endWithParent);
    m_server->setProcessChannelMode(QProcess::SeparateChannels);
    m_server->start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                     QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                     QStringLiteral("1280x800x24"), QStringLiteral("-noreset")});
    if (!m_server->waitForStarted(startTimeoutMs)) {
        m_reason = QStringLiteral("Xvfb did not start: ") + m_server->errorString();
        return false;
    }

    QByteArray output;
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!output.contains('\n')) {
        if (m_server->state() != QProcess::Running || deadline.hasExpired()) {
            m_reason = QStringLiteral("Xvfb gave no display number: ")
                + QString::fromLocal8Bit(m_server->readAllStandardError()).trimmed();
            return false;
        }
        m_server->waitForReadyRead(100);
        output += m_server->readAllStandardOutput();
    }
    bool ok = false;
    const int number = output.trimmed().toInt(&ok);
    if (!ok) {
        m_reason = QStringLiteral("Xvfb wrote an unexpected display number: ") + QString::fromLocal8Bit(output);
        return false;
    }
    m_display = QStringLiteral(":%1").arg(number);

    while (!acceptsConnections(m_display)) {
        if (m_server->state() != QProcess::Running || deadline.hasExpired()) {
            m_reason = QStringLiteral("Xvfb on %1 accepts no connections").arg(m_display);
            return false;
        }
        QThread::msleep(20);
    }
    m_reason.clear();
    return true;
}

void XvfbSession::stop()
{
    if (!m_server)
        return;
    if (m_server->state() != QProcess::NotRunning) {
        m_server->terminate();
        if (!m_server->waitForFinished(3000)) {
            m_server->kill();
            m_server->waitForFinished(3000);
        }
    }
    m_server.reset();
}

} // namespace pemzo::test
