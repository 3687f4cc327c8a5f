/*
 * Takes the stock model the whole way in one test: a loopback server offers the files, the store
 * downloads them into an empty root, and the engine host loads the folder and decodes speech with
 * it. Each stage works on what the one before left, so the first failing check tells which stage
 * broke. A speech library that doesn't load, or speech that can't be made, skips the test; a
 * missing model fails it.
 */
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Models/Downloader.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/FakeClock.h"
#include "Support/GeneratedStock.h"
#include "Support/ModelFileServer.h"
#include "Support/RunTask.h"
#include "Support/VoiceAssets.h"

#include <QDir>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using pemzo::test::FakeClock;
using pemzo::test::ModelFileServer;
namespace VoiceAssets = pemzo::test::VoiceAssets;

// From an empty voice folder to decoded speech: the stock model comes over
// loopback, the host checks the folder through the store and loads it with
// the real speech library.
class TestStockModelEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void emptyFolderToSpeech()
    {
        std::shared_ptr<const Sherpa> sherpa;
        try {
            sherpa = Sherpa::shared();
        } catch (const Sherpa::LoadError& error) {
            QSKIP(qPrintable(error.description()));
        }
        const QString model = VoiceAssets::modelFolder();
        QVERIFY2(QFile::exists(model + "/tokens.txt"), "the voice model fixture didn't run");
        const VoiceAssets::Speech speech = VoiceAssets::speak({"we go home and the cat sat on the mat"}, 0, 0.5, 0.5);
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));

        ModelFileServer server(model);
        QVERIFY(server.start());
        const QList<VoiceModelStore::Part> parts = pemzo::test::generatedStockParts(server.url().toString());
        QCOMPARE(parts.size(), 4);

        const QString root = m_dir.filePath("Voice");
        VoiceModelStore store(root, parts);
        QVERIFY(!store.stockReady());
        FakeClock clock;
        Downloader downloader(clock);
        qint64 lastDone = 0;
        // With nullopt instead of a folder to copy from, the parts have to come through the
        // downloader. The progress callback keeps the last count, which must end at the full size.
        pemzo::test::runTask(store.ensureStock(std::nullopt, &downloader, [&](qint64 done, qint64) { lastDone = done; }));
        QCOMPARE(lastDone, store.stockBytes());
        QVERIFY(store.stockReady());
        // One request for each of the four parts; a retry or a second fetch would raise the count.
        QCOMPARE(server.requests().size(), 4);

        VoiceEngineHost host(root + "/work", clock);
        host.setCheck([&store](const QString& dir) { return store.health(dir); });
        QSemaphore done;
        VoiceEngineHost::Engine engine;
        std::exception_ptr error;
        host.load({store.stockDir(), {}, false}, [&](const VoiceEngineHost::Engine& given, std::exception_ptr failure) {
            engine = given;
            error = failure;
            done.release();
        });
        // The thread blocks here without running an event loop, so the callback has to arrive
        // without one. Acquiring the semaphore also makes engine and error readable on this side.
        QVERIFY(done.tryAcquire(1, 60000));
        QVERIFY2(!error, qPrintable(VoiceEngineHost::describe(error)));
        QVERIFY(host.isLoaded());
        const QString text = engine->decode(speech.samples, 0);
        QVERIFY(!text.isEmpty());
        // Decoding the same samples again must give the same text: nothing of the first run may
        // linger in the engine.
        QCOMPARE(engine->decode(speech.samples, 0), text);
    }
};

QTEST_GUILESS_MAIN(TestStockModelEndToEnd)
#include "TestStockModelEndToEnd.moc"
