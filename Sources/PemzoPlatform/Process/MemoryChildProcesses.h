#pragma once

#include "PemzoPlatform/Process/ChildProcesses.h"

#include <QHash>

#include <utility>

namespace pemzo {

// Processes in memory for tests: a table of processes to describe, launches
// that are recorded and ended by hand, and signals recorded, never sent.
class MemoryChildProcesses final : public ChildProcesses {
    Q_DISABLE_COPY(MemoryChildProcesses)
public:
    struct Process {
        quint64 startTime = 0;
        quint32 owner = 0;
        QList<QByteArray> arguments;
        QString name;
        QList<qint32> children;
        QSet<quint64> sockets;
    };

    // A launched child: running until ended. As with a real child, onExit
    // comes later, through the event loop.
    class Child final : public ChildProcess, public std::enable_shared_from_this<Child> {
    public:
        Child(qint32 pid, UniqueFd input) : m_pid(pid), m_input(std::move(input)) {}
        qint32 pid() const override { return m_pid; }
        bool isRunning() const override { return m_running; }
        // Ends it with 128 + SIGTERM, as a program that obeys does.
        void terminate() override;
        // Ends it now with the status.
        void end(int status);
        int terminations() const { return m_terminations; }
        // Whether the parent has closed the child's input.
        bool inputClosed() const;

    private:
        qint32 m_pid;
        UniqueFd m_input; // the read end
        bool m_running = true;
        int m_terminations = 0;
    };

    struct Launch {
        QString program;
        QStringList arguments;
        std::shared_ptr<Child> child; // none when the launch failed
    };

    MemoryChildProcesses() = default;

    // The table the queries read; pids not in it are gone.
    QHash<qint32, Process> processes;
    // Listening sockets by port.
    QHash<quint16, QList<quint64>> listeners;
    quint32 user = 1000;
    // When set, each launch fails with this errno.
    std::optional<int> launchError;

    const QList<Launch>& launches() const { return m_launches; }
    const QList<std::pair<qint32, int>>& signalsSent() const { return m_signals; }

    Launched launch(const QString& program, const QStringList& arguments) override;
    std::optional<quint64> startTime(qint32 pid) const override;
    std::optional<quint32> owner(qint32 pid) const override;
    std::optional<QList<QByteArray>> arguments(qint32 pid) const override;
    QList<qint32> children(qint32 pid) const override;
    std::optional<QString> name(qint32 pid) const override;
    QSet<quint64> socketInodes(qint32 pid) const override;
    QList<quint64> loopbackListeners(quint16 port) const override;
    bool signal(qint32 pid, int signal) override;
    quint32 userID() const override { return user; }

private:
    QList<Launch> m_launches;
    QList<std::pair<qint32, int>> m_signals;
    qint32 m_nextPid = 40000;
};

} // namespace pemzo
