#pragma once

#include "PemzoPlatform/Process/ChildProcess.h"
#include "PemzoPlatform/Process/UniqueFd.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>

namespace pemzo {

// Starts child programs and reads what the system tells of processes: the
// service behind the local model server's guard. Process ids are any
// process's, not only our children's.
class ChildProcesses {
public:
    struct Launched {
        std::shared_ptr<ChildProcess> process;
        // The write end of the child's standard input; closing it is the
        // child's end of file.
        UniqueFd input;
    };

    // The program could not be started.
    struct LaunchError : std::exception {
        LaunchError(QString program, int error);
        QString program;
        int error; // errno
        // "<program> couldn't be started: <reason>"
        QString description() const;
        const char* what() const noexcept override { return m_what.constData(); }

    private:
        QByteArray m_what;
    };

    virtual ~ChildProcesses() = default;

    // Starts the program (a path, never looked up in PATH) with the arguments,
    // this process's environment and working folder. Its standard input is a
    // new pipe, its output and errors go to the null device, and no other
    // descriptor of ours reaches it; it starts with no signal blocked and
    // every signal at its default. Throws LaunchError.
    [[nodiscard]] virtual Launched launch(const QString& program, const QStringList& arguments) = 0;

    // When the process started, in microseconds since 1970; none when it is
    // gone. Steps are the system's clock ticks (10 ms).
    virtual std::optional<quint64> startTime(qint32 pid) const = 0;
    // The process's real user id.
    virtual std::optional<quint32> owner(qint32 pid) const = 0;
    // The process's argument vector, argv[0] first.
    virtual std::optional<QList<QByteArray>> arguments(qint32 pid) const = 0;
    // The children of the process's main thread, in the order the system lists them.
    virtual QList<qint32> children(qint32 pid) const = 0;
    // The file name of the process's executable, as the system shortens it.
    virtual std::optional<QString> name(qint32 pid) const = 0;
    // The inodes of the sockets among the process's open descriptors.
    virtual QSet<quint64> socketInodes(qint32 pid) const = 0;
    // The inodes of the TCP sockets listening on the port that a connection
    // to 127.0.0.1 can reach (bound to it or to every address).
    virtual QList<quint64> loopbackListeners(quint16 port) const = 0;
    // Sends the signal; false when it could not be sent.
    virtual bool signal(qint32 pid, int signal) = 0;
    // This process's real user id.
    virtual quint32 userID() const = 0;

    // The running system's.
    static ChildProcesses& system();
};

} // namespace pemzo
