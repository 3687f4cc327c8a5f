#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "DictationCheckFixture.h"

#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"

#include <QFile>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::test::DictationCheckFixture;

namespace {

constexpr int programLimitMs = 240'000;

} // namespace

// The program's whole run over the generated "tiny" model, a few megabytes:
// unloading it can't give 300 MiB back, and the check says so.
class TestDictationCheckFullRunTiny : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!m_recordings.failure().isEmpty())
            QSKIP(qPrintable(m_recordings.failure()));
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
    }

    void program()
    {
        const OwnerHome owner(QStringLiteral("tiny"));
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));

        const ProgramRun run = ProgramRun::of({QStringLiteral("--dictation-check"), m_recordings.speech(),
                                               m_recordings.path(QStringLiteral("program-shots"))},
                                              owner.environment(), programLimitMs);

        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QString why;
        QVERIFY2(linesMatch(run.lines, withVerdict(failingAt(fullRunLines(), unloadingGivesBack), 1), &why),
                 qPrintable(why));
        QCOMPARE(run.status, 1);
        QCOMPARE(leftovers(owner.temporaryFolder()), QStringList());
        QCOMPARE(checkItems(owner), 0);
    }

private:
    Recordings m_recordings;
};

QTEST_MAIN(TestDictationCheckFullRunTiny)
#include "TestDictationCheckFullRunTiny.moc"
