/*
 * Plays child processes without starting any: a launch makes a real pipe and a Child object, and
 * the queries answer from tables the caller fills. The Child keeps the pipe's read end and the
 * caller gets the write end, so closing that can be observed. It runs until it is ended by hand,
 * and its exit callback then comes on a later turn of the event loop.
 */
#include "PemzoPlatform/Process/MemoryChildProcesses.h"

#include <QTimer>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pemzo {

void MemoryChildProcesses::Child::terminate()
{
    // Counted even when the child has already ended.
    ++m_terminations;
    if (m_running)
        end(128 + SIGTERM);
}

void MemoryChildProcesses::Child::end(int status)
{
    if (!m_running)
        return;
    m_running = false;
    // A weak pointer, so a waiting exit doesn't keep the child alive. It needs a Child owned by a
    // shared_ptr, as launch() makes it.
    QTimer::singleShot(0, [weak = weak_from_this(), status] {
        const std::shared_ptr<Child> child = weak.lock();
        if (!child)
            return;
        if (const auto exit = child->onExit)
            exit(status);
    });
}

bool MemoryChildProcesses::Child::inputClosed() const
{
    // Doesn't wait. POLLHUP is set once no write end is open, even with data still unread.
    pollfd watched{m_input.get(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP);
}

ChildProcesses::Launched MemoryChildProcesses::launch(const QString& program, const QStringList& arguments)
{
    if (launchError) {
        m_launches.append({program, arguments, nullptr});
        throw LaunchError(program, *launchError);
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw LaunchError(program, errno);
    auto child = std::make_shared<Child>(m_nextPid++, UniqueFd(ends[0]));
    m_launches.append({program, arguments, child});
    return Launched{child, UniqueFd(ends[1])};
}

std::optional<quint64> MemoryChildProcesses::startTime(qint32 pid) const
{
    const auto found = processes.constFind(pid);
    return found == processes.constEnd() ? std::nullopt : std::optional<quint64>(found->startTime);
}

std::optional<quint32> MemoryChildProcesses::owner(qint32 pid) const
{
    const auto found = processes.constFind(pid);
    return found == processes.constEnd() ? std::nullopt : std::optional<quint32>(found->owner);
}

std::optional<QList<QByteArray>> MemoryChildProcesses::arguments(qint32 pid) const
{
    const auto found = processes.constFind(pid);
    return found == processes.constEnd() ? std::nullopt : std::optional<QList<QByteArray>>(found->arguments);
}

QList<qint32> MemoryChildProcesses::children(qint32 pid) const
{
    // An unknown pid gives a default Process, so it looks like one without children.
    return processes.value(pid).children;
}

std::optional<QString> MemoryChildProcesses::name(qint32 pid) const
{
    const auto found = processes.constFind(pid);
    return found == processes.constEnd() ? std::nullopt : std::optional<QString>(found->name);
}

QSet<quint64> MemoryChildProcesses::socketInodes(qint32 pid) const
{
    return processes.value(pid).sockets;
}

QList<quint64> MemoryChildProcesses::loopbackListeners(quint16 port) const
{
    return listeners.value(port);
}

bool MemoryChildProcesses::signal(qint32 pid, int signal)
{
    // Recorded for unknown pids too; only the result tells them apart.
    m_signals.append({pid, signal});
    return processes.contains(pid);
}

} // namespace pemzo
