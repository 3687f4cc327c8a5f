/*
 * Installs trained versions into a VoiceModelStore and checks what is on disk afterwards and what
 * the store says about it. version() makes a manifest together with its contents and pieces,
 * readyStore() gives a store with the stock model in place, and install() runs the store and turns
 * an exception into text that can be compared. Tests spoil one of these, or the installed folder,
 * and then look at folder listings, the .verified stamp, installed() and the health. Each store
 * has its own root, so the tests share only the model path and parts set by initTestCase().
 */
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "PemzoSyncCore/FileError.h"
#include "PemzoVoice/Models/ModelManifest.h"

#include "Support/GeneratedStock.h"
#include "Support/RunTask.h"
#include "Support/TrainedVersion.h"
#include "Support/VoiceAssets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <limits>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

using namespace pemzo;
using pemzo::test::changedCopy;
using pemzo::test::fileBytes;
using pemzo::test::folderEntries;
using pemzo::test::runTask;
using pemzo::test::TrainedVersion;
using pemzo::test::writeFile;
using Health = VoiceModelStore::Health;
using Part = VoiceModelStore::Part;
namespace VoiceAssets = pemzo::test::VoiceAssets;

// Changes a version, or its store, before it is installed.
using Change = std::function<void(TrainedVersion& version, VoiceModelStore& store)>;
// Lets a Change be a column of test data, as refusals_data() uses it. The macro specialises a Qt
// template, so it has to stand outside the namespace below.
Q_DECLARE_METATYPE(Change)

namespace {

const QString encoder = QStringLiteral("encoder.int8.onnx");
const QString decoder = QStringLiteral("decoder.int8.onnx");
const QString joiner = QStringLiteral("joiner.int8.onnx");
const QString tokens = QStringLiteral("tokens.txt");

// Keeps the manifest's order. The result goes to stamp() and, in refusals(), to install() as the
// files wanted.
QStringList namesOf(const ModelManifest& manifest)
{
    QStringList names;
    for (const ModelManifest::Entry& entry : manifest.files)
        names.append(entry.name);
    return names;
}

// Goes one level deep, which is enough for a version's folder; the hidden .verified comes along
// because folderEntries() lists it. QFile::copy doesn't overwrite, so a file already in the target
// makes this return false.
bool copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QString& name : folderEntries(from)) {
        if (!QFile::copy(from + u'/' + name, to + u'/' + name))
            return false;
    }
    return true;
}

// The heap in use: what the arenas hand out and what is mapped on its own.
qint64 heapInUse()
{
    // glibc may map a large block on its own instead of taking it from an arena, and then counts
    // it in hblkhd alone. Without that field, pieces of several MiB could go unseen.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// Just one of the two is filled: an install that threw leaves folder empty, and one that went
// through leaves failure empty, which the tests compare with QString().
struct Installed {
    QString folder;
    QString failure; // as failureText gives it
};

} // namespace

class TestTrainedVersions : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set once by initTestCase(), before any test asks for a store or a version.
    QString m_model;
    QList<Part> m_parts;
    // Counted up by readyStore() to name a fresh root each time; prune() also uses it to name its
    // folder outside the store.
    int m_roots = 0;

    // A store over a fresh root whose stock model is the generated one, ready.
    std::unique_ptr<VoiceModelStore> readyStore()
    {
        auto store = std::make_unique<VoiceModelStore>(m_dir.filePath(QStringLiteral("voice-%1").arg(++m_roots)),
                                                       m_parts);
        runTask(store->ensureStock(m_model, nullptr));
        // QVERIFY returns without a value, so it can't be used in a function that gives back a
        // store; qFatal ends the run instead.
        if (!store->stockReady())
            qFatal("the stock model wasn't brought in");
        return store;
    }

    // Encoder and decoder as in stock; the joiner a changed copy rebuilt
    // against the stock joiner in three pieces; tokens rebuilt whole.
    TrainedVersion version(const QString& key, qsizetype stride = 61) const
    {
        // Two versions with the same key and different strides have different joiners, which is
        // how the tests tell a newer install from an older one.
        TrainedVersion made(key);
        made.addStock(m_model, encoder);
        made.addStock(m_model, decoder);
        const QByteArray stockJoiner = fileBytes(m_model + u'/' + joiner);
        // The cuts at 10 and 100 give the pieces .0, .1 and .2 of the joiner, the names that tests
        // remove, spoil or expect to be asked for.
        made.addRebuilt(joiner, changedCopy(stockJoiner, stride), stockJoiner, {10, 100});
        // With no base and no cuts the file comes as the single piece tokens.txt.0. The extra line
        // makes it differ from the stock file.
        made.addRebuilt(tokens, fileBytes(m_model + u'/' + tokens) + "extra 99\n", std::nullopt);
        return made;
    }

    static Installed install(VoiceModelStore& store, const TrainedVersion& version,
                             const QStringList& files = VoiceModelStore::needed,
                             VoiceModelStore::PieceSource source = {}, VoiceModelStore::Progress progress = {})
    {
        Installed result;
        try {
            // An empty source means the version's own pieces; a test passes one to watch the
            // requests.
            result.folder = runTask(store.install(version.manifest, files, source ? source : version.source(), progress));
        } catch (...) {
            result.failure = pemzo::test::failureText(std::current_exception());
        }
        return result;
    }

    // The version's files hold what it was made with.
    static bool holds(const QString& folder, const TrainedVersion& version)
    {
        // Looks at the needed files only, so a file too many in the folder goes unnoticed here;
        // tests that care compare the folder's entries as well.
        for (const QString& name : VoiceModelStore::needed) {
            if (fileBytes(folder + u'/' + name) != version.contents.value(name))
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
        // The address is only there to fill the parts: readyStore() copies from m_model and passes
        // no downloader.
        m_parts = pemzo::test::generatedStockParts(QStringLiteral("http://127.0.0.1:9/"));
        QCOMPARE(m_parts.size(), 4);
    }

    void installsAVersion()
    {
        auto store = readyStore();
        const TrainedVersion made = version(QStringLiteral("k1"));
        QStringList asked;
        const VoiceModelStore::PieceSource inner = made.source();
        // Notes each request and passes it on, so the order in which the store asks can be
        // compared.
        auto source = [&](QString name) {
            asked.append(name);
            return inner(name);
        };
        QList<std::pair<qint64, qint64>> progress;
        const Installed result = install(*store, made, VoiceModelStore::needed, source,
                                         [&](qint64 done, qint64 total) { progress.append({done, total}); });
        QCOMPARE(result.failure, QString());

        const QString folder = store->versionDir(QStringLiteral("k1"));
        QCOMPARE(result.folder, folder);
        QVERIFY(holds(folder, made));
        // Stock entries ask for nothing. The rebuilt ones ask for their pieces in order, the
        // joiner's three before the single one of the tokens.
        QCOMPARE(asked, QStringList({joiner + ".0", joiner + ".1", joiner + ".2", tokens + ".0"}));
        QCOMPARE(ModelManifest::fromJson(fileBytes(folder + "/manifest.json")), made.manifest);
        QCOMPARE(QString::fromUtf8(fileBytes(folder + "/.verified")), VoiceModelStore::stamp(folder, namesOf(made.manifest)));
        QCOMPARE(store->installed(QStringLiteral("k1")), made.manifest);
        QCOMPARE(store->installedKeys(), QStringList{QStringLiteral("k1")});
        QCOMPARE(store->versionHealth(QStringLiteral("k1")), Health::ok());
        // The version is alone in its parent folder: the .part folder it was put together in is
        // gone.
        QCOMPARE(folderEntries(folder + "/.."), QStringList{QStringLiteral("k1")});

        qint64 total = 0;
        // Progress counts the full size of all four files, those copied from stock included, not
        // the bytes of the pieces fetched.
        for (const QString& name : VoiceModelStore::needed)
            total += made.contents[name].size();
        QCOMPARE(progress.last(), std::pair(total, total));
        // The count may stand still but not go back, and the total has to be right from the first
        // report on.
        for (qsizetype i = 1; i < progress.size(); ++i) {
            QVERIFY(progress[i].first >= progress[i - 1].first);
            QCOMPARE(progress[i].second, total);
        }
    }

    void keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");

        QTest::newRow("1 character") << QStringLiteral("a") << true;
        // Six characters 16 times over are 96, the longest name allowed; the next row is one
        // longer. The text also covers each kind of punctuation accepted inside a name.
        QTest::newRow("96 characters") << QStringLiteral("v-1_2.").repeated(16) << true;
        QTest::newRow("97 characters") << QString(97, u'k') << false;
        QTest::newRow("a leading dot") << QStringLiteral(".k1") << false;
        QTest::newRow("a slash") << QStringLiteral("a/k1") << false;
        QTest::newRow("a space") << QStringLiteral("k 1") << false;
        // A pattern that ends in $ would let this through, since $ also matches before a final
        // line end.
        QTest::newRow("a line end") << QStringLiteral("k1\n") << false;
    }

    void keys()
    {
        QFETCH(QString, key);
        QFETCH(bool, valid);

        auto store = readyStore();
        QCOMPARE(VoiceModelStore::isVersionName(key), valid);
        if (!valid) {
            // A sound version planted where the key would point is still
            // not taken for one.
            TrainedVersion planted = version(QStringLiteral("planted"));
            QCOMPARE(install(*store, planted).failure, QString());
            // For "a/k1" the target lies one folder deeper than usual, and rename() doesn't create
            // missing parents.
            QDir().mkpath(QFileInfo(store->versionDir(key)).path());
            QVERIFY(QDir().rename(store->versionDir(QStringLiteral("planted")), store->versionDir(key)));
            QCOMPARE(store->installed(key), std::nullopt);
        }
        const Installed result = install(*store, version(key));
        // The failure names the key itself, because the key is refused before any entry is looked
        // at.
        QCOMPARE(result.failure, valid ? QString() : QStringLiteral("badStream: ") + key);
        QCOMPARE(bool(store->installed(key)), valid);
        if (!valid)
            QVERIFY(!QFileInfo::exists(store->versionDir(key) + ".part"));
    }

    void refusals_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("failure");
        // Refused before the work folder is made: what lay there stays.
        QTest::addColumn<bool>("harmless");

        // The index follows the order in version(): 0 is the encoder, 1 the decoder, 2 the joiner
        // and 3 the tokens. Only the manifest is edited; contents and pieces stay sound.
        const auto entry = [](int index, std::function<void(ModelManifest::Entry&)> edit) {
            return Change([index, edit](TrainedVersion& made, VoiceModelStore&) { edit(made.manifest.files[index]); });
        };
        // Digests are compared as text, so the right hash in upper case is a wrong one. A stock
        // entry then names a different original, while a rebuilt one in the next row fails on its
        // finished file.
        QTest::newRow("upper-case digest of a stock entry")
            << entry(0, [](auto& e) { e.sha256 = e.sha256.toUpper(); }) << "differentOriginal: " + encoder << false;
        QTest::newRow("upper-case digest of a rebuilt entry")
            << entry(2, [](auto& e) { e.sha256 = e.sha256.toUpper(); }) << "mismatch: " + joiner << false;
        QTest::newRow("a stock entry of another size")
            << entry(1, [](auto& e) { e.size += 1; }) << "differentOriginal: " + decoder << false;
        // Well formed as a digest, but no stock file has it, so there is nothing to rebuild the
        // joiner from.
        QTest::newRow("a base that is no stock file")
            << entry(2, [](auto& e) { e.base = QString(64, u'a'); }) << "differentOriginal: " + joiner << false;
        QTest::newRow("an entry named outside the folder")
            << entry(3, [](auto& e) { e.name = QStringLiteral("../tokens.txt"); }) << "badStream: ../tokens.txt" << false;
        QTest::newRow("a piece that can't be had")
            << Change([](TrainedVersion& made, VoiceModelStore&) { made.pieces.remove(joiner + ".1"); })
            << "file: " + joiner + ".1" << false;
        // The stock files themselves are intact; without the stamp the store doesn't count them as
        // ready and takes nothing from them.
        QTest::newRow("the stock model not ready")
            << Change([](TrainedVersion&, VoiceModelStore& store) { QFile::remove(store.stockDir() + "/.verified"); })
            << "missingOriginal: k1" << true;

        QTest::newRow("a negative size") << entry(2, [](auto& e) { e.size = -1; }) << "badStream: k1" << true;
        QTest::newRow("a negative piece count") << entry(3, [](auto& e) { e.pieces = -1; }) << "badStream: k1" << true;
        QTest::newRow("sizes past 64 bits")
            << Change([](TrainedVersion& made, VoiceModelStore&) {
                   // Each size fits in 64 bits, but the sum doesn't: these two alone would wrap
                   // round to -2, which is less than any free space. The sum has to be guarded
                   // while it is added up.
                   made.manifest.files[2].size = std::numeric_limits<qint64>::max();
                   made.manifest.files[3].size = std::numeric_limits<qint64>::max();
               })
            << "badStream: k1" << true;
        QTest::newRow("more than the disk has free")
            << Change([](TrainedVersion& made, VoiceModelStore& store) {
                   struct statvfs disk {};
                   QCOMPARE(::statvfs(QFile::encodeName(store.root()).constData(), &disk), 0);
                   // One byte more than is free for ordinary users, before the other files are
                   // even counted. It is worked out when the row runs, from the disk that holds
                   // this store's root.
                   made.manifest.files[2].size = qint64(disk.f_bavail * disk.f_frsize) + 1;
               })
            << "badStream: k1" << true;
    }

    void refusals()
    {
        QFETCH(Change, change);
        QFETCH(QString, failure);
        QFETCH(bool, harmless);

        auto store = readyStore();
        TrainedVersion made = version(QStringLiteral("k1"));
        // Runs after the stock model is in place, so that a change can spoil the store as well as
        // the version.
        change(made, *store);
        const QString work = store->versionDir(QStringLiteral("k1")) + ".part";
        writeFile(work + "/left-by-an-earlier-try", "x");

        // Asks for the names as the manifest now has them. With the usual list, the entry renamed
        // to "../tokens.txt" wouldn't be asked for and its refusal not reached.
        QCOMPARE(install(*store, made, namesOf(made.manifest)).failure, failure);
        QVERIFY(!QFileInfo::exists(store->versionDir(QStringLiteral("k1"))));
        // A refusal of the manifest as a whole comes before the disk is touched and keeps the old
        // leftovers. One found while entries are being placed comes after the work folder was made
        // anew, and takes that folder away with it.
        QCOMPARE(QFileInfo::exists(work + "/left-by-an-earlier-try"), harmless);
        if (!harmless)
            QVERIFY(!QFileInfo::exists(work));
    }

    void failingThirdEntryKeepsTheOlderInstall()
    {
        auto store = readyStore();
        const TrainedVersion older = version(QStringLiteral("k1"));
        QCOMPARE(install(*store, older).failure, QString());

        TrainedVersion newer = version(QStringLiteral("k1"), 37);
        newer.pieces.remove(joiner + ".2");
        const QString work = store->versionDir(QStringLiteral("k1")) + ".part";
        QStringList placed;
        const VoiceModelStore::PieceSource inner = newer.source();
        auto source = [&](QString name) {
            // The first request is for the joiner's first piece, when the two stock entries before
            // it should already be in place. The listing taken then proves that the install had
            // begun before it failed.
            if (placed.isEmpty())
                placed = folderEntries(work);
            return inner(name);
        };
        QCOMPARE(install(*store, newer, VoiceModelStore::needed, source).failure, "file: " + joiner + ".2");
        QVERIFY(placed.contains(encoder) && placed.contains(decoder));
        QVERIFY(!QFileInfo::exists(work));
        // The new files were gathered in the .part folder, so the failure leaves the older
        // manifest, files and stamp as they were.
        QCOMPARE(store->installed(QStringLiteral("k1")), older.manifest);
        QVERIFY(holds(store->versionDir(QStringLiteral("k1")), older));
        QCOMPARE(store->versionHealth(QStringLiteral("k1")), Health::ok());
    }

    // A rebuild that fails early still fetches every piece first, and a
    // fetch that fails is what the install reports.
    void rebuildFailureWaitsForThePieces_data()
    {
        QTest::addColumn<bool>("lastPieceThere");
        QTest::addColumn<QString>("failure");

        QTest::newRow("every piece there") << true << "badStream: zlib header";
        QTest::newRow("the last piece missing") << false << "file: " + joiner + ".2";
    }

    void rebuildFailureWaitsForThePieces()
    {
        QFETCH(bool, lastPieceThere);
        QFETCH(QString, failure);

        auto store = readyStore();
        TrainedVersion made = version(QStringLiteral("k1"));
        // The low four bits of a zlib stream's first byte name its method, 8 for deflate. 0x79 has
        // 9 there, so the rebuild already fails on piece .0.
        made.pieces[joiner + ".0"][0] = '\x79';
        if (!lastPieceThere)
            made.pieces.remove(joiner + ".2");
        QStringList asked;
        const VoiceModelStore::PieceSource inner = made.source();
        auto source = [&](QString name) {
            asked.append(name);
            return inner(name);
        };
        QCOMPARE(install(*store, made, VoiceModelStore::needed, source).failure, failure);
        // All three joiner pieces are asked for in both rows, although the first one spoils the
        // rebuild. The tokens' piece isn't: the install stops at the failed entry.
        QCOMPARE(asked, QStringList({joiner + ".0", joiner + ".1", joiner + ".2"}));
    }

    void reinstallReplaces()
    {
        auto store = readyStore();
        QCOMPARE(install(*store, version(QStringLiteral("k1"))).failure, QString());

        TrainedVersion newer = version(QStringLiteral("k1"), 23);
        // Listed in the manifest but not among the files asked for. The manifest is still written
        // whole, with five entries, while the folder and the stamp cover just the four needed
        // files.
        newer.addRebuilt(QStringLiteral("notes.txt"), "not installed", std::nullopt);
        QCOMPARE(install(*store, newer).failure, QString());
        const QString folder = store->versionDir(QStringLiteral("k1"));
        QVERIFY(holds(folder, newer));
        QCOMPARE(ModelManifest::fromJson(fileBytes(folder + "/manifest.json"))->files.size(), 5);
        QCOMPARE(QString::fromUtf8(fileBytes(folder + "/.verified")), VoiceModelStore::stamp(folder, VoiceModelStore::needed));
        QVERIFY(!QFileInfo::exists(folder + "/notes.txt"));
        QCOMPARE(folderEntries(folder + "/.."), QStringList{QStringLiteral("k1")});
    }

    void noFiles_data()
    {
        QTest::addColumn<bool>("listsNeededFiles");
        QTest::newRow("the manifest lists needed files") << true;
        QTest::newRow("the manifest lists none") << false;
    }

    // An install that asks for no files succeeds and leaves only the manifest and an empty stamp,
    // whatever the manifest lists.
    void noFiles()
    {
        QFETCH(bool, listsNeededFiles);

        auto store = readyStore();
        TrainedVersion made(QStringLiteral("k1"));
        if (listsNeededFiles)
            made = version(QStringLiteral("k1"));
        else
            made.addRebuilt(QStringLiteral("notes.txt"), "a file of no model", std::nullopt);
        QCOMPARE(install(*store, made, {}).failure, QString());
        const QString folder = store->versionDir(QStringLiteral("k1"));
        QCOMPARE(folderEntries(folder), QStringList({".verified", "manifest.json"}));
        QCOMPARE(fileBytes(folder + "/.verified"), QByteArray());
        // installed() holds the folder against the needed files its manifest lists. If it lists
        // four, they are missing here; if it lists none, nothing is missing and the version counts
        // as installed.
        QCOMPARE(bool(store->installed(QStringLiteral("k1"))), !listsNeededFiles);
    }

    void oneByteShortIsNotInstalled()
    {
        auto store = readyStore();
        QCOMPARE(install(*store, version(QStringLiteral("k1"))).failure, QString());
        QFile file(store->versionDir(QStringLiteral("k1")) + u'/' + joiner);
        // Manifest and stamp stay as they were; the one byte gone from the joiner is enough for
        // installed() to say no.
        QVERIFY(file.resize(file.size() - 1));
        QCOMPARE(store->installed(QStringLiteral("k1")), std::nullopt);
        QCOMPARE(store->installedKeys(), QStringList());
    }

    void installedKeysNeverListsWorkFolders()
    {
        auto store = readyStore();
        QCOMPARE(install(*store, version(QStringLiteral("k1"))).failure, QString());
        QVERIFY(copyFolder(store->versionDir(QStringLiteral("k1")), store->versionDir(QStringLiteral("k2.part"))));
        // The copy is complete and its name is a valid key, so installed() accepts it when asked
        // directly. Only the .part ending keeps it out of installedKeys().
        QVERIFY(store->installed(QStringLiteral("k2.part")));
        QCOMPARE(store->installedKeys(), QStringList{QStringLiteral("k1")});
    }

    // The stamp spares hashing: a change that keeps the size and the time
    // goes unseen until the stamp is gone.
    void healthByTheStamp()
    {
        auto store = readyStore();
        const TrainedVersion made = version(QStringLiteral("k1"));
        QCOMPARE(install(*store, made).failure, QString());
        const QString folder = store->versionDir(QStringLiteral("k1"));
        const QString path = folder + u'/' + joiner;

        // Taken before the file is written again, as the times are what the stamp check has to be
        // misled with.
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        writeFile(path, changedCopy(made.contents[joiner], 5));
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        // Puts both times back to the nanosecond. Together with the unchanged size this leaves the
        // stamp matching a joiner whose bytes are wrong.
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        QCOMPARE(store->versionHealth(QStringLiteral("k1")), Health::ok());
        QCOMPARE(store->health(folder), Health::ok());

        QVERIFY(QFile::remove(folder + "/.verified"));
        // With the stamp gone the files are hashed, and the joiner alone is named.
        QCOMPARE(store->versionHealth(QStringLiteral("k1")), Health::damaged({joiner}));
        // A damaged folder must not be stamped, or the next check would pass it without hashing.
        QVERIFY(!QFileInfo::exists(folder + "/.verified"));

        // Sound again: hashed, found fine, and stamped.
        writeFile(path, made.contents[joiner]);
        QCOMPARE(store->health(folder), Health::ok());
        QCOMPARE(QString::fromUtf8(fileBytes(folder + "/.verified")), VoiceModelStore::stamp(folder, namesOf(made.manifest)));
    }

    void healthWithoutAManifest_data()
    {
        QTest::addColumn<QByteArray>("manifest"); // empty: none
        QTest::newRow("no manifest") << QByteArray();
        // Sound JSON, but it lacks the other required members, so it can't be read as a manifest.
        QTest::newRow("a manifest that doesn't read") << QByteArray("{\"v\":1}");
        // Its own manifest, spaced out past any real one: never read.
        QTest::newRow("a sound manifest past the bound") << QByteArray("<padded>");
    }

    void healthWithoutAManifest()
    {
        QFETCH(QByteArray, manifest);

        auto store = readyStore();
        QCOMPARE(install(*store, version(QStringLiteral("k1"))).failure, QString());
        const QString path = store->versionDir(QStringLiteral("k1")) + "/manifest.json";
        // Spaces after the closing brace are still valid JSON, so the text would read if it were
        // tried; its length alone rules it out. The row holds a marker because the manifest to pad
        // exists only after the install.
        if (manifest == "<padded>")
            manifest = fileBytes(path) + QByteArray(VoiceModelStore::mostManifestBytes, ' ');
        QVERIFY(QFile::remove(path));
        if (!manifest.isEmpty())
            writeFile(path, manifest);
        // The model files are untouched. Without a readable manifest there are no digests to hold
        // them against, so the manifest itself is reported as the damaged file.
        QCOMPARE(store->versionHealth(QStringLiteral("k1")), Health::damaged({QStringLiteral("manifest.json")}));
        QCOMPARE(store->installed(QStringLiteral("k1")), std::nullopt);
        QCOMPARE(store->installedKeys(), QStringList());
    }

    void prune()
    {
        auto store = readyStore();
        QCOMPARE(install(*store, version(QStringLiteral("k1"))).failure, QString());
        QCOMPARE(install(*store, version(QStringLiteral("k2"))).failure, QString());
        const QString versions = QFileInfo(store->versionDir(QStringLiteral("k1"))).path();
        // Besides the versions, prune() has to clear away an unfinished work folder, a stray file
        // and a link.
        writeFile(versions + "/k3.part/encoder.int8.onnx", "unfinished");
        writeFile(versions + "/stray.txt", "stray");
        // A link to a folder elsewhere goes; what it points to stays.
        const QString elsewhere = m_dir.filePath(QStringLiteral("elsewhere-%1").arg(m_roots));
        writeFile(elsewhere + "/keep.txt", "keep");
        QVERIFY(QFile::link(elsewhere, versions + "/link"));
        QVERIFY(QFile::link(elsewhere, versions + "/link2"));

        store->discard(versions + "/link2", {});
        // isSymLink() looks at the link itself. exists() follows it, and would also say no to a
        // link left behind whose target had been deleted.
        QVERIFY(!QFileInfo(versions + "/link2").isSymLink());
        store->prune({QStringLiteral("k2")});
        QCOMPARE(folderEntries(versions), QStringList{QStringLiteral("k2")});
        QCOMPARE(fileBytes(elsewhere + "/keep.txt"), QByteArray("keep"));
        QCOMPARE(store->installedKeys(), QStringList{QStringLiteral("k2")});

        writeFile(versions + "/k4.part/tokens.txt", "unfinished");
        // With nothing to keep, the installed k2 goes as well as the unfinished k4.part.
        store->prune({});
        QCOMPARE(folderEntries(versions), QStringList());
    }

    // Each piece is let go once fed to the rebuild: when the next one is
    // asked for, the install holds no earlier piece.
    void memoryHoldsOnePiece()
    {
        // Pieces of 4 MiB, eight of them to the 32 MiB file: large enough that holding on to even
        // a few stands out from the rebuild's own buffers.
        constexpr qsizetype pieceBytes = 4 << 20;
        constexpr int pieceCount = 8;
        QByteArray file(pieceBytes * pieceCount, Qt::Uninitialized);
        // Random bytes don't compress, so the pieces stay as large as the data they carry. The
        // fixed seed makes each run the same.
        QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(file.data()), file.size() / 4);

        auto store = readyStore();
        TrainedVersion made(QStringLiteral("k1"));
        made.addRebuilt(encoder, file, std::nullopt, pemzo::test::everyBytes(file.size() + 2, pieceBytes), 0);
        made.addStock(m_model, decoder);
        made.addStock(m_model, joiner);
        made.addStock(m_model, tokens);
        // Lets go of this reference before the baseline is taken, so that freeing it later can't
        // hide memory the install holds.
        file.clear();

        QList<qint64> held;
        const VoiceModelStore::PieceSource inner = made.source();
        qint64 baseline = 0;
        auto source = [&](QString name) {
            // Measured before the next piece is handed out, so an earlier piece that is still held
            // shows up in the figure.
            held.append(heapInUse() - baseline);
            return inner(name);
        };
        // Taken last, once the version and its pieces are made, so that only what the install adds
        // is counted. The source reads it by reference and is first called after this.
        baseline = heapInUse();
        QCOMPARE(install(*store, made, VoiceModelStore::needed, source).failure, QString());
        // Nine requests for eight times 4 MiB: the zlib stream around data that doesn't shrink is
        // a little longer than the file, which leaves a short last piece.
        QCOMPARE(held.size(), pieceCount + 1);
        // The rebuild's own buffers are a few MiB; holding the pieces would
        // be 28 MiB by the last one.
        const qint64 most = *std::max_element(held.begin(), held.end());
        // The limit is 8 MiB, room for the rebuild's buffers but well under the 28 MiB that seven
        // kept pieces would take.
        QVERIFY2(most < 2 * pieceBytes, qPrintable(QStringLiteral("%1 bytes held").arg(most)));
    }
};

QTEST_GUILESS_MAIN(TestTrainedVersions)
#include "TestTrainedVersions.moc"
