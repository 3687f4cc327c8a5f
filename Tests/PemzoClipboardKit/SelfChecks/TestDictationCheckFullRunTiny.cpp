#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "DictationCheckFixture.h"

#include "Support/ProgramRun.h"

#include <QFile>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::test::DictationCheckFixture;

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
        checkProgram(m_recordings, QStringLiteral("tiny"),
                     withVerdict(failingAt(fullRunLines(), unloadingGivesBack), 1), 1);
    }

private:
    Recordings m_recordings;
};

QTEST_MAIN(TestDictationCheckFullRunTiny)
#include "TestDictationCheckFullRunTiny.moc"
