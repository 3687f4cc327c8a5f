#include "Support/XclipPeer.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace pemzo::test {

namespace {

QStringList selectionArguments(const QString& mode, const QString& target)
{
    QStringList args{QStringLiteral("-selection"), QStringLiteral("clipboard"), mode};
    if (!target.isEmpty())
        args << QStringLiteral("-t") << target;
    return args;
}

void end(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished();
}

} // namespace

XclipPeer::~XclipPeer()
{
    stopOwners();
}

bool XclipPeer::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty();
}

bool XclipPeer::copy(const QByteArray& data, const QString& target)
{
    auto* xclip = new QProcess;
    m_owners.append(xclip);
    QStringList args = selectionArguments(QStringLiteral("-i"), target);
    args.insert(2, QStringLiteral("-quiet"));
    xclip->start(QStringLiteral("xclip"), args);
    if (!xclip->waitForStarted())
        return false;
    xclip->write(data);
    xclip->closeWriteChannel();
    return true;
}

QByteArray XclipPeer::paste(const QString& target) const
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), selectionArguments(QStringLiteral("-o"), target));
    if (!xclip.waitForStarted())
        return {};
    // Waits with the event loop running, so this process can answer xclip.
    if (!QTest::qWaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 10000)) {
        end(xclip);
        return {};
    }
    return xclip.readAllStandardOutput();
}

bool XclipPeer::stopOwners()
{
    const bool hadOwners = !m_owners.isEmpty();
    for (QProcess* owner : std::as_const(m_owners)) {
        end(*owner);
        delete owner;
    }
    m_owners.clear();
    return hadOwners;
}

} // namespace pemzo::test
