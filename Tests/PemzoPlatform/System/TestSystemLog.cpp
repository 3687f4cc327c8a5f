/*
 * Checks the log kept in memory, filled directly through record() and by Qt's own logging macros
 * once install() has run. The lines are shared by the whole process, so each test clears them
 * first and reads back from a moment one second in the past.
 */
#include "PemzoPlatform/System/SystemLog.h"

#include <QLoggingCategory>
#include <QTest>

using namespace pemzo;

namespace {
Q_LOGGING_CATEGORY(lcOwn, "app.pemzo.mac.voice")
}

class TestSystemLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { SystemLog::install(); }

    void ringKeepsTheNewestLines()
    {
        SystemLog::clearForTesting();
        const QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-1);
        for (int i = 0; i < SystemLog::ringCapacity + 10; ++i)
            SystemLog::record(SystemLog::Level::info, "app.pemzo.mac.voice", QString::number(i));
        const auto lines = SystemLog::linesSince(since);
        QCOMPARE(lines.size(), SystemLog::ringCapacity);
        // The messages run from 0 to capacity + 9; the ten oldest, 0 to 9, have been pushed out.
        QCOMPARE(lines.first().message, QStringLiteral("10"));
        QCOMPARE(lines.last().message, QString::number(SystemLog::ringCapacity + 9));
    }

    void levelsFollowQtMessageTypes()
    {
        SystemLog::clearForTesting();
        const QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-1);
        qCDebug(lcOwn) << "d";
        qCInfo(lcOwn) << "i";
        qCWarning(lcOwn) << "w";
        const auto lines = SystemLog::linesSince(since);
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0].level, SystemLog::Level::debug);
        // Qt's info becomes notice and its warning becomes error, each a step above its name.
        QCOMPARE(lines[1].level, SystemLog::Level::notice);
        QCOMPARE(lines[2].level, SystemLog::Level::error);
    }
};

QTEST_GUILESS_MAIN(TestSystemLog)
#include "TestSystemLog.moc"
