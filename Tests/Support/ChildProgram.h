#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <functional>
#include <optional>

namespace pemzo::test {

// Runs the event loop until done() holds; false when the time runs out first.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);

// In a child program: one line on standard output, at once.
void say(const QByteArray& line);
// In a child program: quits the application when the test closes its input.
void quitWhenInputCloses();

// The test program started again as a child ("--child" and the arguments),
// whose standard output is read line by line as the event loop runs. On
// destruction its input is closed and, if it does not end by itself, it is
// killed.
//
//     ChildProgram child({QStringLiteral("--focus"), QStringLiteral("plain")});
//     QVERIFY(child.waitForLine("ready"));
class ChildProgram {
    Q_DISABLE_COPY(ChildProgram)
public:
    // With a launcher (a program and its arguments), the test program is
    // started through it, as its last arguments.
    explicit ChildProgram(const QStringList& args = {},
                          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                          const QStringList& launcher = {});
    ~ChildProgram();

    const QList<QByteArray>& lines() const { return m_lines; }
    // How it ended: its exit code, -1 when it crashed or never started;
    // none while it runs.
    std::optional<int> exitCode() const;
    bool waitForLine(const QByteArray& line, int timeoutMs = 10000);
    bool waitForPrefix(const QByteArray& prefix, int timeoutMs = 10000);
    // The newest line that begins with prefix, whole.
    std::optional<QByteArray> last(const QByteArray& prefix) const;
    int count(const QByteArray& prefix) const;

    void write(const QByteArray& line);
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    QByteArray m_pending;
    QList<QByteArray> m_lines;
};

} // namespace pemzo::test
