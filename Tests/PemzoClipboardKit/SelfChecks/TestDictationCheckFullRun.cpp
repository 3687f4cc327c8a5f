#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"

#include "PemzoVoice/Models/VoiceModelStore.h"

#include "DictationCheckFixture.h"

#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"
#include "Support/VoiceAssets.h"
#include "Support/WavFiles.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::test::DictationCheckFixture;

// The program's whole run, each scenario in its place.
class TestDictationCheckFullRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!m_recordings.failure().isEmpty())
            QSKIP(qPrintable(m_recordings.failure()));
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
    }

    // Over a generated model, whose words mean nothing: no expected words.
    // "bulky" is big enough that giving its memory back can pass.
    void program()
    {
        checkProgram(m_recordings, QStringLiteral("bulky"), withVerdict(fullRunLines(), 0), 0);
    }

    // A real model hears the words: opt in with PEMZO_TEST_MODEL_DIR, a
    // folder with the stock model's four files, which becomes the owner's.
    void realModelWordForWord()
    {
        const QString folder = qEnvironmentVariable("PEMZO_TEST_MODEL_DIR");
        if (folder.isEmpty())
            QSKIP("PEMZO_TEST_MODEL_DIR names no real model folder");
        const OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        const QString stock = QDir(VoiceModelStore::defaultRoot()).filePath(QStringLiteral("stock"));
        QVERIFY(QDir().mkpath(stock));
        for (const QString& name : VoiceModelStore::needed)
            QVERIFY(QFile::copy(folder + u'/' + name, stock + u'/' + name));
        VoiceModelStore::writeStamp(stock, VoiceModelStore::needed);
        const QString said = QStringLiteral("the weather is nice today");
        const VoiceAssets::Speech speech = VoiceAssets::speak({said}, 0, 0.5, 0.5, 150);
        QVERIFY2(speech.ok(), qPrintable(speech.failure));
        const QString wav = m_recordings.path(QStringLiteral("weather.wav"));
        writeFile(wav, WavFiles::floatWav(speech.samples));

        const ProgramRun run =
            ProgramRun::of({QStringLiteral("--dictation-check"), wav, m_recordings.path(QStringLiteral("real-shots")),
                            said},
                           owner.environment(), programLimitMs);
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        // Once after processing the broken model's dictation again, once after holding to talk.
        QVERIFY2(run.lines.contains(QStringLiteral("ok   word for word")), qPrintable(run.lines.join(u'\n')));
        QVERIFY2(run.lines.contains(QStringLiteral("ok   word for word what was said")), qPrintable(run.lines.join(u'\n')));
        QCOMPARE(run.lines.last(), DictationCheck::passedVerdict);
        QCOMPARE(run.status, 0);
    }

private:
    Recordings m_recordings;
};

QTEST_MAIN(TestDictationCheckFullRun)
#include "TestDictationCheckFullRun.moc"
