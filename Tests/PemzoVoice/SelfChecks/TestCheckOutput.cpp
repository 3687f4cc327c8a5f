/*
 * Feeds one output object a mix of passed, failed, skipped and thrown results, and compares the
 * lines handed to its callback with the exact text. The count and the kept sentences come from the
 * same run, so the order of calls matters.
 */
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include "PemzoSyncCore/FileError.h"

#include <QTest>

using namespace pemzo;

class TestCheckOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Result sentences line up behind "ok" and "FAIL"; only failures count.
    void linesAndCount()
    {
        QStringList lines;
        CheckOutput out([&lines](const QString& line) { lines.append(line); });
        QVERIFY(out.expect(true, QStringLiteral("loaded")));
        out.detail(QStringLiteral("312 MB"));
        QVERIFY(!out.expect(false, QStringLiteral("unloaded in 3 s")));
        QVERIFY(!out.expect(false, QStringLiteral("text matches")));
        out.notRun(QStringLiteral("say failed"));
        out.failed(std::make_exception_ptr(FileError(QStringLiteral("/x"), QStringLiteral("No such file"))));
        // An int isn't a std::exception, so it has no message to print and takes the fallback
        // text.
        out.failed(std::make_exception_ptr(42));

        QCOMPARE(lines, (QStringList{"ok   loaded", "     312 MB", "FAIL unloaded in 3 s", "FAIL text matches",
                                     "not run: say failed", "failed: /x: No such file", "failed: an unknown error"}));
        // Two, from the false expectations alone: the notRun and failed lines don't add to it.
        QCOMPARE(out.failures(), 2);
        QCOMPARE(out.failedTexts(), (QStringList{"unloaded in 3 s", "text matches"}));
        QVERIFY(!out.passed());
    }
};

QTEST_APPLESS_MAIN(TestCheckOutput)
#include "TestCheckOutput.moc"
