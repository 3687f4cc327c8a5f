#include "PemzoVoice/Models/ModelLoadGuard.h"

#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Engine/VoiceEngineHost.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "Support/ModelFiles.h"
#include "Support/VoiceAssets.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace pemzo;
using namespace pemzo::test;

namespace {

const QString encoder = QStringLiteral("encoder.int8.onnx");
const QString decoder = QStringLiteral("decoder.int8.onnx");
const QString joiner = QStringLiteral("joiner.int8.onnx");
const QString tokens = QStringLiteral("tokens.txt");

QString tinyFile(const QString& name)
{
    return VoiceAssets::modelFolder() + u'/' + name;
}

// The tiny model in the folder, with one of its faults: files that still
// match the digests a store is given for them, but aren't a model the
// library can load.
void placeModel(const QString& folder, const QString& fault)
{
    for (const QString& name : VoiceModelStore::needed)
        writeFile(folder + u'/' + name, fileBytes(tinyFile(name)));
    const auto put = [&](const QString& name, const QByteArray& bytes) { writeFile(folder + u'/' + name, bytes); };
    const QByteArray lines = fileBytes(tinyFile(tokens));
    if (fault == QLatin1String("encoder swapped for the decoder"))
        put(encoder, fileBytes(tinyFile(decoder)));
    else if (fault == QLatin1String("empty tokens"))
        put(tokens, {});
    else if (fault == QLatin1String("tokens without the blank"))
        put(tokens, lines.left(lines.indexOf("<blk>")));
    else if (fault == QLatin1String("one token too many"))
        put(tokens, lines + "zz 999\n");
    else if (fault == QLatin1String("the blank first"))
        put(tokens, "<blk> 0\n" + lines.left(lines.indexOf("<blk>")).replace("<unk> 0", "<unk> 120"));
    else if (fault == QLatin1String("truncated joiner"))
        put(joiner, fileBytes(tinyFile(joiner)).chopped(1000));
    else if (fault == QLatin1String("decoder of random bytes"))
        put(decoder, randomBytes(5000, 99));
    else if (fault == QLatin1String("joiner swapped for the decoder"))
        put(joiner, fileBytes(tinyFile(decoder)));
    else if (fault == QLatin1String("decoder whose graph doesn't read"))
        // ir_version 7, then a graph field of garbage: sound at the top, refused inside.
        put(decoder, QByteArray::fromHex("08073a08") + QByteArray(8, '\xff'));
}

// A store whose stock parts are the folder's files as they are now: every
// digest matches.
QList<VoiceModelStore::Part> partsOf(const QString& folder)
{
    QList<VoiceModelStore::Part> parts;
    for (const QString& name : VoiceModelStore::needed) {
        const QByteArray bytes = fileBytes(folder + u'/' + name);
        parts.append({name, bytes.size(), sha256Hex(bytes), QStringLiteral("http://127.0.0.1:9/")});
    }
    return parts;
}

// In the child: the dictation side at a start with the engine kept ready, as
// far as loading goes: the store's check, then a warm load of the stock model
// with the real library. Says how the load ended.
int runChild(const QString& root)
{
    const QString stock = root + QStringLiteral("/stock");
    VoiceModelStore store(root, partsOf(stock));
    (void)Sherpa::shared({VoiceAssets::sherpaFolder()});
    VoiceEngineHost host(root + QStringLiteral("/work"));
    host.setKeepWarm(true);
    host.setCheck([&store](const QString& dir) { return store.loadHealth(dir); });
    QSemaphore done;
    QByteArray said;
    host.load({store.stockDir(), {}, false}, [&](VoiceEngineHost::Engine engine, std::exception_ptr error) {
        if (engine) {
            said = "loaded";
        } else {
            try {
                std::rethrow_exception(error);
            } catch (const VoiceEngineHost::Damaged& damaged) {
                said = "damaged " + damaged.files.join(u',').toUtf8();
            } catch (...) {
                said = "failed";
            }
        }
        done.release();
    });
    done.acquire();
    std::printf("%s\n", said.constData());
    return 0;
}

struct Run {
    int status = -1;
    QByteArray said;
};

Run runInChild(const QString& root)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), root});
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished();
    }
    const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1, lines.last()};
}

} // namespace

class TestModelLoadGuard : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_folders = 0;

    QString freshFolder() { return m_dir.filePath(QStringLiteral("model-%1").arg(++m_folders)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QString failure;
        if (!VoiceAssets::ensureModel(QStringLiteral("tiny"), &failure))
            QSKIP(qPrintable(QStringLiteral("no tiny model: ") + failure));
    }

    void whatTheLibraryWouldEndTheProcessOn_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("damaged");
        QTest::newRow("as made") << QString() << QStringList{};
        QTest::newRow("encoder swapped for the decoder") << "encoder swapped for the decoder" << QStringList{encoder};
        QTest::newRow("empty tokens") << "empty tokens" << QStringList{tokens};
        QTest::newRow("tokens without the blank") << "tokens without the blank" << QStringList{tokens};
        QTest::newRow("one token too many") << "one token too many" << QStringList{tokens};
        QTest::newRow("the blank first") << "the blank first" << QStringList{tokens};
        QTest::newRow("truncated joiner") << "truncated joiner" << QStringList{joiner};
        QTest::newRow("decoder of random bytes") << "decoder of random bytes" << QStringList{decoder};
    }

    void whatTheLibraryWouldEndTheProcessOn()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, damaged);
        const QString root = freshFolder();
        const QString stock = root + QStringLiteral("/stock");
        placeModel(stock, fault);
        QCOMPARE(ModelLoadGuard::unloadable(stock), damaged);
        // The store reports it, though every digest matches.
        const VoiceModelStore store(root, partsOf(stock));
        QCOMPARE(store.loadHealth(store.stockDir()),
                 damaged.isEmpty() ? VoiceModelStore::Health::ok() : VoiceModelStore::Health::damaged(damaged));
    }

    // Another program sharing the folder (a second copy, a check) loading it
    // now is no ended run; once that program is gone, its marker is one.
    void anotherProgramsLoadIsNoEndedRun()
    {
        const QString folder = freshFolder();
        placeModel(folder, QString());
        const QString marker = folder + u'/' + ModelLoadGuard::loadingFile;
        QProcess other;
        other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        QVERIFY(other.waitForStarted());
        const QByteArray stamp = VoiceModelStore::stamp(folder, VoiceModelStore::needed).toUtf8();
        writeFile(marker, stamp + '\n' + QByteArray::number(other.processId()));
        QCOMPARE(ModelLoadGuard::unloadable(folder), QStringList{});
        QVERIFY(QFileInfo::exists(marker));
        other.kill();
        QVERIFY(other.waitForFinished());
        QCOMPARE(ModelLoadGuard::unloadable(folder), VoiceModelStore::needed);
    }

    // A run that ended inside a load leaves its marker: the folder is damaged
    // from then on, all of it, until its files are replaced.
    void aLoadThatEndedTheRunIsNotMadeAgain()
    {
        const QString folder = freshFolder();
        placeModel(folder, QString());
        {
            const ModelLoadGuard::Loading loading(folder);
            QVERIFY(QFileInfo::exists(folder + u'/' + ModelLoadGuard::loadingFile));
            // Ours, under way: no sign of an ended run.
            QCOMPARE(ModelLoadGuard::unloadable(folder), QStringList{});
        }
        QVERIFY(!QFileInfo::exists(folder + u'/' + ModelLoadGuard::loadingFile));

        // As a killed run leaves it.
        writeFile(folder + u'/' + ModelLoadGuard::loadingFile,
                  VoiceModelStore::stamp(folder, VoiceModelStore::needed).toUtf8());
        QCOMPARE(ModelLoadGuard::unloadable(folder), VoiceModelStore::needed);
        QCOMPARE(ModelLoadGuard::unloadable(folder), VoiceModelStore::needed);
        QVERIFY(!QFileInfo::exists(folder + u'/' + ModelLoadGuard::loadingFile));

        // A repair brings other files: they may be loaded.
        QTest::qWait(20);
        writeFile(folder + u'/' + joiner, fileBytes(tinyFile(joiner)));
        QCOMPARE(ModelLoadGuard::unloadable(folder), QStringList{});
        QVERIFY(!QFileInfo::exists(folder + u'/' + ModelLoadGuard::endedRunFile));
    }

    // A start with the engine kept ready, three times over each folder, with
    // the real library: the program stays up and the folder is damaged. The
    // joiner the check can't see through ends the first run; its marker keeps
    // the others up. Put right, the folder loads.
    void keptReadyStartsStayUp_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("damaged");
        QTest::addColumn<bool>("firstEnds");
        QTest::newRow("encoder swapped for the decoder") << "encoder swapped for the decoder" << QStringList{encoder}
                                                         << false;
        QTest::newRow("empty tokens") << "empty tokens" << QStringList{tokens} << false;
        QTest::newRow("truncated joiner, its digest rewritten") << "truncated joiner" << QStringList{joiner} << false;
        QTest::newRow("joiner swapped for the decoder") << "joiner swapped for the decoder"
                                                        << VoiceModelStore::needed << true;
    }

    void keptReadyStartsStayUp()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, damaged);
        QFETCH(bool, firstEnds);
        const QString root = freshFolder();
        placeModel(root + QStringLiteral("/stock"), fault);
        const QByteArray expected = "damaged " + damaged.join(u',').toUtf8();
        for (int start = 0; start < 3; ++start) {
            const Run run = runInChild(root);
            if (firstEnds && start == 0) {
                QVERIFY2(run.status != 0, run.said.constData());
                continue;
            }
            QCOMPARE(run.status, 0);
            QCOMPARE(run.said, expected);
        }
        // Repaired, as a download would: the right files, which the parts then name.
        QTest::qWait(20);
        placeModel(root + QStringLiteral("/stock"), QString());
        const Run repaired = runInChild(root);
        QCOMPARE(repaired.status, 0);
        QCOMPARE(repaired.said, QByteArray("loaded"));
    }

    // A load the library refuses takes the verified stamp with it: the next
    // check hashes the files again.
    void aRefusedLoadDropsTheStamp()
    {
        const QString root = freshFolder();
        const QString stock = root + QStringLiteral("/stock");
        placeModel(stock, QStringLiteral("decoder whose graph doesn't read"));
        const VoiceModelStore store(root, partsOf(stock));
        QCOMPARE(store.loadHealth(store.stockDir()), VoiceModelStore::Health::ok());
        QVERIFY(store.stockReady());

        (void)Sherpa::shared({VoiceAssets::sherpaFolder()});
        VoiceEngineHost host(root + QStringLiteral("/work"));
        QSemaphore done;
        std::exception_ptr failure;
        host.load({store.stockDir(), {}, false}, [&](VoiceEngineHost::Engine engine, std::exception_ptr error) {
            failure = engine ? nullptr : error;
            done.release();
        });
        done.acquire();
        QVERIFY(failure);
        QCOMPARE(VoiceEngineHost::describe(failure), QStringLiteral("The voice model couldn't be loaded."));
        QVERIFY(!store.stockReady());
        QVERIFY(!QFileInfo::exists(stock + u'/' + VoiceModelStore::stampFile));
        QVERIFY(!QFileInfo::exists(stock + u'/' + ModelLoadGuard::loadingFile));
    }
};

int main(int argc, char** argv)
{
    if (argc > 2 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestModelLoadGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestModelLoadGuard.moc"
