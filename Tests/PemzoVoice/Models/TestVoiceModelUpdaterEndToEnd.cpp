/*
 * Runs the path from an empty voice folder to recognized speech, with two loopback servers
 * standing in for the network: one serves the stock model's files, the other the published
 * versions and status. A first check downloads and installs, a second one after the interval finds
 * nothing new, and the folder in the updater's snapshot is then handed to an engine host. The
 * steps share one temporary folder and one fake clock, and each relies on the state the one before
 * it left.
 */
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/Models/VoiceModelUpdater.h"

#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"

#include "Support/EngineDecode.h"
#include "Support/FakeClock.h"
#include "Support/GeneratedStock.h"
#include "Support/ModelFileServer.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"
#include "Support/TestTrainer.h"
#include "Support/VoiceAssets.h"

#include <QFile>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using pemzo::test::fileBytes;
using pemzo::test::FakeClock;
using pemzo::test::ModelFileServer;
using pemzo::test::runTask;
using pemzo::test::SyncTestServer;
using pemzo::test::TestTrainer;
using pemzo::test::TrainedVersion;
namespace VoiceAssets = pemzo::test::VoiceAssets;

// From an empty voice folder, one check brings the stock model over
// loopback, installs the trainer's current version from the sync server, and
// the engine host loads the folder the updater chose and hears speech with
// the real speech library.
class TestVoiceModelUpdaterEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void emptyFolderToTrainedSpeech()
    {
        // Asking for the shared library first turns a machine where it can't be loaded into a
        // skip, before any server or model work starts.
        try {
            (void)Sherpa::shared();
        } catch (const Sherpa::LoadError& error) {
            QSKIP(qPrintable(error.description()));
        }
        const QString stockModel = VoiceAssets::modelFolder();
        const QString retrained = VoiceAssets::modelFolder(QStringLiteral("retrained"));
        QVERIFY2(QFile::exists(stockModel + "/tokens.txt") && QFile::exists(retrained + "/joiner.int8.onnx"),
                 "the voice model fixture didn't run");
        const VoiceAssets::Speech speech = VoiceAssets::speak({"we go home and the cat sat on the mat"}, 0, 0.5, 0.5);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));

        // The same folder plays two parts: its files are served here as the stock download, and
        // they are the base of the version published below.
        ModelFileServer files(stockModel);
        QVERIFY(files.start());
        SyncTestServer sync;
        QVERIFY(sync.start());
        sync.addToken(QStringLiteral("token"));
        const LinkCode link{sync.url(), QStringLiteral("token"), QByteArray(32, '\x17'), 1};
        TestTrainer trainer(sync, link);
        // The published version is the stock model with only the joiner's bytes replaced by the
        // retrained ones.
        const TrainedVersion version = TestTrainer::version(QStringLiteral("voice-2"), stockModel,
                                                            fileBytes(retrained + "/joiner.int8.onnx"));
        const qint64 bytes = trainer.publishVersion(version);
        // The status is stored under the tag "s1". The second check has to send that tag back,
        // which is how the test knows the first one kept it.
        trainer.publishStatus(TestTrainer::status(QStringLiteral("2"),
                                                  {TestTrainer::report(version, QStringLiteral("2"), bytes)}),
                              QByteArray("\"s1\""));

        FakeClock clock;
        UserDefaults defaults;
        // The stock parts take their addresses from the running file server, so the server has to
        // be started before the store is made.
        VoiceModelStore store(m_dir.filePath("Voice"), pemzo::test::generatedStockParts(files.url().toString()));
        VoiceModelUpdater updater(store, defaults, clock, clock);
        QVERIFY(!updater.snapshot().activeDir);
        QNetworkAccessManager session;
        const auto api = std::make_shared<SyncAPI>(link, std::nullopt, &session);
        // Progress may come from the downloader's or the pool's thread.
        QMutex kindsLock;
        QList<VoiceModelUpdater::Phase::Kind> kinds;
        updater.setOnChange([&](const VoiceModelUpdater::Snapshot& snapshot) {
            // Only a change of kind is appended, so repeated progress within one phase adds one
            // entry. Ten reports while downloading would still leave a single downloadingOriginal,
            // which keeps the list below exact however the bytes arrive.
            const QMutexLocker locked(&kindsLock);
            if (kinds.isEmpty() || kinds.last() != snapshot.phase.kind)
                kinds.append(snapshot.phase.kind);
        });

        runTask(updater.check(api, link, std::nullopt, false, true));
        using Kind = VoiceModelUpdater::Phase::Kind;
        // The stock download comes before the trained version's install, and the updater has to
        // end idle.
        QCOMPARE(kinds, (QList<Kind>{Kind::checking, Kind::downloadingOriginal, Kind::installing, Kind::idle}));
        const VoiceModelUpdater::Snapshot snapshot = updater.snapshot();
        QVERIFY(snapshot.originalReady);
        QCOMPARE(snapshot.activeKey, std::optional(QStringLiteral("voice-2")));
        QCOMPARE(snapshot.activeDir, std::optional(store.versionDir(QStringLiteral("voice-2"))));
        QCOMPARE(files.requests().size(), 4);
        // Marks where the first check's sync requests end, so that mid() below yields only those
        // of the second.
        const qsizetype modelRequests = sync.requests().size();

        // Unchanged: a 304, and nothing downloaded.
        clock.advance(VoiceModelUpdater::interval);
        // The clock has just moved a full interval, so the check is due again without any real
        // waiting.
        runTask(updater.check(api, link, std::nullopt, false, true));
        // Still the four requests of the first check, so the stock files weren't fetched twice.
        QCOMPARE(files.requests().size(), 4);
        const QList<SyncTestServer::Request> later = sync.requests().mid(modelRequests);
        QCOMPARE(later.size(), 2); // the status and the names
        QCOMPARE(later[0].header("If-None-Match"), std::optional(QByteArray("\"s1\"")));
        QVERIFY(updater.snapshot().status == snapshot.status);
        QCOMPARE(updater.snapshot().activeDir, snapshot.activeDir);

        VoiceEngineHost host(m_dir.filePath("Voice/work"), clock);
        host.setCheck([&store](const QString& dir) { return store.health(dir); });
        QString failure;
        // Decodes with the folder from the snapshot rather than a path built here, so a wrong
        // choice by the updater would show up as a failure. The words aren't compared, only that
        // some text came back.
        const QString heard = pemzo::test::decodeWith(host, {*snapshot.activeDir, {}, true}, speech.samples, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(!heard.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestVoiceModelUpdaterEndToEnd)
#include "TestVoiceModelUpdaterEndToEnd.moc"
