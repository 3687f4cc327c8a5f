#pragma once

#include <QString>
#include <QStringList>

namespace pemzo::test {

// Crash tests: this test program started again as a writer that prints
// "committed N" after each write it has made durable, killed with SIGKILL at
// a random moment once it is going.
struct KilledWriter {
    int lastCommitted = -1; // the highest N the writer reported
    QString failure;        // why the run went wrong; empty when it was killed mid-write

    // Starts the program with the arguments, waits for `commits` reports,
    // then kills it between minMicros and maxMicros later.
    static KilledWriter run(const QStringList& arguments, int commits, int minMicros, int maxMicros);
};

// SQLite's own check of a database file: "ok", or what is wrong.
QString sqliteIntegrity(const QString& path);

} // namespace pemzo::test
