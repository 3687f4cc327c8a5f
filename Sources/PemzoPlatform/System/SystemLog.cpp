/*
 * Takes over Qt's message handler and splits its messages by category: the application's own go to
 * the journal or stderr and then into a bounded in-memory list, the rest pass to the handler that
 * was there before. Direct calls to record() reach only the list. One mutex guards the list and
 * the installation, as messages may come from any thread.
 */
#include "PemzoPlatform/System/SystemLog.h"

#include <QByteArray>
#include <QMutex>

#include <cstdio>
#include <deque>

#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace pemzo {

namespace {

const QLatin1String categoryPrefix("app.pemzo.mac");

// Not recursive: logging in one of the application's categories while holding it would deadlock,
// as the handler ends in record(), which locks it too.
QMutex ringLock;
std::deque<SystemLog::Line> ring;
QtMessageHandler previousHandler = nullptr;
bool installed = false;

bool ownCategory(const char* category)
{
    return category && QLatin1String(category).startsWith(categoryPrefix);
}

// Qt's levels in the journal's terms: qCInfo is the everyday "notice" level,
// warnings and criticals are errors, a fatal message is a fault.
SystemLog::Level levelOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return SystemLog::Level::debug;
    case QtInfoMsg: return SystemLog::Level::notice;
    case QtWarningMsg:
    case QtCriticalMsg: return SystemLog::Level::error;
    case QtFatalMsg: return SystemLog::Level::fault;
    }
    return SystemLog::Level::info;
}

int syslogPriority(SystemLog::Level level)
{
    switch (level) {
    case SystemLog::Level::debug: return LOG_DEBUG;
    case SystemLog::Level::info: return LOG_INFO;
    case SystemLog::Level::notice: return LOG_NOTICE;
    case SystemLog::Level::error: return LOG_ERR;
    case SystemLog::Level::fault: return LOG_CRIT;
    }
    return LOG_INFO;
}

bool journalAvailable()
{
    // Checked once; the answer then holds for the life of the process.
    static const bool available = access("/run/systemd/journal/socket", W_OK) == 0;
    return available;
}

void emitLine(SystemLog::Level level, const QString& category, const QString& message)
{
    const QByteArray text = message.toUtf8();
    const QByteArray cat = category.toUtf8();
    // A negative result means the journal didn't take the line, so it falls through to stderr; the
    // null ends the argument list.
    if (journalAvailable()
        && sd_journal_send("MESSAGE=%s", text.constData(), "PRIORITY=%i", syslogPriority(level),
                           "SYSLOG_IDENTIFIER=pemzo", "PEMZO_CATEGORY=%s", cat.constData(), nullptr) >= 0)
        return;
    std::fprintf(stderr, "[%s] %s\n", cat.constData(), text.constData());
}

void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!ownCategory(context.category)) {
        if (previousHandler)
            previousHandler(type, context, message);
        return;
    }
    const auto level = levelOf(type);
    const QString category = QString::fromLatin1(context.category);
    emitLine(level, category, message);
    SystemLog::record(level, category, message);
    // Comes last, so the fatal line is already out before the process dies.
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void SystemLog::install()
{
    const QMutexLocker locker(&ringLock);
    if (installed)
        return;
    installed = true;
    previousHandler = qInstallMessageHandler(messageHandler);
}

void SystemLog::record(Level level, const QString& category, const QString& message, const QDateTime& date)
{
    const QMutexLocker locker(&ringLock);
    ring.push_back({date.isValid() ? date.toUTC() : QDateTime::currentDateTimeUtc(), level, category, message});
    while (ring.size() > size_t(ringCapacity))
        ring.pop_front();
}

QList<SystemLog::Line> SystemLog::linesSince(const QDateTime& since)
{
    const QMutexLocker locker(&ringLock);
    QList<Line> lines;
    for (const Line& line : ring) {
        // Checks every line instead of stopping early, since record() accepts a given date and the
        // list may be out of date order.
        if (line.date >= since)
            lines.append(line);
    }
    return lines;
}

void SystemLog::clearForTesting()
{
    const QMutexLocker locker(&ringLock);
    ring.clear();
}

} // namespace pemzo
