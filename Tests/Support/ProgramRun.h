#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pemzo::test {

// The program built beside the test programs (they live one folder below Tests/).
inline QString programPath()
{
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../../Sources/PemzoClipboard/PemzoClipboard");
}

// Reads a running program's standard output until a line holds the text,
// keeping what was read in `seen`; false when it ends or the time is up first.
inline bool waitForLine(QProcess& process, const QByteArray& text, QByteArray* seen, int ms = 20000)
{
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine();
            seen->append(line);
            if (line.contains(text))
                return true;
        }
        if (process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return false;
}

// What one run of the program printed and gave.
struct ProgramRun {
    QStringList lines; // standard output, line by line
    int status = -1;
    QString failure; // why the program didn't run to its end
    // The largest resident size it reached, in KiB, for a measured run; else -1.
    qint64 peakKib = -1;

    static ProgramRun of(const QStringList& arguments, const QProcessEnvironment& environment, int timeoutMs = 120'000)
    {
        return run(programPath(), arguments, environment, timeoutMs);
    }

    // The same under GNU time, which tells the largest resident size the
    // program reached; a failure says so when time isn't there.
    static ProgramRun measured(const QStringList& arguments, const QProcessEnvironment& environment,
                               int timeoutMs = 120'000)
    {
        const QString time = QStringLiteral("/usr/bin/time");
        if (!QFile::exists(time)) {
            ProgramRun none;
            none.failure = QStringLiteral("GNU time (/usr/bin/time) is missing");
            return none;
        }
        QTemporaryDir dir;
        const QString report = dir.filePath(QStringLiteral("peak"));
        ProgramRun measured = run(time, QStringList{QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"), report,
                                                    programPath()} + arguments,
                                  environment, timeoutMs);
        QFile file(report);
        if (file.open(QIODevice::ReadOnly)) {
            // GNU time adds "Command exited with non-zero status N" before the figure.
            const QList<QByteArray> reported = file.readAll().trimmed().split('\n');
            measured.peakKib = reported.last().trimmed().toLongLong();
        }
        return measured;
    }

    static ProgramRun run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
                          int timeoutMs)
    {
        ProgramRun run;
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished();
            run.failure =
                QStringLiteral("the program didn't end by itself: ") + QString::fromLocal8Bit(process.readAllStandardError());
            return run;
        }
        run.status = process.exitCode();
        run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n');
        if (run.lines.last().isEmpty())
            run.lines.removeLast();
        return run;
    }
};

// Each line matches its pattern whole, in order, and nothing more is printed;
// else false with the reason in `why`.
inline bool linesMatch(const QStringList& lines, const QStringList& patterns, QString* why)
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
