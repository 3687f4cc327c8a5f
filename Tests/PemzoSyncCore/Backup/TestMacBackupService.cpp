// Backups going up and coming back through the sync client and the loopback
// stand-in of the server, with the faults a server and a network may show.

#include "PemzoSyncCore/Backup/MacBackupService.h"

#include "PemzoPlatform/System/LargeBlocks.h"
#include "PemzoSyncCore/Backup/MacBackup.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sha256.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "Support/BackupFailures.h"
#include "Support/ChildProgram.h"
#include "Support/ResidentMemory.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

#include <sys/stat.h>

using namespace pemzo;
using test::SyncTestServer;
using Fault = SyncTestServer::Fault;
using BackupHeaders = SyncTestServer::BackupHeaders;
using MacBackup::Failure;
using MacBackup::Manifest;
using Steps = QList<std::pair<qint64, qint64>>;

namespace {

const QString token = QStringLiteral("link-token");
const QByteArray linkKey = QByteArray::fromHex("8f3a51c2d0e4b7a69182736455463728190a1b2c3d4e5f60718293a4b5c6d7e8");
// In milliseconds since 1970. date below is the name that dateName() gives this time, so the two
// must change together.
constexpr qint64 now = 1'797'494'709'042;
const QString date = QStringLiteral("2026-12-17T08-05-09-042Z");
constexpr qint64 partBytes = MacBackup::partBytes;
constexpr qint64 mib = 1 << 20;
const QString computerId = QStringLiteral("0f1e2d3c4b");
const QString computerName = QStringLiteral("Studio");

const MacBackup::Stats stats{12, 3, 4, 5, 6, 7, 0, false};

// A sparse archive of `size` bytes with marks across its part boundaries,
// so that a part put in another's place, cut or shifted shows.
void writeArchive(const QString& path, qint64 size)
{
    // resize() makes the length without writing the bytes, so even 100 MiB costs little. A failed
    // check in here returns from this helper only; the test that called it goes on, with the
    // failure recorded.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QVERIFY(file.resize(size));
    // The mark at partBytes - 3 reaches over the first boundary, and the last one stands at the
    // very end. Later marks overwrite the overlapping part of earlier ones.
    for (qint64 at : {qint64(0), partBytes - 3, partBytes, 2 * partBytes + 5, size - 7}) {
        // Small archives have fewer marks: for one byte, size - 7 is -6 and the part boundaries
        // lie beyond the end.
        if (at < 0 || at >= size)
            continue;
        // The offset itself is the mark, so each place looks different: offset 0 gives "######0".
        // left() cuts it at the end of the file, as a longer write would make the archive grow.
        QByteArray mark = QByteArray::number(at).rightJustified(7, '#').left(size - at);
        QVERIFY(file.seek(at));
        QCOMPARE(file.write(mark), mark.size());
    }
}

// Reads 4 MiB at a time, so that comparing large archives doesn't need them in memory.
QString fileSha(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("(unreadable)");
    Sha256 hasher;
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(4 * mib);
        hasher.add(chunk.constData(), std::size_t(chunk.size()));
    }
    return hasher.finish();
}

// Only the nine permission bits, for comparing with values such as 0600; -1 if the file can't be
// looked up.
int modeOf(const QString& path)
{
    struct stat status{};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

// The progress that a transfer of `total` parts reports: a first step with nothing done, then one
// after each part. For 3 parts that is 0, 1, 2 and 3 of 3, so one entry more than parts.
Steps expectedSteps(qint64 total)
{
    Steps steps;
    for (qint64 done = 0; done <= total; ++done)
        steps.append({done, total});
    return steps;
}

// The backup requests as "PUT 2", "PUT manifest", "GET newest".
QStringList backupLog(const QList<SyncTestServer::Request>& requests)
{
    // Keeps the order of arrival. Requests outside /v1/backup are left out, and the last piece of
    // the path, a part number or "manifest", stands for the rest.
    QStringList log;
    for (const auto& request : requests) {
        if (!request.path.startsWith(QLatin1String("/v1/backup")))
            continue;
        const QString leaf = request.path == QLatin1String("/v1/backup") ? QStringLiteral("newest")
                                                                          : request.path.section(u'/', -1);
        log.append(QString::fromLatin1(request.method) + u' ' + leaf);
    }
    return log;
}

// How an operation ended: done, or the sentence of what it threw (and
// whether that came from below HTTP, where Qt words the sentence).
struct Ending {
    bool done = false;
    // Kept apart from the sentence so that tests can check where an error came from without
    // relying on Qt's wording.
    bool transport = false;
    QString sentence;
};

// Runs the task to its end here and turns an exception into a value, so a test can go on to check
// requests, progress and files after a failure.
template<typename T>
Ending endingOf(QCoro::Task<T> task)
{
    try {
        test::runTask(std::move(task));
        return {true, false, {}};
    } catch (const SyncAPI::AnswerTooLarge& error) {
        // An answer past the size cap isn't counted as transport, and its sentence is one that
        // tests can compare.
        return {false, false, error.message};
    } catch (const SyncAPI::TransportError& error) {
        return {false, true, error.message};
    } catch (...) {
        // Failures of the backup and answers of the server both end up here, worded by
        // SyncAPI::describe().
        return {false, false, SyncAPI::describe(std::current_exception())};
    }
}

// The label is given apart from the manifest, so a test can seal a manifest under a date that
// isn't the one written in it.
QByteArray sealManifest(const Manifest& manifest, const QByteArray& link, const QString& label)
{
    return ClipCrypto(MacBackup::key(link)).sealBlob(manifest.toJson(), MacBackup::manifestLabel(label));
}

// A manifest that open() accepts, as the start for the changed ones. Ten bytes more than one part
// make two parts, and the second has 16 + 4 + 10 + 16 = 46 sealed bytes. The checksums are mere
// filler: opening a manifest doesn't fetch its parts.
Manifest twoParts()
{
    Manifest manifest;
    manifest.date = date;
    manifest.created = now;
    manifest.app = QStringLiteral("Pemzo Clipboard");
    manifest.appVersion = QStringLiteral("2.1");
    manifest.plainBytes = partBytes + 10;
    manifest.parts = {MacBackup::Part{0, 33'555'088, QString(64, u'a')}, MacBackup::Part{1, 46, QString(64, u'b')}};
    manifest.platform = QStringLiteral("mac");
    return manifest;
}

const QString oldServer = QStringLiteral("Your sync server needs an update to keep backups: redeploy the Worker.");

// The child of holdsOnePartAtATime. Arguments: the server, a folder. Sends a
// backup of five parts up and back, each after a small one that sets up what
// a transfer needs, and says how far each grew above the program's size
// before it: "upload grew <KiB>", "download grew <KiB>".
int runMemoryChild(int argc, char** argv)
{
    // The child runs an event loop of its own, which the network requests need.
    QCoreApplication app(argc, argv);
    // As the program does at its start.
    LargeBlocks::handBackToTheSystem();
    // Leaves out the program's name and "--child", so args[0] is the server's address and args[1]
    // the folder.
    const QStringList args = app.arguments().mid(2);
    QNetworkAccessManager session;
    const MacBackupService service(std::make_shared<SyncAPI>(QUrl(args[0]), token, computerName, &session, 1),
                                   linkKey, computerId, computerName);
    // The archive is all zeros and sparse, so making it adds nothing to the memory that is
    // measured. Failing to make it ends the child, and the parent then misses its line.
    const auto archive = [&args](const QString& name, qint64 size) {
        QFile file(QDir(args[1]).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
            qFatal("can't make the archive");
        return file.fileName();
    };
    const auto roundTrip = [&](const QString& name, qint64 size, qint64 at, const QByteArray& told) {
        const QString file = archive(name, size);
        // The size before is taken first and the peak is reset right after, so the peak read later
        // belongs to this transfer alone. The difference between the two is what the transfer
        // added.
        qint64 before = test::statusKib("VmRSS:");
        test::resetPeakResident();
        const Manifest sent =
            test::runTask(service.upload(file, stats, QStringLiteral("Pemzo Clipboard"), QStringLiteral("2.1"), at, {}));
        // An empty `told` keeps the first, small round silent, so the parent sees only the figures
        // that count.
        if (!told.isEmpty())
            test::say("upload grew " + QByteArray::number(test::statusKib("VmHWM:") - before));
        // Measured anew for the download, so that what the upload left behind isn't charged to it.
        before = test::statusKib("VmRSS:");
        test::resetPeakResident();
        test::runTask(service.download(sent, file + QStringLiteral(".back"), {}));
        if (!told.isEmpty())
            test::say("download grew " + QByteArray::number(test::statusKib("VmHWM:") - before));
    };
    // One second earlier than the large backup, which gives it another date name; the two don't
    // mix on the server.
    roundTrip(QStringLiteral("small"), 1000, now - 1000, {});
    // Four full parts and one of 1 MiB. If parts piled up in memory, the growth would be far
    // beyond a single part and its sealed copy.
    roundTrip(QStringLiteral("five parts"), 4 * partBytes + mib, now, "told");
    return 0;
}

enum class Op { upload, newest, download };

} // namespace

// The alias is needed here: the comma inside the pair's type would split the macro's argument in
// two.
Q_DECLARE_METATYPE(Steps)
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(BackupHeaders)
Q_DECLARE_METATYPE(Op)

class TestMacBackupService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs init() before and cleanup() after each test, and for each row of a test with
    // data, so no row sees the server or files of another.
    void init();
    void cleanup();

    // A function whose name ends in _data fills the table for the test of the same name.
    void roundTrips_data();
    void roundTrips();
    void missingParts_data();
    void missingParts();
    void aFailedPartEndsTheUpload_data();
    void aFailedPartEndsTheUpload();
    void preconditions_data();
    void preconditions();
    void opening_data();
    void opening();
    void faults_data();
    void faults();
    void aManifestWithoutPartsDownloadsNothing();
    void holdsOnePartAtATime();

private:
    // The transport inside m_service uses the raw pointer of m_session, so the session must live
    // longer than the service. The order here gives that, as members are destroyed from the last
    // to the first.
    std::unique_ptr<SyncTestServer> m_server;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::optional<MacBackupService> m_service;
    // Filled by recorder() and emptied in init(). A test that makes two transfers has to clear it
    // in between.
    Steps m_steps;

    QString path(const QString& name) const { return m_dir->filePath(name); }
    // The callback writes into this object, so it must not be called once the test object is gone.
    MacBackupService::Progress recorder()
    {
        return [this](qint64 done, qint64 total) { m_steps.append({done, total}); };
    }
    // For tests that need a backup on the server first. It passes no progress callback, so m_steps
    // stays empty, and it leaves the archive in place for later comparison.
    Manifest upload(qint64 size, qint64 at = now)
    {
        writeArchive(path(QStringLiteral("backup.archive")), size);
        return test::runTask(m_service->upload(path(QStringLiteral("backup.archive")), stats,
                                               QStringLiteral("Pemzo Clipboard"), QStringLiteral("2.1"), at, {}));
    }
};

void TestMacBackupService::init()
{
    m_server = std::make_unique<SyncTestServer>();
    QVERIFY(m_server->start());
    // The server has to know the token before the service makes its first request.
    m_server->addToken(token);
    m_session = std::make_unique<QNetworkAccessManager>();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    auto transport = std::make_shared<SyncAPI>(m_server->url(), token, computerName, m_session.get(), 1);
    m_service.emplace(transport, linkKey, computerId, computerName);
    m_steps.clear();
}

// The service goes first, since it holds the transport that works with the session; the folder
// goes last, when nobody uses its files.
void TestMacBackupService::cleanup()
{
    m_service.reset();
    m_session.reset();
    m_server.reset();
    m_dir.reset();
}

void TestMacBackupService::roundTrips_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QList<qint64>>("sealedSizes");
    // An empty archive still makes one part, made up of header, length field and tag.
    QTest::newRow("empty") << qint64(0) << QList<qint64>{36};
    QTest::newRow("one byte") << qint64(1) << QList<qint64>{37};
    QTest::newRow("exactly one part") << partBytes << QList<qint64>{33'555'088};
    // The single byte past the boundary gets a part of its own: 1 + 36 = 37 bytes.
    QTest::newRow("one byte more") << partBytes + 1 << QList<qint64>{33'555'088, 37};
    // Three full parts leave 4 MiB, sealed as four chunks: the plaintext, 16 bytes of header and
    // 20 for each chunk.
    QTest::newRow("100 MiB") << 100 * mib << QList<qint64>{33'555'088, 33'555'088, 33'555'088, 4 * mib + 16 + 4 * 20};
}

void TestMacBackupService::roundTrips()
{
    QFETCH(qint64, size);
    QFETCH(QList<qint64>, sealedSizes);
    // The number of parts follows from the listed sizes, and the progress and the request logs are
    // derived from it.
    const qint64 count = sealedSizes.size();
    const QString archive = path(QStringLiteral("backup.archive"));
    writeArchive(archive, size);

    const Manifest sent = test::runTask(m_service->upload(archive, stats, QStringLiteral("Pemzo Clipboard"),
                                                          QStringLiteral("2.1"), now, recorder()));
    QCOMPARE(m_steps, expectedSteps(count));
    QCOMPARE(sent.v, qint64(2));
    // The name comes from the time handed to upload(), not from the clock, which is why a test can
    // foresee it.
    QCOMPARE(sent.date, date);
    QCOMPARE(sent.created, now);
    QCOMPARE(sent.app, QStringLiteral("Pemzo Clipboard"));
    QCOMPARE(sent.appVersion, QStringLiteral("2.1"));
    QCOMPARE(sent.partBytes, partBytes);
    QCOMPARE(sent.chunkBytes, MacBackup::chunkBytes);
    QCOMPARE(sent.plainBytes, size);
    QCOMPARE(sent.stats, stats);
    QCOMPARE(sent.device, std::optional<QString>(computerName));
    QCOMPARE(sent.platform, std::optional<QString>(QStringLiteral("mac")));
    QCOMPARE(sent.mac, std::optional<QString>(computerId));
    QCOMPARE(sent.format, std::optional<QString>(QStringLiteral("pemzo-mac-archive/1")));
    // What the server holds is compared with what upload() returned, since a wrong return value
    // alone wouldn't show in a download.
    const std::optional<SyncTestServer::Backup> kept = m_server->backup(token, date);
    QVERIFY(kept && kept->manifest);
    QCOMPARE(kept->platform, std::optional<QByteArray>("mac"));
    QCOMPARE(sent.parts.size(), count);
    for (qint64 n = 0; n < count; ++n) {
        const MacBackup::Part& part = sent.parts[n];
        QCOMPARE(part.n, n);
        QCOMPARE(part.size, sealedSizes[n]);
        QCOMPARE(qint64(kept->parts.value(n).size()), sealedSizes[n]);
        // The checksum is worked out from the bytes the server received, so it also covers what
        // happened to them on the way.
        QCOMPARE(part.sha256, MacBackup::sha256(kept->parts.value(n)));
    }
    // The sealed manifest on the server opens under its date and equals the returned one in all
    // fields.
    QCOMPARE(m_service->open(*kept->manifest, date), sent);
    // The order matters: the server is asked what it can do before anything is sent, and the
    // manifest goes last. As long as a part is missing there is then no manifest, and so no backup
    // that looks complete.
    QStringList uploadLog{QStringLiteral("HEAD manifest"), QStringLiteral("GET newest")};
    for (qint64 n = 0; n < count; ++n)
        uploadLog.append(QStringLiteral("PUT ") + QString::number(n));
    uploadLog.append(QStringLiteral("PUT manifest"));
    QCOMPARE(backupLog(m_server->requests()), uploadLog);

    // A file already there is replaced, and made owner-only.
    const QString restored = path(QStringLiteral("restored.archive"));
    {
        // 3 MiB, which is more than the smallest archives here: if the old file were overwritten
        // without being cut, its tail would show in the size. It starts out readable by group and
        // others, so the check for 0600 means something.
        QFile old(restored);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(3 * mib, 'o'));
        old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    // Both records start afresh, so the comparisons below see the download alone.
    m_server->clearRequests();
    m_steps.clear();
    // The manifest is fetched and opened here, and download() then works from it without asking
    // for it again, as the log below confirms.
    const std::optional<Manifest> found = test::runTask(m_service->newest());
    QCOMPARE(found, std::optional<Manifest>(sent));
    test::runTask(m_service->download(*found, restored, recorder()));
    QCOMPARE(m_steps, expectedSteps(count));
    QCOMPARE(QFileInfo(restored).size(), size);
    // The size is checked just above; the checksum also catches parts in the wrong order or
    // shifted bytes, thanks to the marks.
    QCOMPARE(fileSha(restored), fileSha(archive));
    QCOMPARE(modeOf(restored), 0600);
    QStringList downloadLog{QStringLiteral("GET newest")};
    for (qint64 n = 0; n < count; ++n)
        downloadLog.append(QStringLiteral("GET ") + QString::number(n));
    QCOMPARE(backupLog(m_server->requests()), downloadLog);
}

void TestMacBackupService::missingParts_data()
{
    // The part that the server loses, or -1 for none.
    QTest::addColumn<qint64>("forget");
    QTest::addColumn<bool>("forgetAlways");
    QTest::addColumn<QByteArray>("firstAnswer"); // a 409's body in place of the server's own answer
    QTest::addColumn<bool>("changeArchive");     // once the parts are up
    QTest::addColumn<QStringList>("afterManifest");
    QTest::addColumn<QString>("sentence");

    const QString manifest = QStringLiteral("PUT manifest");
    // The server names the lost part when it gets the manifest; that part goes again, and then the
    // manifest.
    QTest::newRow("part 1 lost once") << qint64(1) << false << QByteArray() << false
                                      << QStringList{QStringLiteral("PUT 1"), manifest} << QString();
    // The archive has parts 0 to 2, so 7 names nothing that could be sent. It is passed over and
    // the manifest goes again.
    QTest::newRow("a part past the last") << qint64(-1) << false << QByteArray(R"({"missing":[7]})") << false
                                          << QStringList{manifest} << QString();
    // A negative number must not be used as a position in the archive or in the list of parts; it
    // is passed over like 7.
    QTest::newRow("a negative part") << qint64(-1) << false << QByteArray(R"({"missing":[-1]})") << false
                                     << QStringList{manifest} << QString();
    // The list is followed as it stands, so a part named twice goes twice.
    QTest::newRow("a part listed twice")
        << qint64(-1) << false << QByteArray(R"({"missing":[1,1]})") << false
        << QStringList{QStringLiteral("PUT 1"), QStringLiteral("PUT 1"), manifest} << QString();
    // There is one more attempt and no endless loop: when the second manifest is refused as well,
    // the upload ends and names the parts the server still lacks.
    QTest::newRow("part 2 lost for good") << qint64(2) << true << QByteArray() << false
                                          << QStringList{QStringLiteral("PUT 2"), manifest}
                                          << QStringLiteral("The backup is damaged (the server lost parts [2]).");
    // Part 0 is read again and no longer matches what was sent before, so the upload ends without
    // sending it. Otherwise the backup would mix two states of the archive, and the log shows no
    // request after the manifest.
    QTest::newRow("the archive changed meanwhile") << qint64(0) << false << QByteArray() << true << QStringList()
                                                   << QStringLiteral("The backup is damaged (part 0).");
}

// Three parts; the server asks again for what it lacks.
void TestMacBackupService::missingParts()
{
    QFETCH(qint64, forget);
    QFETCH(bool, forgetAlways);
    QFETCH(QByteArray, firstAnswer);
    QFETCH(bool, changeArchive);
    QFETCH(QStringList, afterManifest);
    QFETCH(QString, sentence);
    const QString archive = path(QStringLiteral("backup.archive"));
    // Two full parts and one of a single byte, which makes three.
    writeArchive(archive, 2 * partBytes + 1);
    if (forget >= 0)
        m_server->forgetPart(forget, forgetAlways);
    // Stands in for the server's answer to the first manifest only; the second one reaches the
    // server's own logic.
    if (!firstAnswer.isEmpty())
        m_server->addFault("PUT", QStringLiteral("/v1/backup/.*/manifest"), Fault{.status = 409, .body = firstAnswer});
    if (changeArchive) {
        // The signal gives the right moment: by the time the manifest's request is logged all
        // parts have gone up, so the change hits only the part that is read again.
        connect(m_server.get(), &SyncTestServer::requestLogged, this, [this, archive] {
            const auto request = m_server->requests().last();
            if (request.method != "PUT" || !request.path.endsWith(QLatin1String("/manifest")))
                return;
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Byte 10 lies in part 0, the part this row makes the server forget, and behind the
            // mark at the beginning.
            QVERIFY(file.seek(10));
            file.write("changed");
        });
    }

    const Ending ending = endingOf(m_service->upload(archive, stats, QStringLiteral("Pemzo Clipboard"),
                                                     QStringLiteral("2.1"), now, recorder()));

    QCOMPARE(ending.sentence, sentence);
    // An empty sentence in the table stands for an upload that succeeds.
    QCOMPARE(ending.done, sentence.isEmpty());
    // Nothing is reported while parts go again.
    QCOMPARE(m_steps, expectedSteps(3));
    const auto requests = m_server->requests();
    QStringList log = backupLog(requests);
    const QStringList upload{QStringLiteral("HEAD manifest"), QStringLiteral("GET newest"), QStringLiteral("PUT 0"),
                             QStringLiteral("PUT 1"), QStringLiteral("PUT 2"), QStringLiteral("PUT manifest")};
    // The first round is the same in all rows; they differ only in what follows the first
    // manifest.
    QCOMPARE(log.mid(0, upload.size()), upload);
    QCOMPARE(log.mid(upload.size()), afterManifest);
    // A part sent again is the very part sent before.
    QHash<QString, std::pair<QByteArray, QByteArray>> firstSent;
    // Remembers the first sending of each part by its path and compares later ones with it. The
    // body must be the same to the byte, since the manifest holds the checksum of the first
    // sending, and sealing with a new random prefix would give other bytes.
    for (const auto& request : requests) {
        if (request.method != "PUT" || request.path.endsWith(QLatin1String("/manifest")))
            continue;
        const auto sent = std::make_pair(request.body, request.header("X-Backup-SHA256").value_or(QByteArray()));
        // The header with the checksum must fit the body it came with, in a second sending too.
        QCOMPARE(MacBackup::sha256(sent.first).toUtf8(), sent.second);
        if (firstSent.contains(request.path))
            QVERIFY2(firstSent.value(request.path) == sent, qPrintable(request.path));
        else
            firstSent.insert(request.path, sent);
    }
    if (ending.done)
        QVERIFY(m_server->backup(token, date)->manifest);
}

void TestMacBackupService::aFailedPartEndsTheUpload_data()
{
    // Each position is tried: the first part, one in the middle and the last.
    QTest::addColumn<qint64>("failing");
    for (qint64 n = 0; n < 3; ++n)
        QTest::addRow("part %lld of 3", static_cast<long long>(n)) << n;
}

// A part the server refuses ends the upload there, with no part after it
// and no manifest.
void TestMacBackupService::aFailedPartEndsTheUpload()
{
    QFETCH(qint64, failing);
    const QString archive = path(QStringLiteral("backup.archive"));
    writeArchive(archive, 2 * partBytes + 1);
    // The pattern ends in the part's number, so the manifest and the other parts are answered as
    // usual.
    m_server->addFault("PUT", QStringLiteral("/v1/backup/.*/") + QString::number(failing), Fault{.status = 503});

    const Ending ending = endingOf(m_service->upload(archive, stats, QStringLiteral("Pemzo Clipboard"),
                                                     QStringLiteral("2.1"), now, recorder()));

    QCOMPARE(ending.sentence, QStringLiteral("The sync server answered 503."));
    // A step is reported once its part has been accepted. If part 1 fails, there are two steps, 0
    // of 3 and 1 of 3.
    QCOMPARE(m_steps, expectedSteps(3).first(failing + 1));
    QStringList sent{QStringLiteral("HEAD manifest"), QStringLiteral("GET newest")};
    for (qint64 n = 0; n <= failing; ++n)
        sent.append(QStringLiteral("PUT ") + QString::number(n));
    QCOMPARE(backupLog(m_server->requests()), sent);
    const std::optional<SyncTestServer::Backup> kept = m_server->backup(token, date);
    // Parts sent before the failure may remain on the server, but without a manifest they make no
    // backup.
    QVERIFY(!kept || !kept->manifest);
}

void TestMacBackupService::preconditions_data()
{
    QTest::addColumn<bool>("earlierBackup");
    QTest::addColumn<BackupHeaders>("headers");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QStringList>("log");

    // The two questions that come before any part. A refusal ends the log after the first or the
    // second of them.
    const QStringList asked{QStringLiteral("HEAD manifest"), QStringLiteral("GET newest")};
    const QStringList sent = asked + QStringList{QStringLiteral("PUT 0"), QStringLiteral("PUT manifest")};
    QTest::newRow("no backup yet") << false << BackupHeaders::full << QString() << sent;
    QTest::newRow("an earlier backup") << true << BackupHeaders::full << QString() << sent;
    // The answer to HEAD already shows that the server can't keep parts, so the newest backup
    // isn't asked for.
    QTest::newRow("a server without parts")
        << false << BackupHeaders::noAdvert << oldServer << QStringList{QStringLiteral("HEAD manifest")};
    QTest::newRow("newest without a format") << true << BackupHeaders::noFormat << oldServer << asked;
    // The format is compared with its exact spelling; a capital letter is enough for a refusal.
    QTest::newRow("newest in Parts") << true << BackupHeaders::capitalFormat << oldServer << asked;
    QTest::newRow("newest without a date") << true << BackupHeaders::noDate << oldServer << asked;
    // The date from the server would become part of a path, so one that isn't a plain date name is
    // refused before it is used.
    QTest::newRow("newest with a date that leads elsewhere")
        << true << BackupHeaders::hostileDate << QStringLiteral("The sync server sent something unexpected.") << asked;
    // Another platform's backup doesn't stand in this computer's way.
    QTest::newRow("newest is the phone's") << true << BackupHeaders::phonePlatform << QString() << sent;
    // A missing platform doesn't stop the upload, whereas a missing format or date does.
    QTest::newRow("newest without a platform") << true << BackupHeaders::noPlatform << QString() << sent;
}

void TestMacBackupService::preconditions()
{
    QFETCH(bool, earlierBackup);
    QFETCH(BackupHeaders, headers);
    QFETCH(QString, sentence);
    QFETCH(QStringList, log);
    // 86'400'000 milliseconds are one day, so the earlier backup has another date and can't be
    // confused with the one under test.
    if (earlierBackup)
        upload(10, now - 86'400'000);
    // The earlier upload has logged requests of its own, which don't belong in the comparison.
    m_server->clearRequests();
    // Set after the earlier upload, which has to go through with normal headers.
    m_server->setBackupHeaders(headers);
    const QString archive = path(QStringLiteral("backup.archive"));
    writeArchive(archive, 1000);

    const Ending ending = endingOf(m_service->upload(archive, stats, QStringLiteral("Pemzo Clipboard"),
                                                     QStringLiteral("2.1"), now, recorder()));

    QCOMPARE(ending.sentence, sentence);
    QCOMPARE(backupLog(m_server->requests()), log);
    // A refused upload reports no progress at all, not even the first step with nothing done.
    QCOMPARE(m_steps, sentence.isEmpty() ? expectedSteps(1) : Steps());
    // Looks under the new date, so the earlier backup doesn't count; after a refusal nothing may
    // exist there.
    QCOMPARE(m_server->backup(token, date).has_value(), sentence.isEmpty());
}

void TestMacBackupService::opening_data()
{
    // The rows also fix the order of the checks in open(): first the seal, then whether the
    // content reads, then the version, the platform, and last the parts and sizes. Where several
    // things are wrong, the earliest check gives the answer.
    QTest::addColumn<QByteArray>("sealed");
    QTest::addColumn<std::optional<Failure>>("failure");

    const Manifest good = twoParts();
    // Seals under the date that opening() asks for, whatever date the manifest itself holds.
    const auto sealed = [](const Manifest& manifest) { return sealManifest(manifest, linkKey, date); };
    // Each row starts from a copy of the good manifest, so changes don't add up from row to row.
    const auto changed = [&good](auto change) {
        Manifest manifest = good;
        change(manifest);
        return manifest;
    };
    const std::optional<Failure> opens;
    const std::optional<Failure> damaged = Failure::damaged(QStringLiteral("manifest"));
    const QByteArray goodSealed = sealed(good);

    QTest::newRow("a manifest of this link") << goodSealed << opens;
    QTest::newRow("another link") << sealManifest(good, QByteArray(32, '\x42'), date)
                                  << std::optional<Failure>(Failure::wrongKey());
    // The date is part of the label. A sealed manifest that the server hands out under another
    // backup's date therefore doesn't open, and that looks just like a wrong key.
    QTest::newRow("kept under another date")
        << sealManifest(good, linkKey, QStringLiteral("2026-12-18T08-05-09-042Z")) << std::optional(Failure::wrongKey());
    QByteArray tampered = goodSealed;
    tampered[40] = char(tampered[40] ^ 0x01);
    QTest::newRow("a tampered byte") << tampered << std::optional(Failure::wrongKey());
    // Content too short to open is answered like a wrong key, too.
    QTest::newRow("cut short") << goodSealed.left(27) << std::optional(Failure::wrongKey());
    // The seal is right but the text inside breaks off, so the key can't be at fault and the
    // answer is damaged.
    QTest::newRow("not JSON") << ClipCrypto(MacBackup::key(linkKey)).sealBlob("{\"v\":", MacBackup::manifestLabel(date))
                              << damaged;
    QTest::newRow("v 3") << sealed(changed([](Manifest& m) { m.v = 3; })) << std::optional(Failure::newer());
    // A newer version may have other rules for platform and parts, so it is named first and the
    // user hears that an update is needed.
    QTest::newRow("v 3 of the phone and damaged")
        << sealed(changed([](Manifest& m) {
               m.v = 3;
               m.platform = QStringLiteral("ios");
               m.parts.removeLast();
           }))
        << std::optional(Failure::newer());
    QTest::newRow("the phone's") << sealed(changed([](Manifest& m) { m.platform = QStringLiteral("ios"); }))
                                 << std::optional(Failure::notFromAMac());
    // The platform comes before the parts: a phone's backup isn't called damaged for being laid
    // out differently.
    QTest::newRow("the phone's and damaged") << sealed(changed([](Manifest& m) {
        m.platform = QStringLiteral("ios");
        m.parts.removeLast();
    })) << std::optional(Failure::notFromAMac());
    QTest::newRow("no platform") << sealed(changed([](Manifest& m) { m.platform = std::nullopt; }))
                                 << std::optional(Failure::notFromAMac());
    // The platform has to be exactly "mac", in lower case.
    QTest::newRow("platform Mac") << sealed(changed([](Manifest& m) { m.platform = QStringLiteral("Mac"); }))
                                  << std::optional(Failure::notFromAMac());
    // The count is right, but each part's number must equal its place in the list, as the next row
    // also shows.
    QTest::newRow("parts 0, 2") << sealed(changed([](Manifest& m) { m.parts[1].n = 2; })) << damaged;
    QTest::newRow("parts 1, 0") << sealed(changed([](Manifest& m) { std::swap(m.parts[0], m.parts[1]); })) << damaged;
    // plainBytes is ten bytes more than one part, which takes two parts; neither one nor three
    // will do.
    QTest::newRow("a part too few") << sealed(changed([](Manifest& m) { m.parts.removeLast(); })) << damaged;
    QTest::newRow("a part too many")
        << sealed(changed([](Manifest& m) { m.parts.append(MacBackup::Part{2, 36, QString(64, u'c')}); })) << damaged;
    // The upper edge: an archive of exactly one part's size needs no second, empty part.
    QTest::newRow("exactly one part's bytes in one part") << sealed(changed([](Manifest& m) {
        m.plainBytes = partBytes;
        m.parts.removeLast();
    })) << opens;
    // The lower edge: an empty archive still has one part, so a list of none is damaged.
    QTest::newRow("plainBytes 0 in one part") << sealed(changed([](Manifest& m) {
        m.plainBytes = 0;
        m.parts.removeLast();
    })) << opens;
    QTest::newRow("plainBytes 0 in two parts") << sealed(changed([](Manifest& m) { m.plainBytes = 0; })) << damaged;
    QTest::newRow("plainBytes 0 in no parts") << sealed(changed([](Manifest& m) {
        m.plainBytes = 0;
        m.parts.clear();
    })) << damaged;
    // With the largest qint64, a count made by adding partBytes - 1 before dividing would
    // overflow. The answer has to be a plain damaged.
    QTest::newRow("plainBytes at the end of the range") << sealed(changed([](Manifest& m) {
        m.plainBytes = std::numeric_limits<qint64>::max();
    })) << damaged;
    // The label fits the date it was asked for, but the manifest names another day inside. Both
    // have to agree.
    QTest::newRow("its own date differs")
        << sealed(changed([](Manifest& m) { m.date = QStringLiteral("2026-12-18T08-05-09-042Z"); })) << damaged;
}

void TestMacBackupService::opening()
{
    QFETCH(QByteArray, sealed);
    QFETCH(std::optional<Failure>, failure);
    std::optional<Manifest> opened;
    // Assigned within the lambda, so `opened` stays empty when open() throws, and is read below
    // only if no failure was expected.
    QCOMPARE(test::backupFailureOf([&] { opened = m_service->open(sealed, date); }), failure);
    // partCount() and the list agree in each manifest that opens: 2 for partBytes + 10, and 1 for
    // partBytes as well as for 0.
    if (!failure)
        QCOMPARE(opened->parts.size(), MacBackupService::partCount(opened->plainBytes));
}

void TestMacBackupService::faults_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("pathPattern");
    QTest::addColumn<Fault>("fault");
    // How many requests the fault hits. 1 leaves a second attempt alone; 10 is meant to outlast
    // the attempts made.
    QTest::addColumn<int>("times");
    QTest::addColumn<bool>("transport");
    QTest::addColumn<QString>("sentence"); // empty: the operation succeeds
    // For a failed download this is the plaintext of the parts before the failing one; -1 means
    // that the file isn't looked at.
    QTest::addColumn<qint64>("fileBytes"); // what a download leaves in its file

    // Patterns and not fixed paths, with the date left open. They have to match the whole path, so
    // part 0 doesn't also stand for part 10.
    const QString part0 = QStringLiteral("/v1/backup/.*/0");
    const QString part1 = QStringLiteral("/v1/backup/.*/1");
    // Qt sends a request again on its own when the connection closes before any answer.
    QTest::newRow("connection dropped during a part upload")
        << Op::upload << QByteArray("PUT") << part0 << Fault{.drop = true} << 10 << true << QString() << qint64(-1);
    // The parts are already up at this point. A 503 isn't a list of missing parts, so nothing is
    // sent again.
    QTest::newRow("503 on the manifest upload")
        << Op::upload << QByteArray("PUT") << QStringLiteral("/v1/backup/.*/manifest") << Fault{.status = 503} << 1
        << false << QStringLiteral("The sync server answered 503.") << qint64(-1);
    // Damage on the way to a sealed manifest can't be told from a wrong key, and it isn't fetched
    // a second time.
    QTest::newRow("a tampered manifest")
        << Op::newest << QByteArray("GET") << QStringLiteral("/v1/backup") << Fault{.flipByte = 30} << 1 << false
        << QStringLiteral("This backup was made with a different link code.") << qint64(-1);
    // The shortened body doesn't fit the manifest's checksum, so the part is fetched once more and
    // the download succeeds.
    QTest::newRow("a part served short once")
        << Op::download << QByteArray("GET") << part0 << Fault{.shortBody = 100} << 1 << false << QString()
        << partBytes + 1;
    QTest::newRow("a part with a flipped byte once")
        << Op::download << QByteArray("GET") << part1 << Fault{.flipByte = 20} << 1 << false << QString()
        << partBytes + 1;
    // The second answer is no better, so the download gives up. Part 0 is already written, and
    // nothing of the bad part 1 follows it.
    QTest::newRow("a part served short always")
        << Op::download << QByteArray("GET") << part1 << Fault{.shortBody = 30} << 10 << false
        << QStringLiteral("The backup is damaged (part 1).") << partBytes;
    // Here the first part is the bad one, so the file stays empty.
    QTest::newRow("a part with a flipped byte always")
        << Op::download << QByteArray("GET") << part0 << Fault{.flipByte = 1000} << 10 << false
        << QStringLiteral("The backup is damaged (part 0).") << qint64(0);
    // The connection breaks within the body. That is an error of the transfer and not a wrong
    // checksum, hence transport and Qt's own sentence.
    QTest::newRow("a body cut mid-way")
        << Op::download << QByteArray("GET") << part1 << Fault{.closeAfter = 20} << 10 << true << QString()
        << partBytes;
    // A 404 ends the download at once; only a body that doesn't fit its checksum is worth a second
    // attempt.
    QTest::newRow("a part lost by the server")
        << Op::download << QByteArray("GET") << part1 << Fault{.status = 404} << 1 << false
        << QStringLiteral("Not found on the sync server.") << partBytes;
    // One byte more than the largest sealed part. The cap keeps a server from filling the memory
    // with an endless answer.
    QTest::newRow("a part answer past the cap")
        << Op::download << QByteArray("GET") << part0 << Fault{.streamBytes = MacBackup::maxSealedPartBytes + 1} << 1
        << false << QStringLiteral("The server's answer was too large.") << qint64(0);
}

void TestMacBackupService::faults()
{
    QFETCH(Op, op);
    QFETCH(QByteArray, method);
    QFETCH(QString, pathPattern);
    QFETCH(Fault, fault);
    QFETCH(int, times);
    QFETCH(bool, transport);
    QFETCH(QString, sentence);
    QFETCH(qint64, fileBytes);
    const QString archive = path(QStringLiteral("backup.archive"));
    const QString restored = path(QStringLiteral("restored.archive"));
    std::optional<Manifest> sent;
    // An upload needs just an archive. The other two operations need a backup that is already
    // there, of two parts, the second holding one byte.
    if (op == Op::upload)
        writeArchive(archive, 1000);
    else
        sent = upload(partBytes + 1);
    m_server->clearRequests();
    // Set only now, so that the fault can't hit the upload that prepares the test.
    m_server->addFault(method, pathPattern, fault, times);

    Ending ending;
    switch (op) {
    case Op::upload:
        ending = endingOf(m_service->upload(archive, stats, QStringLiteral("Pemzo Clipboard"), QStringLiteral("2.1"),
                                            now, {}));
        break;
    case Op::newest: ending = endingOf(m_service->newest()); break;
    case Op::download: ending = endingOf(m_service->download(*sent, restored, {})); break;
    }

    QCOMPARE(ending.transport, transport);
    // Qt words these sentences, so the test asks only that there is one.
    if (transport)
        QVERIFY(!ending.done && !ending.sentence.isEmpty());
    else
        QCOMPARE(ending.sentence, sentence);
    if (fileBytes >= 0)
        QCOMPARE(QFileInfo(restored).size(), fileBytes);
    // After a repeated fetch the file must be the archive again, with nothing left in it from the
    // bad first answer.
    if (ending.done && op == Op::download)
        QCOMPARE(fileSha(restored), fileSha(archive));
    // After a failure, nothing but the failed request (again, or fetched once more).
    const auto requests = m_server->requests();
    // Anchored, so that it picks the same requests as the patterns in the table are meant for.
    const QRegularExpression faulted(QRegularExpression::anchoredPattern(pathPattern));
    qsizetype first = 0;
    // Looks for the first request that the fault was set for; the check below fails if none was
    // made, as the fault would then have tested nothing.
    while (first < requests.size() && !(requests[first].method == method && faulted.match(requests[first].path).hasMatch()))
        ++first;
    QVERIFY(first < requests.size());
    // From there on only the same request may appear. A later part or a manifest would mean that
    // the operation went on after its failure.
    if (!ending.done) {
        for (qsizetype i = first; i < requests.size(); ++i)
            QCOMPARE(requests[i].method + ' ' + requests[i].path.toUtf8(),
                     requests[first].method + ' ' + requests[first].path.toUtf8());
    }
}

void TestMacBackupService::aManifestWithoutPartsDownloadsNothing()
{
    Manifest empty = twoParts();
    // open() refuses a manifest like this one, so it is handed to download() directly. The result
    // is an empty file, owner-only like any other, and one step of 0 of 0.
    empty.parts.clear();
    const QString restored = path(QStringLiteral("restored.archive"));
    test::runTask(m_service->download(empty, restored, recorder()));
    QCOMPARE(m_steps, (Steps{{0, 0}}));
    QVERIFY(QFileInfo::exists(restored));
    QCOMPARE(QFileInfo(restored).size(), qint64(0));
    QCOMPARE(modeOf(restored), 0600);
    QCOMPARE(m_server->requests().size(), 0);
}

// A server slow to answer each part: nothing of the next part is read
// meanwhile, and nothing of one part stays once the next comes. Measured in a
// child program, with the server here.
void TestMacBackupService::holdsOnePartAtATime()
{
    const Fault slow{.delay = 0.3};
    // The digits at the end leave the manifest out. 100 is far more than the six parts that the
    // child's two backups send and fetch.
    m_server->addFault("PUT", QStringLiteral("/v1/backup/[^/]+/[0-9]+"), slow, 100);
    m_server->addFault("GET", QStringLiteral("/v1/backup/[^/]+/[0-9]+"), slow, 100);
    test::ChildProgram child({m_server->url().toString(), m_dir->path()});
    // The download's figure is the last thing the child says, so when it is there the upload's is
    // too. If it doesn't come in time, the message shows what the child said.
    QVERIFY2(child.waitForPrefix("download grew ", 240'000), qPrintable(child.lines().join('\n')));
    // One part read from the archive, and its sealed copy.
    constexpr qint64 onePartKib = (partBytes + MacBackup::maxSealedPartBytes) / 1024;
    // Both directions have the same limit, and each is checked against the figure in the child's
    // own line.
    for (const QByteArray& transfer : {QByteArray("upload"), QByteArray("download")}) {
        const QByteArray said = child.last(transfer + " grew ").value_or(QByteArray());
        // The number stands after the last blank: "upload grew 41000" gives 41000.
        const qint64 grown = said.mid(said.lastIndexOf(' ') + 1).toLongLong();
        // An absent line would read as 0 and pass the limit, so it is ruled out first.
        QVERIFY2(!said.isEmpty() && grown <= onePartKib,
                 qPrintable(QStringLiteral("%1 KiB above the program's own, at most %2").arg(QString::fromLatin1(said)).arg(onePartKib)));
    }
    // The small backup has another date and isn't counted. Exactly one manifest shows that the
    // large upload went through without a second round.
    QCOMPARE(m_server->requests("PUT", QStringLiteral("/v1/backup/%1/manifest").arg(date)).size(), 1);
}

// Written out because the same program also serves as the measured child. That has to be decided
// before the application is made here: runMemoryChild() makes its own, and a program may have only
// one at a time.
int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runMemoryChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestMacBackupService test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "TestMacBackupService.moc"
