// The support log's header, its file name and its writing.

#include "PemzoClipboardKit/Diagnostics/SupportLog.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace pemzo;

namespace {

// The two header tests each change one field of their own copy: one adds a problem, the other
// drops the build. The problem list is left unset here.
SupportLog::Facts fixture()
{
    SupportLog::Facts facts;
    facts.version = QStringLiteral("0.12.3");
    facts.build = QStringLiteral("37");
    facts.system = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    // A fixed local time keeps the formatted line the same in whatever time zone the tests run.
    facts.started = QDateTime(QDate(2025, 3, 4), QTime(9, 15), Qt::LocalTime);
    facts.memory = QStringLiteral("212.5 MB");
    // One passing and one failing check, so both the "ok" and the "!!" mark show up. The last
    // string of each entry appears nowhere in the expected header.
    facts.checks = {
        {"mic", "Microphone", "Allowed · Built-in Audio.", true, QStringLiteral("Test")},
        {"sync", "Sync with your phone", "Not linked.", false, QStringLiteral("Link…")},
    };
    return facts;
}

} // namespace

class TestSupportLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this once before the tests. The literal date in the header test needs US
    // English, whatever the machine's own locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void theHeaderReadsLineByLine()
    {
        SupportLog::Facts facts = fixture();
        facts.problems = {QStringLiteral("09:16:02  sync: The server said 500.")};
        const QStringList lines = SupportLog::header(facts).split(QLatin1Char('\n'));
        // split() keeps empty parts, so a newline after the last problem would add an eighth entry
        // and fail the comparison.
        const QStringList expected{
            "Pemzo Clipboard 0.12.3 (37) · Debian GNU/Linux 12 (bookworm)",
            "Started " + QLocale().toString(facts.started, QLocale::ShortFormat) + " · memory 212.5 MB",
            "Checks:",
            "  ok  Microphone: Allowed · Built-in Audio.",
            "  !!  Sync with your phone: Not linked.",
            "Recent problems:",
            "  09:16:02  sync: The server said 500.",
        };
        QCOMPARE(lines, expected);
        // The list above formats the date with the same locale calls, so this literal is what pins
        // the actual text.
        QCOMPARE(lines.at(1), QStringLiteral("Started 3/4/25 9:15 AM · memory 212.5 MB"));
    }

    void withoutABuildOrProblems()
    {
        SupportLog::Facts facts = fixture();
        // The build is optional; without one the header shows "?" in the brackets.
        facts.build.reset();
        const QString header = SupportLog::header(facts);
        QVERIFY(header.startsWith(QStringLiteral("Pemzo Clipboard 0.12.3 (?) · ")));
        // The section stays, empty: the log lines follow after the blank line.
        QVERIFY(header.endsWith(QStringLiteral("\nRecent problems:\n")));
    }

    void theFileNameHasTheLocalMinute()
    {
        // Seconds are dropped, not rounded: 09:15:59 still gives 0915.
        QCOMPARE(SupportLog::fileName(QDateTime(QDate(2025, 3, 4), QTime(9, 15, 59), Qt::LocalTime)),
                 QStringLiteral("Pemzo Clipboard log 2025-03-04-0915.txt"));
    }

    void theTextIsWrittenWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.txt"));
        // The accented letters and the dot make the read-back fail if the text is written in an
        // encoding other than UTF-8.
        QVERIFY(SupportLog::write(path, QStringLiteral("Pemzo · ünïcode\n")));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), QStringLiteral("Pemzo · ünïcode\n"));
        // Masks out the group and other read bits and expects neither; the owner's bits are not
        // compared.
        QCOMPARE(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    }

    // A place under a plain file can't be made, whoever runs the test.
    void anUnwritablePlaceFails()
    {
        QTemporaryDir dir;
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const QString path = dir.filePath(QStringLiteral("plain/log.txt"));
        QVERIFY(!SupportLog::write(path, QStringLiteral("text")));
        QVERIFY(!QFile::exists(path));
    }
};

QTEST_APPLESS_MAIN(TestSupportLog)
#include "TestSupportLog.moc"
