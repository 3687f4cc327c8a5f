/*
 * Installs a version whose joiner was trained differently and shows that the difference reaches
 * the decoded text. The stock model has to be in the store first, because three of the version's
 * files are taken from it and the joiner is rebuilt against its stock counterpart. The installed
 * folder is then hashed afresh, and one engine host decodes the same samples with the stock folder
 * and with the version's. The two texts must both be there and must differ.
 */
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/EngineDecode.h"
#include "Support/FakeClock.h"
#include "Support/GeneratedStock.h"
#include "Support/RunTask.h"
#include "Support/TrainedVersion.h"
#include "Support/VoiceAssets.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pemzo;
using pemzo::test::fileBytes;
using pemzo::test::TrainedVersion;
namespace VoiceAssets = pemzo::test::VoiceAssets;

// A trained version whose joiner differs from the stock one, rebuilt from
// its pieces beside the generated stock model, checked by the store and
// loaded by the engine host with the real speech library: it hears the same
// speech as other tokens than the stock model does.
class TestTrainedVersionEndToEnd : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void trainedJoinerHearsOtherTokens()
    {
        // Only asks whether the library loads here, before any work is done; the result isn't
        // kept.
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

        VoiceModelStore store(m_dir.filePath("Voice"), pemzo::test::generatedStockParts(QStringLiteral("http://127.0.0.1:9/")));
        // The files come from a local folder and there is no downloader, so the address in the
        // parts isn't used.
        pemzo::test::runTask(store.ensureStock(stockModel, nullptr));
        QVERIFY(store.stockReady());

        const QString joiner = QStringLiteral("joiner.int8.onnx");
        const QByteArray stockJoiner = fileBytes(stockModel + u'/' + joiner);
        const QByteArray trainedJoiner = fileBytes(retrained + u'/' + joiner);
        // With equal sizes, a mix-up of the two joiners wouldn't show in a size check; only the
        // contents tell them apart.
        QCOMPARE(trainedJoiner.size(), stockJoiner.size());
        QVERIFY(trainedJoiner != stockJoiner);
        TrainedVersion version(QStringLiteral("trained-1"));
        version.addStock(stockModel, QStringLiteral("encoder.int8.onnx"));
        version.addStock(stockModel, QStringLiteral("decoder.int8.onnx"));
        // Three cuts make four pieces, which the pieces count of the joiner's entry confirms
        // below; it is at index 2 because it is added third.
        version.addRebuilt(joiner, trainedJoiner, stockJoiner, {700, 3000, 9000});
        version.addStock(stockModel, QStringLiteral("tokens.txt"));
        QCOMPARE(version.manifest.files[2].pieces, 4);

        const QString folder =
            pemzo::test::runTask(store.install(version.manifest, VoiceModelStore::needed, version.source()));
        QCOMPARE(fileBytes(folder + u'/' + joiner), trainedJoiner);
        // Without its stamp the folder can't be passed on the quick check, so versionHealth() has
        // to hash the rebuilt files against the manifest.
        QVERIFY(QFile::remove(folder + "/.verified"));
        QVERIFY(store.versionHealth(QStringLiteral("trained-1")).isOk());

        pemzo::test::FakeClock clock;
        VoiceEngineHost host(m_dir.filePath("Voice/work"), clock);
        host.setCheck([&store](const QString& dir) { return store.health(dir); });
        QString failure;
        // The same host takes both folders in turn, so the second decode also shows that it moves
        // on from the stock model to the version.
        const QString heardByStock = pemzo::test::decodeWith(host, {store.stockDir(), {}, false}, speech.samples, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QString heardByVersion = pemzo::test::decodeWith(host, {folder, {}, true}, speech.samples, &failure);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(!heardByStock.isEmpty());
        QVERIFY(!heardByVersion.isEmpty());
        // Equal texts would mean that the stock joiner was used for both, or that the trained one
        // makes no difference to this speech.
        QVERIFY2(heardByVersion != heardByStock, qPrintable(heardByVersion));
    }
};

QTEST_GUILESS_MAIN(TestTrainedVersionEndToEnd)
#include "TestTrainedVersionEndToEnd.moc"
