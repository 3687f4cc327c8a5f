/*
 * Runs the built program as a child process and checks its printed lines against patterns.
 * runProgram() blocks until the child ends or the time runs out; its lines can then be passed to
 * linesMatch().
 */
#include "Support/CheckProgram.h"

#include <QProcess>
#include <QRegularExpression>

namespace pemzo::test {

QString programPath()
{
    return QStringLiteral(PEMZO_BUILD_DIR "/Sources/PemzoClipboard/PemzoClipboard");
}

ProgramRun runProgram(const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs)
{
    ProgramRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(programPath(), arguments);
    // A failed start, a time-out and a crash all land here: a child still running is killed and
    // waited for, and status keeps its -1.
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        run.failure = QStringLiteral("the program didn't end by itself: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }
    run.status = process.exitCode();
    // "a\nb\n" splits into "a", "b" and an empty rest, which is dropped; empty output leaves no
    // lines.
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
    if (run.lines.last().isEmpty())
        run.lines.removeLast();
    return run;
}

bool linesMatch(const QStringList& lines, const QStringList& patterns, QString* why)
{
    if (lines.size() != patterns.size()) {
        *why = QStringLiteral("%1 lines, %2 expected:\n").arg(lines.size()).arg(patterns.size()) + lines.join(u'\n');
        return false;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(patterns[i]));
        if (!pattern.match(lines[i]).hasMatch()) {
            *why = QStringLiteral("line %1 \"%2\" doesn't match \"%3\"").arg(i + 1).arg(lines[i], patterns[i]);
            return false;
        }
    }
    return true;
}

} // namespace pemzo::test
