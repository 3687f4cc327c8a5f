/*
 * Starts the running test program again as a child process and follows the commit reports on its
 * standard output. Once enough have come, it kills the child after a random delay, so that the
 * kill can fall inside a write. The caller gets the highest number reported, or the reason the run
 * went wrong. A separate helper then lets SQLite judge the database file left behind.
 */
#include "Support/KilledWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>

namespace pemzo::test {

KilledWriter KilledWriter::run(const QStringList& arguments, int commits, int minMicros, int maxMicros)
{
    KilledWriter result;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForStarted()) {
        result.failure = QStringLiteral("the writer did not start: ") + child.errorString();
        return result;
    }
    QByteArray output;
    int seen = 0;
    // Output comes in arbitrary chunks, so only whole lines are taken and a partial tail waits in
    // the buffer for the next call. The prefix is ten characters long, so "committed 12" yields
    // 12.
    const auto readCommits = [&] {
        output += child.readAllStandardOutput();
        qsizetype end;
        while ((end = output.indexOf('\n')) >= 0) {
            const QByteArray line = output.left(end);
            output.remove(0, end + 1);
            if (line.startsWith("committed ")) {
                result.lastCommitted = std::max(result.lastCommitted, line.mid(10).toInt());
                ++seen;
            }
        }
    };
    // The ten seconds bound each wait for new output, not the whole run.
    while (seen < commits && child.waitForReadyRead(10000))
        readCommits();
    if (seen < commits) {
        child.kill();
        child.waitForFinished();
        result.failure = QStringLiteral("the writer did not get going");
        return result;
    }
    QThread::usleep(QRandomGenerator::global()->bounded(minMicros, maxMicros)); // somewhere inside a write
    child.kill();
    child.waitForFinished();
    // Reports still in the pipe when the child died count too, since their writes came before the
    // kill.
    readCommits();
    if (child.exitStatus() != QProcess::CrashExit)
        result.failure = QStringLiteral("the writer ended before it was killed");
    return result;
}

QString sqliteIntegrity(const QString& path)
{
    sqlite3* db = nullptr;
    // Without the create flag a missing file is an error here, not a new empty database that would
    // pass the check.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return QStringLiteral("the database does not open");
    }
    sqlite3_stmt* check = nullptr;
    QString verdict = QStringLiteral("the check can't run");
    // Only the first row is read: "ok", or the first problem found.
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK
        && sqlite3_step(check) == SQLITE_ROW)
        verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)));
    sqlite3_finalize(check);
    sqlite3_close(db);
    return verdict;
}

} // namespace pemzo::test
