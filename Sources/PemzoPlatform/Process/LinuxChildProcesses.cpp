/*
 * Starts programs with posix_spawn, reports their end on the event loop, and answers questions
 * about processes from /proc. A launch gives the caller a handle and the write end of the pipe
 * that feeds the child's standard input. Behind the handle a watcher waits on a pidfd or a timer,
 * reaps the child with waitpid and queues the exit callback; it stays alive without the handle
 * until the child is reaped. The queries share no state: each reads /proc afresh, and gives an
 * empty result when a file can't be opened.
 */
#include "PemzoPlatform/Process/LinuxChildProcesses.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pemzo {

namespace {

// Nullopt means the file could not be opened, as when the process is gone. A file that opens but
// holds nothing gives an empty array instead.
std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString procPath(qint32 pid, const char* entry)
{
    return QStringLiteral("/proc/%1/").arg(pid) + QLatin1String(entry);
}

// The moment of boot in whole seconds since the Unix epoch. startTime() needs it because the
// kernel counts a process's start from boot.
std::optional<quint64> bootSeconds()
{
    const std::optional<QByteArray> stat = readFile(QStringLiteral("/proc/stat"));
    if (!stat)
        return std::nullopt;
    for (const QByteArray& line : stat->split('\n')) {
        if (!line.startsWith("btime "))
            continue;
        bool ok = false;
        // The prefix is six characters long, so "btime 1700000000" leaves 1700000000.
        const quint64 seconds = line.mid(6).trimmed().toULongLong(&ok);
        return ok ? std::optional<quint64>(seconds) : std::nullopt;
    }
    return std::nullopt;
}

// Folds a wait status into one number the way shells do: exit(3) gives 3, and death by SIGKILL,
// signal 9, gives 128 + 9 = 137.
int exitStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Watches one child until it ends and reaps it. It outlives the handle when
// the child is still running as the handle goes, so no child stays a zombie.
class Watch final : public QObject {
public:
    explicit Watch(pid_t pid) : m_pid(pid)
    {
        // A pidfd becomes readable when its process ends, which is what lets a socket notifier
        // report it. On failure the call gives -1, and isValid() then picks the timer.
        m_pidfd.reset(int(::syscall(SYS_pidfd_open, pid, 0)));
        if (m_pidfd.isValid()) {
            m_notifier = new QSocketNotifier(m_pidfd.get(), QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, &Watch::check);
        } else {
            // A kernel without pidfds: look now and then.
            m_poll = new QTimer(this);
            connect(m_poll, &QTimer::timeout, this, &Watch::check);
            // Milliseconds, so without a pidfd the end is noticed about a tenth of a second late
            // at worst while the loop is free.
            m_poll->start(100);
        }
    }

    pid_t pid() const { return m_pid; }

    // Reaps the child when it has ended; true once it has.
    bool reap()
    {
        // Once the child is reaped the kernel may give its pid to another process, so waitpid must
        // not run again. This also keeps announce() to one call.
        if (m_ended)
            return true;
        int waitStatus = 0;
        // WNOHANG, because isRunning() comes here too and must not block. While the child runs the
        // result is 0, and nothing changes.
        const pid_t reaped = ::waitpid(m_pid, &waitStatus, WNOHANG);
        if (reaped == m_pid) {
            m_status = exitStatus(waitStatus);
            m_ended = true;
        } else if (reaped < 0 && errno == ECHILD) {
            m_ended = true; // reaped elsewhere; its status is lost
        }
        if (m_ended) {
            // A pidfd stays readable after the end, so an enabled notifier would fire over and
            // over. It is switched off before the descriptor closes, as the number may soon name
            // something else.
            if (m_notifier)
                m_notifier->setEnabled(false);
            if (m_poll)
                m_poll->stop();
            m_pidfd.reset();
            announce();
        }
        return m_ended;
    }

    void setOnEnd(std::function<void(int)> onEnd) { m_onEnd = std::move(onEnd); }

    // The handle is gone: nothing to tell any more, and this goes once the child has.
    void orphan()
    {
        // The callback holds a bare pointer to the handle, so it must be cleared before the
        // handle's memory goes.
        m_onEnd = nullptr;
        m_orphan = true;
        // If the child still runs, the queued call in announce() does the deleting later. If that
        // call is still waiting now, both may ask, and deleteLater() deletes an object just once.
        if (m_ended)
            deleteLater();
    }

private:
    void check() { reap(); }

    // Later, on the event loop: the callback may drop the handle.
    void announce()
    {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A copy, because dropping the handle inside the callback runs orphan(), which
                // clears m_onEnd. m_orphan is read only afterwards, so a handle dropped there is
                // noticed.
                if (const auto onEnd = m_onEnd)
                    onEnd(m_status);
                if (m_orphan)
                    deleteLater();
            },
            Qt::QueuedConnection);
    }

    pid_t m_pid;
    UniqueFd m_pidfd;
    // Either this or m_poll is set, never both; each is a child object of the watch.
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_poll = nullptr;
    bool m_ended = false;
    bool m_orphan = false;
    // Stays -1 when the child was reaped elsewhere, and the callback then gets that.
    int m_status = -1;
    std::function<void(int)> m_onEnd;
};

// The caller's handle. It keeps no process state itself: each question goes to the Watch, which
// has no parent object and deletes itself after orphan().
class LinuxChild final : public ChildProcess {
public:
    explicit LinuxChild(pid_t pid) : m_watch(new Watch(pid))
    {
        m_watch->setOnEnd([this](int status) {
            // A copy: the callback may destroy this handle and its member.
            if (const auto exit = onExit)
                exit(status);
        });
    }
    // Dropping the handle doesn't stop the child; it runs on, and is still reaped.
    ~LinuxChild() override { m_watch->orphan(); }

    qint32 pid() const override { return m_watch->pid(); }
    // Asking may itself reap the child, so false can come before onExit, which still arrives
    // through the event loop.
    bool isRunning() const override { return !m_watch->reap(); }
    void terminate() override
    {
        // An ended child keeps its pid until it is reaped, so after this check the pid still names
        // our child, unless something else in the process reaps it.
        if (isRunning())
            ::kill(m_watch->pid(), SIGTERM);
    }

private:
    QPointer<Watch> m_watch;
};

// Keeps a descriptor that the child's 0-2 are made from above 2, so that the
// dup2 onto them always clears close-on-exec.
void liftAboveStandard(UniqueFd& fd)
{
    if (fd.get() > 2)
        return;
    // The duplicate gets the lowest free number from 3 up, and reset() closes the old one. If
    // duplicating fails, fd becomes invalid, which launch() checks for.
    fd.reset(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// The 32-bit words of an address as /proc/net/tcp* prints them: each the
// native reading of four bytes in network order.
bool parseAddressWords(const QByteArray& hex, quint32* words, int count)
{
    if (hex.size() != count * 8)
        return false;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        words[i] = hex.mid(i * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
    }
    return true;
}

// Whether a socket bound to this address can be reached at the IPv4 address 127.0.0.1. Only that
// address and the wildcards count: ::1 gives false, and so does 127.0.0.2.
bool reachesLoopback(const QByteArray& address, bool v6)
{
    if (!v6) {
        in_addr ip{};
        if (!parseAddressWords(address, &ip.s_addr, 1))
            return false;
        return ip.s_addr == htonl(INADDR_LOOPBACK) || ip.s_addr == htonl(INADDR_ANY);
    }
    in6_addr ip{};
    quint32 words[4];
    if (!parseAddressWords(address, words, 4))
        return false;
    std::memcpy(ip.s6_addr, words, sizeof words);
    if (IN6_IS_ADDR_UNSPECIFIED(&ip))
        return true; // dual-stack unless the socket is v6-only, which /proc doesn't say
    static const unsigned char mappedLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    return std::memcmp(ip.s6_addr, mappedLoopback, sizeof mappedLoopback) == 0;
}

} // namespace

// The caller must keep the returned write end open as long as the child should have input; closing
// it gives the child end of file. Any failure throws LaunchError with the error number, and both
// pipe ends are closed on the way out. The thread that calls this must run an event loop, or
// onExit never comes.
ChildProcesses::Launched LinuxChildProcesses::launch(const QString& program, const QStringList& arguments)
{
    int ends[2];
    // Close-on-exec from the start, so a child started at the same moment by another thread can't
    // inherit the write end and hold the pipe open.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw LaunchError(program, errno);
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    liftAboveStandard(readEnd);
    liftAboveStandard(writeEnd);
    if (!readEnd.isValid() || !writeEnd.isValid())
        throw LaunchError(program, errno);

    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> encoded{path};
    for (const QString& argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    // By reference, since the pointers lead into the arrays in encoded, which must stay unchanged
    // until posix_spawn returns.
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in the order they are added. Standard error is copied from
    // standard output, so it must come after the open of /dev/null, and closing from 3 up comes
    // last because it also closes the pipe's original descriptor.
    posix_spawn_file_actions_adddup2(&actions, readEnd.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Descriptors opened without close-on-exec, ours or a library's, stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // This process blocks SIGTERM to read it from a signalfd; a child would
    // inherit the mask and could not be stopped.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t every;
    // A signal that is ignored here would stay ignored in the new program, so each is put back to
    // its default. SIGKILL and SIGSTOP can't be changed and are left out.
    sigfillset(&every);
    sigdelset(&every, SIGKILL);
    sigdelset(&every, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &every);
    // Without these flags posix_spawn ignores both sets.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // The path is used as given, with no search through PATH. An error comes back as the result,
    // not in errno.
    const int result = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
        throw LaunchError(program, result);
    return Launched{std::make_shared<LinuxChild>(pid), std::move(writeEnd)};
}

// Microseconds since the Unix epoch. Boot time is known only to the second, so the value is no
// more exact than that.
std::optional<quint64> LinuxChildProcesses::startTime(qint32 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QByteArray> stat = readFile(procPath(pid, "stat"));
    if (!stat)
        return std::nullopt;
    // The name in parentheses may hold spaces and parentheses itself; the
    // fields after it start with the third, the state.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // The text after the parenthesis starts with a space; simplified() drops it, so that fields[0]
    // is the state.
    const QList<QByteArray> fields = stat->mid(close + 1).simplified().split(' ');
    // The start time is field 22 of the line counting from 1, and fields[0] is field 3, which
    // makes its index 19.
    constexpr int startField = 22 - 3;
    if (fields.size() <= startField)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields[startField].toULongLong(&ok);
    const std::optional<quint64> boot = bootSeconds();
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || !boot || perSecond <= 0)
        return std::nullopt;
    // Multiplying before dividing keeps the fractions of a second. With boot at 1700000000 and 100
    // ticks a second, 12345 ticks add 123450000, giving 1700000123450000.
    return *boot * 1'000'000 + ticks * 1'000'000 / quint64(perSecond);
}

std::optional<quint32> LinuxChildProcesses::owner(qint32 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QByteArray> status = readFile(procPath(pid, "status"));
    if (!status)
        return std::nullopt;
    for (const QByteArray& line : status->split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // The line holds the real, effective, saved and filesystem user ids, parted by tabs that
        // simplified() turns into spaces. The first, the real one, is taken.
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool ok = false;
        const quint32 uid = ids.value(0).toUInt(&ok);
        return ok ? std::optional<quint32>(uid) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QList<QByteArray>> LinuxChildProcesses::arguments(qint32 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    std::optional<QByteArray> line = readFile(procPath(pid, "cmdline"));
    if (!line)
        return std::nullopt;
    // Each argument ends with a NUL, so "a", NUL, "b", NUL would split into three pieces. Cutting
    // just one NUL keeps an empty last argument. An empty file, as a kernel thread has, gives a
    // list with one empty entry.
    if (line->endsWith('\0'))
        line->chop(1);
    return line->split('\0');
}

QList<qint32> LinuxChildProcesses::children(qint32 pid) const
{
    QList<qint32> found;
    if (pid <= 0)
        return found;
    // The main thread's task id equals the pid, so one arg() fills both places.
    const std::optional<QByteArray> list = readFile(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!list)
        return found;
    // With no children the split gives one empty piece, which toInt() refuses.
    for (const QByteArray& piece : list->simplified().split(' ')) {
        bool ok = false;
        const qint32 child = piece.toInt(&ok);
        if (ok)
            found.append(child);
    }
    return found;
}

std::optional<QString> LinuxChildProcesses::name(qint32 pid) const
{
    if (pid <= 0)
        return std::nullopt;
    const std::optional<QByteArray> comm = readFile(procPath(pid, "comm"));
    if (!comm)
        return std::nullopt;
    QByteArray text = *comm;
    if (text.endsWith('\n'))
        text.chop(1);
    return QString::fromUtf8(text);
}

// The numbers are the same ones loopbackListeners() gives, so the two results can be matched to
// find which process listens on a port. The set is also empty when the process's descriptors may
// not be read.
QSet<quint64> LinuxChildProcesses::socketInodes(qint32 pid) const
{
    QSet<quint64> inodes;
    if (pid <= 0)
        return inodes;
    const QString folder = procPath(pid, "fd");
    // System takes in entries that are neither plain files nor folders, such as sockets.
    const QStringList entries = QDir(folder).entryList(QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        char target[64];
        const QByteArray link = QFile::encodeName(folder + u'/' + entry);
        // readlink() adds no ending NUL, so the text is built from the length. A descriptor closed
        // since the listing gives -1 and is skipped.
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        const QByteArray text(target, length);
        if (!text.startsWith("socket:[") || !text.endsWith(']'))
            continue;
        bool ok = false;
        // Nine characters are not digits, eight before and one after: "socket:[12345]" has 14, so
        // 5 are taken.
        const quint64 inode = text.mid(8, text.size() - 9).toULongLong(&ok);
        if (ok)
            inodes.insert(inode);
    }
    return inodes;
}

QList<quint64> LinuxChildProcesses::loopbackListeners(quint16 port) const
{
    QList<quint64> inodes;
    for (const bool v6 : {false, true}) {
        const std::optional<QByteArray> table = readFile(v6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"));
        if (!table)
            continue;
        const QList<QByteArray> lines = table->split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> columns = lines[i].simplified().split(' ');
            if (columns.size() < 10 || columns[3] != "0A") // 0A: listening
                continue;
            const QList<QByteArray> local = columns[1].split(':');
            bool ok = false;
            // Address and port are both hexadecimal: in "0100007F:1F90" the port is 8080. A port
            // that can't be parsed reads as 0, so ok is checked too, lest it match port 0.
            if (local.size() != 2 || local[1].toUInt(&ok, 16) != port || !ok)
                continue;
            if (!reachesLoopback(local[0], v6))
                continue;
            const quint64 inode = columns[9].toULongLong(&ok);
            if (ok)
                inodes.append(inode);
        }
    }
    return inodes;
}

// Unlike terminate(), this takes the pid of any process, not only a launched child. False also
// covers a process that is gone or that we may not signal.
bool LinuxChildProcesses::signal(qint32 pid, int signal)
{
    // 0 and negative ids name process groups, 1 is init: never ours to signal.
    if (pid < 2)
        return false;
    return ::kill(pid, signal) == 0;
}

quint32 LinuxChildProcesses::userID() const
{
    return ::getuid();
}

} // namespace pemzo
