/*
 * Runs the test program again as a child and talks to it in lines over its standard input and
 * output. The parent's waits poll through waitUntil(), which runs the event loop; that lets the
 * reader set up in the constructor fill m_lines. In the child, say() answers and
 * quitWhenInputCloses() ends the application once the parent's destructor closes the input.
 */
#include "Support/ChildProgram.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace pemzo::test {

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tried before the clock, so one that already holds passes even with a
    // time-out of 0.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

void say(const QByteArray& line)
{
    std::fputs((line + '\n').constData(), stdout);
    // Output to a pipe is buffered in blocks; without the flush the parent would wait for a line
    // still held here.
    std::fflush(stdout);
}

void quitWhenInputCloses()
{
    auto* input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(input, &QSocketNotifier::activated, input, [] {
        char buffer[256];
        // 0 means the input was closed and -1 an error. Other input is read and thrown away, or
        // the notifier would keep firing.
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
}

ChildProgram::ChildProgram(const QStringList& args, const QProcessEnvironment& environment,
                           const QStringList& launcher)
{
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
        m_pending += m_process.readAllStandardOutput();
        // Output can come in pieces cut anywhere: "rea" stays in m_pending until "dy\n" completes
        // the line "ready".
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            m_lines.append(m_pending.left(end));
            m_pending.remove(0, end + 1);
        }
    });
    const QStringList own = QStringList{QStringLiteral("--child")} + args;
    if (launcher.isEmpty())
        m_process.start(QCoreApplication::applicationFilePath(), own);
    else
        m_process.start(launcher.first(), launcher.mid(1) + QStringList{QCoreApplication::applicationFilePath()} + own);
}

std::optional<int> ChildProgram::exitCode() const
{
    if (m_process.state() != QProcess::NotRunning)
        return std::nullopt;
    if (m_process.error() == QProcess::FailedToStart || m_process.exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process.exitCode();
}

ChildProgram::~ChildProgram()
{
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(2000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool ChildProgram::waitForLine(const QByteArray& line, int timeoutMs)
{
    return waitUntil([&] { return m_lines.contains(line); }, timeoutMs);
}

bool ChildProgram::waitForPrefix(const QByteArray& prefix, int timeoutMs)
{
    return waitUntil([&] { return last(prefix).has_value(); }, timeoutMs);
}

std::optional<QByteArray> ChildProgram::last(const QByteArray& prefix) const
{
    for (auto it = m_lines.crbegin(); it != m_lines.crend(); ++it)
        if (it->startsWith(prefix))
            return *it;
    return std::nullopt;
}

int ChildProgram::count(const QByteArray& prefix) const
{
    return int(std::count_if(m_lines.begin(), m_lines.end(), [&](const QByteArray& l) { return l.startsWith(prefix); }));
}

void ChildProgram::write(const QByteArray& line) { m_process.write(line + '\n'); }

} // namespace pemzo::test
