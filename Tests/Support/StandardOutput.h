#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <cstdio>
#include <functional>
#include <unistd.h>

namespace pemzo::test {

// What the process writes to standard output while `work` runs, line by
// line, without the test runner's own messages.
inline QStringList stdoutOf(const std::function<void()>& work)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(file.handle(), STDOUT_FILENO);
    work();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    file.seek(0);
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression message(QStringLiteral("^Q(WARN|DEBUG|INFO|SYSTEM) "));
    lines.removeIf([](const QString& line) { return message.match(line).hasMatch(); });
    return lines;
}

} // namespace pemzo::test
