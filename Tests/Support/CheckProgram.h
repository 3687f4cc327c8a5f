#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace pemzo::test {

// The program as a developer runs its command-line checks: a child that
// must end by itself, its standard output taken line by line.
struct ProgramRun {
    QStringList lines;
    int status = -1;
    // Why the program didn't run to its end; empty when it did.
    QString failure;
};

// The program in the build folder.
QString programPath();
ProgramRun runProgram(const QStringList& arguments, const QProcessEnvironment& environment,
                      int timeoutMs = 120'000);

// Each line matches its pattern whole, in order, and nothing more is
// printed; otherwise false with what differs.
bool linesMatch(const QStringList& lines, const QStringList& patterns, QString* why);

} // namespace pemzo::test
