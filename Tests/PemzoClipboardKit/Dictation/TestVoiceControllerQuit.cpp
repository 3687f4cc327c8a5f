// Quitting keeps what was said: the recordings still held in memory are
// saved once more, and one that can't be keeps its spool for the next start.

#include "TakeRig.h"

#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

class TestVoiceControllerQuit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { Edition::setCurrentForTesting(Edition::personal()); }
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void aRecordingStillInMemoryIsSavedAtQuitOnce()
    {
        TakeRig rig;
        rig.keychain.setLocked(true);
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        const TakeRig::Kept kept = rig.keep(QStringLiteral("keep me"));
        QVERIFY(kept.take);
        QTRY_COMPARE_WITH_TIMEOUT(c->unsavedRecordings(), QStringList{kept.take->id}, 20000);
        QVERIFY(!rig.record(kept.take)->audio);

        rig.keychain.setLocked(false);
        c->prepareToQuit();
        const DictationRecord saved = *rig.record(kept.take);
        QVERIFY(saved.audio);
        QCOMPARE(saved.seconds, 1.0);
        QVERIFY(saved.peaks && !saved.peaks->isEmpty());
        QVERIFY(!QFile::exists(kept.spool));
        QVERIFY(c->unsavedRecordings().isEmpty());
        // Nothing is left for the retry timer to save again.
        const QStringList files = QDir(c->history().audioDirectory()).entryList(QDir::Files);
        rig.clock.advance(30);
        QTest::qWait(100);
        QCOMPARE(*rig.record(kept.take), saved);
        QCOMPARE(QDir(c->history().audioDirectory()).entryList(QDir::Files), files);
    }

    void oneThatStillFailsKeepsItsSpoolForTheNextStart()
    {
        TakeRig rig;
        rig.keychain.setLocked(true);
        VoiceController* c = rig.build();
        if (!c)
            QSKIP("no voice-activity detector: the speech library is missing");
        const TakeRig::Kept waiting = rig.keep(QStringLiteral("keep me too"));
        QVERIFY(waiting.take);
        QTRY_COMPARE_WITH_TIMEOUT(c->unsavedRecordings(), QStringList{waiting.take->id}, 20000);

        // Still refused at quit: the spool stays on disk for the next start.
        c->prepareToQuit();
        QVERIFY(QFile::exists(waiting.spool));
        QVERIFY(!rig.record(waiting.take)->audio);
        QCOMPARE(c->unsavedRecordings(), QStringList{waiting.take->id});
    }
};

QTEST_MAIN(TestVoiceControllerQuit)
#include "TestVoiceControllerQuit.moc"
