/*
 * Checks the short in-memory list of recent problems and its link to the system log. Adding a
 * problem writes a system log line each time, but the list drops a quick repeat and then leaves
 * the change callback alone. The export goes the other way and turns the system log's lines into
 * text. Tests about time use a hand-moved clock; those that read the system log clear it first,
 * because it is shared by the whole process.
 */
#include "PemzoPlatform/System/SystemLog.h"
#include "PemzoSyncCore/ProblemLog.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>
#include <QTest>

using namespace pemzo;

namespace {
Q_LOGGING_CATEGORY(lcSyncTest, "app.pemzo.mac.sync")
Q_LOGGING_CATEGORY(lcForeign, "org.example.other")

// A clock the test moves by hand.
struct ManualClock {
    QDateTime now = QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7), Qt::UTC);
    // The returned function points back at this object, so the clock must outlive the log and must
    // not be moved. The tests declare it before the log for that reason.
    std::function<QDateTime()> function()
    {
        return [this] { return now; };
    }
};
} // namespace

class TestProblemLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The capture has to be in place before the first message is logged; the system log tests
    // below read what it collects.
    void initTestCase() { SystemLog::install(); }

    void keepsTheNewestFifty()
    {
        ManualClock clock;
        ProblemLog log(50, clock.function());
        // One more than the limit of 50: "problem 1" falls out, and the newest entry comes first.
        for (int i = 1; i <= 51; ++i) {
            clock.now = clock.now.addSecs(1);
            log.add("sync", QStringLiteral("problem %1").arg(i));
        }
        const auto recent = log.recent();
        QCOMPARE(recent.size(), 50);
        QCOMPARE(recent.first().message, QStringLiteral("problem 51"));
        QCOMPARE(recent.last().message, QStringLiteral("problem 2"));
    }

    void repeatsWithinAMinuteAreDropped_data()
    {
        QTest::addColumn<QStringList>("messages");
        // Each number is a step from the previous message, not from the start: {0, 1, 1} puts the
        // third message 2 s after the first.
        QTest::addColumn<QList<int>>("secondsBefore");
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("changes");

        QTest::newRow("same twice within seconds") << QStringList{"A", "A"} << QList<int>{0, 5} << 1 << 1;
        QTest::newRow("same again at 59 s") << QStringList{"A", "A"} << QList<int>{0, 59} << 1 << 1;
        // The window is open at its end: 59 s is still a repeat, 60 s is a new entry.
        QTest::newRow("same again at 60 s") << QStringList{"A", "A"} << QList<int>{0, 60} << 2 << 2;
        QTest::newRow("A B A compares the newest only") << QStringList{"A", "B", "A"} << QList<int>{0, 1, 1} << 3 << 3;
        // The clock steps back two minutes. The difference of -120 s is below 60, so this still
        // counts as a repeat.
        QTest::newRow("earlier date counts as a repeat") << QStringList{"A", "A"} << QList<int>{0, -120} << 1 << 1;
    }

    void repeatsWithinAMinuteAreDropped()
    {
        QFETCH(QStringList, messages);
        QFETCH(QList<int>, secondsBefore);
        QFETCH(int, kept);
        QFETCH(int, changes);

        ManualClock clock;
        ProblemLog log(50, clock.function());
        int calls = 0;
        log.setOnChange([&] { ++calls; });
        for (qsizetype i = 0; i < messages.size(); ++i) {
            clock.now = clock.now.addSecs(secondsBefore[i]);
            log.add("sync", messages[i]);
        }
        QCOMPARE(log.recent().size(), kept);
        QCOMPARE(calls, changes);
    }

    void otherAreaIsNotARepeat()
    {
        ProblemLog log(50);
        log.add("sync", "offline");
        // Same text moments later, but the area is part of the comparison.
        log.add("backup", "offline");
        QCOMPARE(log.recent().size(), 2);
    }

    void clearRunsNoCallback()
    {
        ProblemLog log(50);
        log.add("sync", "x");
        int calls = 0;
        // Set after the add, so the counter can react to clear() alone.
        log.setOnChange([&] { ++calls; });
        log.clear();
        QVERIFY(log.recent().isEmpty());
        QCOMPARE(calls, 0);
    }

    void callbackMayReadTheLog()
    {
        ProblemLog log(50);
        int seen = -1;
        // The callback calls back into the log, so add() must have stored the entry and must not
        // hold a plain lock at that moment. A value of 0 would mean it ran too early.
        log.setOnChange([&] { seen = int(log.recent().size()); });
        log.add("sync", "x");
        QCOMPARE(seen, 1);
    }

    void lineHasTwoSpacesAfterTheTime()
    {
        const ProblemLog::Entry entry{QDateTime(QDate(2026, 3, 4), QTime(9, 5, 7)), "sync", "offline"};
        QCOMPARE(entry.line(), QStringLiteral("09:05:07  sync: offline"));
    }

    void problemsReachTheSystemLog()
    {
        SystemLog::clearForTesting();
        // One second of slack keeps lines logged right now from falling before the limit.
        const QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-1);
        ProblemLog log(50);
        log.add("sync", "the socket closed");
        log.add("sync", "the socket closed"); // listed once, logged twice
        const auto lines = SystemLog::linesSince(since);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].category, QStringLiteral("app.pemzo.mac.problems"));
        QCOMPARE(lines[0].message, QStringLiteral("sync: the socket closed"));
        QCOMPARE(lines[0].level, SystemLog::Level::error);
    }

    void exportListsTheApplicationsLines()
    {
        SystemLog::clearForTesting();
        const QDateTime since = QDateTime::currentDateTimeUtc().addSecs(-1);
        qCInfo(lcSyncTest) << "connected";
        qCDebug(lcSyncTest) << "ping";
        qCCritical(lcSyncTest) << "gave up";
        // This category lies outside "app.pemzo.mac.", so the export has to leave the line out.
        qCInfo(lcForeign) << "not ours";

        const QString text = ProblemLog::exportLog(since, "Pemzo support log");
        QStringList lines = text.split('\n');
        // The export is title, empty line, one line per message, each ended by a newline.
        // Splitting at the newlines therefore leaves an empty last item; with three messages that
        // makes six items.
        QCOMPARE(lines.takeFirst(), QStringLiteral("Pemzo support log"));
        QCOMPARE(lines.takeFirst(), QString());
        QCOMPARE(lines.takeLast(), QString());
        QCOMPARE(lines.size(), 3);
        // Times are UTC with milliseconds, levels are padded to five characters so that the
        // columns line up, and the category is cut down to its last part.
        const QRegularExpression shape(
            R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z (note |info |ERROR) \[sync\] (.*)$)");
        // In the order logged: an info message is shown as "note", a debug message as "info" and a
        // critical one as "ERROR".
        const QStringList levels{"note ", "info ", "ERROR"};
        const QStringList messages{"connected", "ping", "gave up"};
        for (int i = 0; i < 3; ++i) {
            const auto match = shape.match(lines[i]);
            QVERIFY2(match.hasMatch(), qPrintable(lines[i]));
            QCOMPARE(match.captured(1), levels[i]);
            QCOMPARE(match.captured(2), messages[i]);
        }
    }

    void exportSkipsOlderLines()
    {
        SystemLog::clearForTesting();
        qCInfo(lcSyncTest) << "old";
        // A start one minute ahead makes the line just logged too old without any waiting.
        const QString text = ProblemLog::exportLog(QDateTime::currentDateTimeUtc().addSecs(60), "H");
        QCOMPARE(text, QStringLiteral("H\n\n"));
    }
};

QTEST_GUILESS_MAIN(TestProblemLog)
#include "TestProblemLog.moc"
