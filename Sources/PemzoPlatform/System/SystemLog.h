#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace pemzo {

// The application's log: every message of an "app.pemzo.mac" category goes to
// the system journal (stderr when there is none) and into an in-process ring
// that the support-log export reads back.
class SystemLog {
public:
    enum class Level { debug, info, notice, error, fault };

    struct Line {
        QDateTime date; // UTC
        Level level = Level::info;
        QString category;
        QString message;
    };

    static constexpr const char* subsystem = "app.pemzo.mac";
    static constexpr int ringCapacity = 5000;

    // Installs the Qt message handler; idempotent.
    static void install();
    // Lines of the application's categories since the date, oldest first.
    static QList<Line> linesSince(const QDateTime& since);
    // Adds a line as the message handler would (tests and non-Qt callers),
    // dated now unless a date is given.
    static void record(Level level, const QString& category, const QString& message, const QDateTime& date = {});
    static void clearForTesting();
};

} // namespace pemzo
