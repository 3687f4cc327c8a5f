#include "PemzoVoice/Models/VoiceModelStore.h"

#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/Cloud/CloudConfig.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Models/Downloader.h"

#include "Support/FakeClock.h"
#include "Support/GeneratedStock.h"
#include "Support/ModelFileServer.h"
#include "Support/ModelFiles.h"
#include "Support/RunTask.h"
#include "Support/VoiceAssets.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace pemzo;
using pemzo::test::FakeClock;
using pemzo::test::fileBytes;
using pemzo::test::ModelFileServer;
using pemzo::test::runTask;
using pemzo::test::writeFile;
using Part = VoiceModelStore::Part;
using Health = VoiceModelStore::Health;
using ModelError = VoiceModelStore::ModelError;
namespace VoiceAssets = pemzo::test::VoiceAssets;

Q_DECLARE_METATYPE(Health)

namespace {

const QString encoder = QStringLiteral("encoder.int8.onnx");
const QString decoder = QStringLiteral("decoder.int8.onnx");
const QString joiner = QStringLiteral("joiner.int8.onnx");
const QString tokens = QStringLiteral("tokens.txt");

// A file of the same size whose first byte differs.
void flipFirstByte(const QString& path)
{
    QByteArray bytes = fileBytes(path);
    bytes[0] = char(bytes[0] ^ 0x5a);
    writeFile(path, bytes);
}

bool setModified(const QString& path, qint64 seconds, long nanoseconds)
{
    const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

struct timespec modified(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mtim;
}

QString modelError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ModelError& model) {
        return model.description();
    } catch (const std::exception& other) {
        return QStringLiteral("not a model error: ") + QString::fromUtf8(other.what());
    }
}

// The files in the folder, hidden ones too.
QStringList entries(const QString& folder)
{
    return pemzo::test::folderEntries(folder, QDir::Files);
}

} // namespace

class TestVoiceModelStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_model;
    QList<Part> m_parts;
    std::unique_ptr<ModelFileServer> m_server;
    FakeClock m_clock;
    int m_roots = 0;

    QString freshRoot() { return m_dir.filePath(QStringLiteral("voice-%1").arg(++m_roots)); }

    // A root whose stock folder holds the named model files, copied.
    QString rootWith(const QStringList& names)
    {
        const QString root = freshRoot();
        QDir().mkpath(root + "/stock");
        for (const QString& name : names)
            QFile::copy(m_model + u'/' + name, root + "/stock/" + name);
        return root;
    }

    std::exception_ptr ensure(VoiceModelStore& store, std::optional<QString> seed, Downloader* downloader,
                              QList<qint64>* progress = nullptr)
    {
        try {
            runTask(store.ensureStock(seed, downloader, [progress, total = store.stockBytes()](qint64 done, qint64 all) {
                if (progress && all == total)
                    progress->append(done);
            }));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const ModelFileServer::Request& request : m_server->requests())
            paths.append(request.path);
        return paths;
    }

    bool stockMatchesModel(const VoiceModelStore& store) const
    {
        for (const QString& name : VoiceModelStore::needed) {
            if (fileBytes(store.stockDir() + u'/' + name) != fileBytes(m_model + u'/' + name))
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_model = VoiceAssets::modelFolder();
        QVERIFY2(QFile::exists(m_model + "/tokens.txt"), "the voice model fixture didn't run");
        m_server = std::make_unique<ModelFileServer>(m_model);
        QVERIFY(m_server->start());
        m_parts = pemzo::test::generatedStockParts(m_server->url().toString());
        QCOMPARE(m_parts.size(), 4);
    }

    void init()
    {
        m_server->clearScript();
        m_server->clearRequests();
        Edition::setCurrentForTesting(Edition::personal());
    }

    void cleanup()
    {
        Edition::setCurrentForTesting(std::nullopt);
        BundleInfo::setMainForTesting(std::nullopt);
        qunsetenv("PEMZO_MODELS");
    }

    void personalParts()
    {
        const QList<Part> expected{
            {encoder, 652184296, "a32b12d17bbbc309d0686fbbcc2987b5e9b8333a7da83fa6b089f0a2acd651ab", std::nullopt},
            {decoder, 7257753, "b6bb64963457237b900e496ee9994b59294526439fbcc1fecf705b31a15c6b4e", std::nullopt},
            {joiner, 1739080, "7946164367946e7f9f29a122407c3252b680dbae9a51343eb2488d057c3c43d2", std::nullopt},
            {tokens, 9384, "ec182b70dd42113aff6c5372c75cac58c952443eb22322f57bbd7f53977d497d", std::nullopt},
        };
        QCOMPARE(ParakeetV2::parts(), expected);
        QCOMPARE(SpeechBase::parts(Edition::personal()), expected);
        qint64 total = 0;
        for (const Part& part : ParakeetV2::parts())
            total += part.size;
        QCOMPARE(total, 661'190'513);
        QCOMPARE(ParakeetV2::totalBytes, 661'190'513);
        QCOMPARE(VoiceModelStore(freshRoot(), ParakeetV2::parts()).stockBytes(), 661'190'513);
        QCOMPARE(ParakeetV2::parts().first().url(),
                 QUrl("https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8/resolve/"
                      "1ab9323565ddb038682214b292f588070a538ce2/encoder.int8.onnx"));
        // The public edition takes the published model from its own server.
        Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        qputenv("PEMZO_MODELS", "https://models.example.org/v1");
        QCOMPARE(ParakeetV2::parts().last().url(),
                 QUrl("https://models.example.org/v1/parakeet-tdt-0.6b-v2-int8/tokens.txt"));
    }

    void publicParts_data()
    {
        QTest::addColumn<QString>("models");
        QTest::addColumn<QJsonObject>("bundle");
        QTest::addColumn<QString>("encoderUrl");
        QTest::addColumn<QString>("encoderDigest");
        QTest::addColumn<QString>("joinerDigest");

        const QString digestA = QString(64, u'a');
        const QString digestB = QStringLiteral("0123456789abcdef").repeated(4);
        QTest::newRow("digests from the bundle")
            << "https://models.example.org" << QJsonObject{{"PemzoSpeechEncoderSHA256", digestA}, {"PemzoSpeechJoinerSHA256", digestB}}
            << "https://models.example.org/pemzo-speech-0.6b-int8-v1/encoder.int8.onnx" << digestA << digestB;
        QTest::newRow("a base ending in a slash doubles it")
            << "https://models.example.org/" << QJsonObject{{"PemzoSpeechEncoderSHA256", digestA}}
            << "https://models.example.org//pemzo-speech-0.6b-int8-v1/encoder.int8.onnx" << digestA << "";
        QTest::newRow("upper-case hex is taken in lower case")
            << "https://m.example" << QJsonObject{{"PemzoSpeechEncoderSHA256", digestB.toUpper()}}
            << "https://m.example/pemzo-speech-0.6b-int8-v1/encoder.int8.onnx" << digestB << "";
        QTest::newRow("no digest of 64 hex characters")
            << "https://m.example"
            << QJsonObject{{"PemzoSpeechEncoderSHA256", digestA.left(63)}, {"PemzoSpeechJoinerSHA256", "$(JOINER_SHA)"}}
            << "https://m.example/pemzo-speech-0.6b-int8-v1/encoder.int8.onnx" << "" << "";
    }

    void publicParts()
    {
        QFETCH(QString, models);
        QFETCH(QJsonObject, bundle);
        QFETCH(QString, encoderUrl);
        QFETCH(QString, encoderDigest);
        QFETCH(QString, joinerDigest);

        CloudConfig config;
        config.models = QUrl(models);
        const QList<Part> parts = PemzoSpeech::parts(config, BundleInfo(bundle));
        QCOMPARE(parts.size(), 4);
        QCOMPARE(parts[0].url().toString(QUrl::FullyEncoded), encoderUrl);
        QCOMPARE(parts[0].sha256, encoderDigest);
        QCOMPARE(parts[2].sha256, joinerDigest);
        // The sizes and the other two digests are the published model's.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(parts[i].name, ParakeetV2::parts()[i].name);
            QCOMPARE(parts[i].size, ParakeetV2::parts()[i].size);
        }
        QCOMPARE(parts[1].sha256, ParakeetV2::parts()[1].sha256);
        QCOMPARE(parts[3].sha256, ParakeetV2::parts()[3].sha256);
    }

    // Which stock model a build takes: the fine-tuned one only in the public
    // edition with a bundle that names its digests; every other build the
    // published export, from the model hub's pinned folder.
    void stockModelOfEachBuild_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<QJsonObject>("bundle");
        QTest::addColumn<bool>("fineTuned");
        QTest::addColumn<QString>("encoderUrl");
        const QString digestA = QString(64, u'a');
        const QString digestB = QString(64, u'b');
        const QString hub = QStringLiteral("https://huggingface.co/csukuangfj/sherpa-onnx-nemo-parakeet-tdt-0.6b-v2-int8/"
                                           "resolve/1ab9323565ddb038682214b292f588070a538ce2/encoder.int8.onnx");
        const QJsonObject both{{"PemzoSpeechEncoderSHA256", digestA}, {"PemzoSpeechJoinerSHA256", digestB}};
        QTest::newRow("public, no digests") << true << QJsonObject{{"PemzoEdition", "public"}} << false << hub;
        QTest::newRow("public, both digests")
            << true << both << true << "https://models.example.org/pemzo-speech-0.6b-int8-v1/encoder.int8.onnx";
        // A key the build does carry keeps the fine-tuned model, which then can't be fetched.
        QTest::newRow("public, one digest")
            << true << QJsonObject{{"PemzoSpeechJoinerSHA256", digestB}} << true
            << "https://models.example.org/pemzo-speech-0.6b-int8-v1/encoder.int8.onnx";
        QTest::newRow("personal, whatever the bundle") << false << both << false << hub;
    }

    void stockModelOfEachBuild()
    {
        QFETCH(bool, publicEdition);
        QFETCH(QJsonObject, bundle);
        QFETCH(bool, fineTuned);
        QFETCH(QString, encoderUrl);
        qputenv("PEMZO_MODELS", "https://models.example.org");
        const Edition edition = publicEdition ? Edition::publicEdition(Edition::publicBundleID) : Edition::personal();
        Edition::setCurrentForTesting(edition);
        BundleInfo::setMainForTesting(BundleInfo(bundle));
        const BundleInfo info(bundle);
        QCOMPARE(SpeechBase::fineTuned(edition, info), fineTuned);

        const QList<Part> parts = SpeechBase::parts(edition, info);
        QCOMPARE(parts.first().url().toString(), encoderUrl);
        if (fineTuned) {
            QCOMPARE(parts, PemzoSpeech::parts(CloudConfig::current(), info));
            QCOMPARE(SpeechBase::id(edition), QStringLiteral("pemzo-speech-0.6b-int8-v1"));
            QCOMPARE(SpeechBase::label(edition), QStringLiteral("Pemzo Speech"));
            QVERIFY(SpeechBase::credit(edition).startsWith("Pemzo Speech is NVIDIA Parakeet TDT 0.6B v2 (CC-BY-4.0)"));
            QVERIFY(SpeechBase::credit(edition).endsWith("Kitten TTS voices (Apache-2.0);"));
            QCOMPARE(SpeechBase::hotwordScale(edition), 0.5f);
        } else {
            // The published parts exactly, wherever they come from.
            for (qsizetype i = 0; i < parts.size(); ++i) {
                QCOMPARE(parts[i].name, ParakeetV2::parts()[i].name);
                QCOMPARE(parts[i].size, ParakeetV2::parts()[i].size);
                QCOMPARE(parts[i].sha256, ParakeetV2::parts()[i].sha256);
                QCOMPARE(parts[i].url(), QUrl(ParakeetV2::hubBase() + parts[i].name));
            }
            QCOMPARE(SpeechBase::id(edition), QStringLiteral("parakeet-tdt-0.6b-v2-int8"));
            QCOMPARE(SpeechBase::label(edition), QStringLiteral("Original model"));
            QCOMPARE(SpeechBase::credit(edition), QStringLiteral("NVIDIA Parakeet TDT 0.6B v2 is licensed CC-BY-4.0;"));
            QCOMPARE(SpeechBase::hotwordScale(edition), 1.0f);
        }
        BundleInfo::setMainForTesting(std::nullopt);
    }

    void sha256_data()
    {
        QTest::addColumn<QByteArray>("content");
        // FIPS 180-2's examples for the empty message and "abc".
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("abc") << QByteArray("abc");
        QByteArray pieces(9 * 1024 * 1024 + 3, '\0');
        for (qsizetype i = 0; i < pieces.size(); ++i)
            pieces[i] = char((i * 7919) >> 3);
        QTest::newRow("three pieces, the last short") << pieces;
    }

    void sha256()
    {
        QFETCH(QByteArray, content);
        const QString path = m_dir.filePath(QStringLiteral("hash-%1").arg(QTest::currentDataTag()));
        writeFile(path, content);
        const QString expected = pemzo::test::sha256Hex(content);
        QCOMPARE(VoiceModelStore::sha256(path), expected);
        if (content.isEmpty())
            QCOMPARE(expected, QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        if (content == "abc")
            QCOMPARE(expected, QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    void sha256Errors()
    {
        QVERIFY_THROWS_EXCEPTION(FileError, VoiceModelStore::sha256(m_dir.filePath("no-such-file")));
        QVERIFY_THROWS_EXCEPTION(FileError, VoiceModelStore::sha256(m_dir.path()));
    }

    void stampFormat_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<int>("nanoseconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nanoseconds, shortest form") << qint64(1750000000) << 123456789 << "a.bin:5:1750000000.1234567";
        QTest::newRow("a whole second ends in .0") << qint64(1750000000) << 0 << "a.bin:5:1750000000.0";
        QTest::newRow("half a second") << qint64(1700000000) << 500000000 << "a.bin:5:1700000000.5";
    }

    void stampFormat()
    {
        QFETCH(qint64, seconds);
        QFETCH(int, nanoseconds);
        QFETCH(QString, expected);
        const QString folder = m_dir.filePath(QStringLiteral("stamp-%1").arg(QTest::currentDataTag()));
        writeFile(folder + "/a.bin", "12345");
        QVERIFY(setModified(folder + "/a.bin", seconds, nanoseconds));
        QCOMPARE(VoiceModelStore::stamp(folder, {"a.bin"}), expected);
        QCOMPARE(VoiceModelStore::stamp(folder, {"a.bin", tokens}), expected + " tokens.txt:-1:0.0");
    }

    // All four files of the right sizes but no stamp: not ready until the
    // health check has hashed them, and from then on ready without hashing.
    void healthWritesTheStamp()
    {
        VoiceModelStore store(rootWith(VoiceModelStore::needed), m_parts);
        QVERIFY(!store.stockReady());
        QCOMPARE(store.health(store.stockDir()), Health::ok());
        QVERIFY(QFile::exists(store.stockDir() + "/.verified"));
        QVERIFY(store.stockReady());

        // Same size and time, other bytes: the stamp spares the hashing.
        const QString path = store.stockDir() + u'/' + decoder;
        const struct timespec before = modified(path);
        flipFirstByte(path);
        QVERIFY(setModified(path, before.tv_sec, before.tv_nsec));
        QVERIFY(store.stockReady());
        QCOMPARE(store.health(store.stockDir()), Health::ok());
    }

    void touchMakesTheStampStale()
    {
        VoiceModelStore store(rootWith(VoiceModelStore::needed), m_parts);
        QVERIFY(!ensure(store, std::nullopt, nullptr));
        QVERIFY(store.stockReady());
        const QByteArray stamp = fileBytes(store.stockDir() + "/.verified");

        QVERIFY(setModified(store.stockDir() + u'/' + joiner, 1700000000, 0));
        QVERIFY(!store.stockReady());
        Downloader downloader(m_clock);
        QList<qint64> progress;
        QVERIFY(!ensure(store, std::nullopt, &downloader, &progress));
        QVERIFY(progress.isEmpty());
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(store.stockReady());
        QVERIFY(fileBytes(store.stockDir() + "/.verified") != stamp);

        // With nothing to do there is no progress either.
        QVERIFY(!ensure(store, std::nullopt, &downloader, &progress));
        QVERIFY(progress.isEmpty());
    }

    void stampMustMatchExactly_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("ready");
        QTest::newRow("as written") << "" << true;
        QTest::newRow("entries in another order") << "reverse" << false;
        QTest::newRow("a trailing space") << " " << false;
        QTest::newRow("a line end") << "\n" << false;
    }

    void stampMustMatchExactly()
    {
        QFETCH(QString, change);
        QFETCH(bool, ready);
        VoiceModelStore store(rootWith(VoiceModelStore::needed), m_parts);
        QCOMPARE(store.health(store.stockDir()), Health::ok());
        QString stamp = QString::fromUtf8(fileBytes(store.stockDir() + "/.verified"));
        if (change == QLatin1String("reverse")) {
            QStringList parts = stamp.split(u' ');
            std::reverse(parts.begin(), parts.end());
            stamp = parts.join(u' ');
        } else {
            stamp += change;
        }
        writeFile(store.stockDir() + "/.verified", stamp.toUtf8());
        QCOMPARE(store.stockReady(), ready);
    }

    void wrongDigestIsReplaced()
    {
        VoiceModelStore store(rootWith(VoiceModelStore::needed), m_parts);
        QVERIFY(!ensure(store, std::nullopt, nullptr));
        flipFirstByte(store.stockDir() + u'/' + joiner);

        Downloader downloader(m_clock);
        QVERIFY(!ensure(store, std::nullopt, &downloader));
        QCOMPARE(requestedPaths(), QStringList{"/joiner.int8.onnx"});
        QVERIFY(stockMatchesModel(store));
        QVERIFY(store.stockReady());
    }

    void wrongDigestWithoutAnyWayIn()
    {
        VoiceModelStore store(rootWith(VoiceModelStore::needed), m_parts);
        flipFirstByte(store.stockDir() + u'/' + decoder);
        const std::exception_ptr error = ensure(store, std::nullopt, nullptr);
        QVERIFY(error);
        QCOMPARE(modelError(error), QStringLiteral("The original model isn't on this computer yet."));
        try {
            std::rethrow_exception(error);
        } catch (const ModelError& model) {
            QCOMPARE(model, ModelError(ModelError::missingOriginal, decoder));
        }
        QVERIFY(!QFile::exists(store.stockDir() + u'/' + decoder));
        QVERIFY(!QFile::exists(store.stockDir() + "/.verified"));
    }

    void badDownloadIsRemoved()
    {
        const QString served = m_dir.filePath("corrupt");
        for (const QString& name : VoiceModelStore::needed)
            writeFile(served + u'/' + name, fileBytes(m_model + u'/' + name));
        flipFirstByte(served + u'/' + encoder);
        ModelFileServer corrupt(served);
        QVERIFY(corrupt.start());
        QList<Part> parts = m_parts;
        for (Part& part : parts)
            part.base = corrupt.url().toString();

        VoiceModelStore store(freshRoot(), parts);
        Downloader downloader(m_clock);
        const std::exception_ptr error = ensure(store, std::nullopt, &downloader);
        QCOMPARE(modelError(error),
                 QStringLiteral("encoder.int8.onnx didn't download correctly; it's fetched again next time."));
        QCOMPARE(entries(store.stockDir()), QStringList());
        QCOMPARE(corrupt.requests().size(), 1);
    }

    void partialSeed()
    {
        const QString seed = m_dir.filePath("seed");
        for (const QString& name : {decoder, tokens})
            writeFile(seed + u'/' + name, fileBytes(m_model + u'/' + name));
        writeFile(seed + u'/' + joiner, fileBytes(m_model + u'/' + joiner));
        flipFirstByte(seed + u'/' + joiner);

        VoiceModelStore store(freshRoot(), m_parts);
        Downloader downloader(m_clock);
        QList<qint64> progress;
        QVERIFY(!ensure(store, seed, &downloader, &progress));
        QCOMPARE(requestedPaths(), (QStringList{"/encoder.int8.onnx", "/joiner.int8.onnx"}));
        QVERIFY(stockMatchesModel(store));
        QVERIFY(store.stockReady());

        const qint64 afterDecoder = m_parts[0].size + m_parts[1].size;
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
        QVERIFY(progress.contains(afterDecoder));
        QCOMPARE(progress.last(), store.stockBytes());
        // The seed's copies were not linked or moved.
        QVERIFY(QFile::exists(seed + u'/' + decoder));
        QCOMPARE(QFileInfo(store.stockDir() + u'/' + decoder).isSymLink(), false);
    }

    // A part without a digest to verify it by is neither fetched nor stamped.
    void partWithoutDigest()
    {
        QList<Part> parts = m_parts;
        parts[2].sha256.clear();
        VoiceModelStore store(rootWith(VoiceModelStore::needed), parts);
        VoiceModelStore::writeStamp(store.stockDir(), VoiceModelStore::needed);
        QVERIFY(!store.stockReady());

        Downloader downloader(m_clock);
        const std::exception_ptr error = ensure(store, std::nullopt, &downloader);
        try {
            std::rethrow_exception(error);
        } catch (const ModelError& model) {
            QCOMPARE(model, ModelError(ModelError::unverifiable, joiner));
        } catch (...) {
            QFAIL("not a model error");
        }
        QVERIFY(m_server->requests().isEmpty());
        // Into an empty folder nothing is begun either: not even the parts before it.
        VoiceModelStore empty(freshRoot(), parts);
        QVERIFY(ensure(empty, std::nullopt, &downloader));
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(!QFileInfo::exists(empty.stockDir()));
        QFile::remove(store.stockDir() + "/.verified");
        QCOMPARE(store.health(store.stockDir()), Health::damaged({joiner}));
        QVERIFY(!QFile::exists(store.stockDir() + "/.verified"));
    }

    // The download goes on in a child that is killed in the middle; the next
    // run resumes from the ".part" file it left.
    void killedDownloadResumes()
    {
        const QString root = freshRoot();
        const qint64 sent = std::min<qint64>(40'000, m_parts[0].size / 2);
        m_server->enqueue({ModelFileServer::Fault::stallAfter, sent});
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PEMZO_STORE_CHILD_ROOT", root);
        environment.insert("PEMZO_STORE_CHILD_BASE", m_server->url().toString());
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"downloadChild"});
        QVERIFY(child.waitForStarted());
        const QString partial = root + "/stock/encoder.int8.onnx.part";
        QTRY_COMPARE_WITH_TIMEOUT(QFileInfo(partial).size(), sent, 30000);
        child.kill();
        QVERIFY(child.waitForFinished());

        m_server->clearRequests();
        VoiceModelStore store(root, m_parts);
        Downloader downloader(m_clock);
        QVERIFY(!ensure(store, std::nullopt, &downloader));
        const QList<ModelFileServer::Request> requests = m_server->requests();
        QCOMPARE(requests.size(), 4);
        QCOMPARE(requests[0].path, QStringLiteral("/encoder.int8.onnx"));
        QCOMPARE(requests[0].range, QByteArray("bytes=" + QByteArray::number(sent) + '-'));
        QVERIFY(stockMatchesModel(store));
        QVERIFY(!QFile::exists(partial));
    }

    void downloadChild()
    {
        const QString root = qEnvironmentVariable("PEMZO_STORE_CHILD_ROOT");
        if (root.isEmpty())
            QSKIP("runs only as the child of killedDownloadResumes");
        QList<Part> parts = m_parts;
        for (Part& part : parts)
            part.base = qEnvironmentVariable("PEMZO_STORE_CHILD_BASE");
        VoiceModelStore store(root, parts);
        Downloader downloader(m_clock);
        ensure(store, std::nullopt, &downloader);
    }

    void outsideFolder_data()
    {
        QTest::addColumn<QStringList>("model");   // copied from the generated model
        QTest::addColumn<QStringList>("text");    // written as text
        QTest::addColumn<Health>("expected");
        QTest::newRow("a whole model") << VoiceModelStore::needed << QStringList{} << Health::ok();
        QTest::newRow("a text file named as the encoder")
            << QStringList{decoder, joiner, tokens} << QStringList{encoder} << Health::damaged({encoder});
        QTest::newRow("a missing tokens file comes after the model files")
            << QStringList{decoder, encoder} << QStringList{joiner} << Health::damaged({joiner, tokens});
        QTest::newRow("an empty folder") << QStringList{} << QStringList{} << Health::damaged(VoiceModelStore::needed);
    }

    void outsideFolder()
    {
        QFETCH(QStringList, model);
        QFETCH(QStringList, text);
        QFETCH(Health, expected);
        const QString folder = m_dir.filePath(QStringLiteral("outside-%1").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        QDir().mkpath(folder);
        for (const QString& name : model)
            QVERIFY(QFile::copy(m_model + u'/' + name, folder + u'/' + name));
        for (const QString& name : text)
            writeFile(folder + u'/' + name, "not a model, only some text\n");
        VoiceModelStore store(freshRoot(), m_parts);
        QCOMPARE(store.health(folder), expected);
        QCOMPARE(entries(folder).contains(".verified"), false);
    }

    void looksLikeONNX_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("expected");
        QTest::newRow("a protobuf's first tag, 16 bytes") << QByteArray("\x08").append(15, '\x01') << true;
        QTest::newRow("15 bytes") << QByteArray("\x08").append(14, '\x01') << false;
        QTest::newRow("another first byte") << QByteArray(16, '\x0a') << false;
    }

    void looksLikeONNX()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, expected);
        const QString path = m_dir.filePath(QStringLiteral("head-%1").arg(QTest::currentDataTag()).replace(u' ', u'-'));
        writeFile(path, head);
        QCOMPARE(VoiceModelStore::looksLikeONNX(path), expected);
        QVERIFY(!VoiceModelStore::looksLikeONNX(m_dir.filePath("no-such-file")));
    }

    void discard_data()
    {
        QTest::addColumn<QString>("folder"); // under the root
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("stockLeft");
        QTest::addColumn<bool>("versionLeft");
        QTest::addColumn<bool>("otherLeft");

        const QStringList all{".verified", decoder, encoder, joiner, tokens};
        QTest::newRow("stock, no names: only the stamp")
            << "stock" << QStringList{} << QStringList{decoder, encoder, joiner, tokens} << true << true;
        QTest::newRow("stock, two names")
            << "stock" << QStringList{encoder, tokens} << QStringList{decoder, joiner} << true << true;
        QTest::newRow("stock, by a path with dots")
            << "versions/../stock/." << QStringList{joiner} << QStringList{decoder, encoder, tokens} << true << true;
        QTest::newRow("a version: the whole folder, whatever the list")
            << "versions/k1" << QStringList{tokens} << all << false << true;
        QTest::newRow("any other folder is left") << "other" << VoiceModelStore::needed << all << true << true;
    }

    void discard()
    {
        QFETCH(QString, folder);
        QFETCH(QStringList, files);
        QFETCH(QStringList, stockLeft);
        QFETCH(bool, versionLeft);
        QFETCH(bool, otherLeft);
        const QString root = rootWith(VoiceModelStore::needed);
        VoiceModelStore store(root, m_parts);
        QCOMPARE(store.health(store.stockDir()), Health::ok());
        for (const QString& name : VoiceModelStore::needed) {
            writeFile(store.versionDir("k1") + u'/' + name, "x");
            writeFile(root + "/other/" + name, "x");
        }
        store.discard(root + u'/' + folder, files);
        QCOMPARE(entries(store.stockDir()), stockLeft);
        QCOMPARE(QFileInfo::exists(store.versionDir("k1")), versionLeft);
        QCOMPARE(entries(root + "/other").size() == 4, otherLeft);
    }

    void rootIsPrivate()
    {
        const QString root = freshRoot() + "/nested/Voice";
        VoiceModelStore store(root, m_parts);
        QCOMPARE(QFileInfo(root).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
        QCOMPARE(store.stockDir(), root + "/stock");
        QCOMPARE(store.versionDir("abc"), root + "/versions/abc");
        QVERIFY(VoiceModelStore::defaultRoot().endsWith("/Voice"));
    }
};

QTEST_GUILESS_MAIN(TestVoiceModelStore)
#include "TestVoiceModelStore.moc"
