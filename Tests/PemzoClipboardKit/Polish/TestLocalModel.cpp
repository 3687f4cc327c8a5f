/*
 * Takes a local model through its life: the stamp that marks a file as verified, download,
 * switching, removal, adopting a file the user picked, starting the server, and clearing up after
 * an earlier run. The file server and its content are made once and shared, so init() resets the
 * server's script, requests and pace before each test. Each test works in a new folder. Where
 * state changes matter, a Rig joins the model to a fake clock and in-memory processes and records
 * each change as text, and the tests compare that list with the expected order.
 */
#include "PemzoClipboardKit/Polish/LocalModel.h"

#include "PemzoPlatform/Process/MemoryChildProcesses.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include "LocalModelStates.h"
#include "Support/FakeClock.h"
#include "Support/LogCapture.h"
#include "Support/ModelFileServer.h"
#include "Support/RunTask.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>

using namespace pemzo;
using pemzo::test::FakeClock;
using pemzo::test::stateText;
using pemzo::test::LogCapture;
using pemzo::test::ModelFileServer;
using pemzo::test::runTask;
using Fault = ModelFileServer::Fault;
using State = LocalModel::State;
using Problem = AudioFileReader::Problem;

namespace {

// The length of the served content and also the size that entry() announces; the two have to agree
// for a download to succeed.
constexpr qint64 fileSize = 300'000;

// The fixed seed gives the same bytes on every run. The bound of 256 is exclusive, so values run
// from 0 to 255.
QByteArray randomBytes(qint64 size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// Gives lower-case hex, the form the catalog's digests have.
QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // Opening a QFile for writing doesn't create missing folders, and freshFolder() only makes up
    // a path.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed check marks the test as failed but returns from this helper only; the caller goes
    // on.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that can't be opened reads as empty, so a missing file and an empty one look the same to
// the caller.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Goes to the system call because the stamp tests need to set the time to the nanosecond.
bool setModified(const QString& path, qint64 seconds, long nanoseconds)
{
    // The first element is the access time, the second the modification time; both get the same
    // value.
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Tells whether two paths lead to the same data, since links share an inode. The number identifies
// a file only within one file system, and 0 means that stat failed.
ino_t inode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Tells file systems apart, for the adoption test that needs two of them.
dev_t device(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

// Expected both when the digest differs and when the entry has none. The state shows it after
// "failed: ", the problem log without that prefix.
const QString checksumFailure =
    QStringLiteral("Couldn't download it: The file couldn't be read (the download didn't check out; try again).");

} // namespace

class TestLocalModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Filled once in initTestCase(); the tests only read it.
    QByteArray m_content;
    // Declared after m_dir, so it is destroyed first, while the folder it serves still exists.
    std::unique_ptr<ModelFileServer> m_server;
    // Counts on through the whole run, so each row of a data-driven test gets a new folder as
    // well. The first is LLM-1.
    int m_folders = 0;

    // Each test its own model folder.
    QString freshFolder() { return m_dir.filePath(QStringLiteral("LLM-%1").arg(++m_folders)); }

    // The served file as an entry named like the recommended one.
    LocalLLM entry(const QString& digest) const
    {
        // Keeping the name matters to the adoption test, which expects "Gemma 4 E4B" in its
        // message. The digest is left to the caller, so that a test can also ask for a wrong one
        // or none.
        LocalLLM model = LocalLLM::gemma4E4B();
        model.url = m_server->url(QStringLiteral("model.gguf"));
        model.bytes = fileSize;
        model.sha256 = digest;
        return model;
    }

    // A model together with the services it is given by pointer. The model is declared last and so
    // destroyed first, while the clock, the problem log, the processes and the list of states are
    // still there. The callback holds this, so a Rig has to stay where it was built.
    struct Rig {
        FakeClock clock;
        ProblemLog problems{20};
        MemoryChildProcesses processes;
        QStringList states;
        std::unique_ptr<LocalModel> model;

        // The port is what the free-port search finds; 0 for none.
        Rig(const LocalLLM& entry, const QString& folder, quint16 port = 41999)
        {
            LocalModel::Services services;
            services.processes = &processes;
            services.scheduler = &clock;
            services.problems = &problems;
            services.freePort = [port] { return port; };
            model = std::make_unique<LocalModel>(entry, folder, services);
            // Set only after construction, so the state the model starts in is never in the list;
            // states holds later changes alone.
            model->onChange = [this] { states.append(stateText(model->state())); };
        }

        bool finishDownload() { return test::finishDownload(*model, clock); }
    };

    // A verified model file in the folder, as a finished download leaves it.
    void placeModel(const QString& folder, const LocalLLM& model, const QByteArray& bytes = {})
    {
        // Empty bytes stand for the served content, so this can't place an empty file.
        writeFile(QDir(folder).filePath(LocalModel::modelFile(model)), bytes.isEmpty() ? m_content : bytes);
        // The stamp is written without comparing the digest, so any bytes placed here count as
        // verified. The file has to exist first, as the stamp records its size and time.
        LocalModel(model, folder).writeStamp();
    }

private Q_SLOTS:
    // A failed check here keeps the tests from running, as they depend on the served file.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_content = randomBytes(fileSize, 47);
        writeFile(m_dir.filePath("served/model.gguf"), m_content);
        m_server = std::make_unique<ModelFileServer>(m_dir.filePath("served"));
        QVERIFY(m_server->start());
    }

    // The server and the static serverOverride outlive a test, so faults, requests or a program
    // set by one would otherwise show up in the next.
    void init()
    {
        m_server->clearScript();
        m_server->clearRequests();
        m_server->setPace(0, 0);
        LocalModel::serverOverride.reset();
    }

    // Runs even when a failed check ended the test early, so the override never stays behind.
    void cleanup() { LocalModel::serverOverride.reset(); }

    // ---- The verified stamp

    void stampHoldsSizeAndModificationTime_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<long>("nanoseconds");
        QTest::addColumn<QString>("time");
        // The seconds keep one decimal when whole, and trailing zeros are dropped otherwise:
        // 250,000,000 nanoseconds become .25. With the size in front, the second row's stamp reads
        // 300000:1700000000.25.
        QTest::newRow("whole seconds") << qint64(1'700'000'000) << 0L << QStringLiteral("1700000000.0");
        QTest::newRow("a quarter second") << qint64(1'700'000'000) << 250'000'000L << QStringLiteral("1700000000.25");
    }

    void stampHoldsSizeAndModificationTime()
    {
        QFETCH(qint64, seconds);
        QFETCH(long, nanoseconds);
        QFETCH(QString, time);
        const QString folder = freshFolder();
        const LocalLLM model = entry(sha256(m_content));
        const QString file = QDir(folder).filePath(LocalModel::modelFile(model));
        writeFile(file, m_content);
        // The time has to be set before writeStamp() records it; afterwards it would make the
        // stamp stale.
        QVERIFY(setModified(file, seconds, nanoseconds));
        LocalModel local(model, folder);
        QVERIFY(!local.verified());
        local.writeStamp();
        QCOMPARE(readFile(local.stampPath()), (QString::number(fileSize) + u':' + time).toUtf8());
        QVERIFY(local.verified());
        // The mask 0x0077 covers the group and other bits of QFile's permissions, so only the
        // owner may have access.
        QCOMPARE(QFileInfo(local.stampPath()).permissions() & 0x0077, QFile::Permissions());
    }

    // The stamp stands for the digest: a file touched after it no longer counts.
    void aTouchedFileIsNoLongerVerified()
    {
        const QString folder = freshFolder();
        const LocalLLM model = entry(sha256(m_content));
        placeModel(folder, model);
        // Gives the model a server program, so the stale stamp alone is what turns isAvailable()
        // false.
        LocalModel::serverOverride = QStringLiteral("/bin/true");
        {
            LocalModel local(model, folder);
            QCOMPARE(stateText(local.state()), QStringLiteral("ready"));
            QVERIFY(local.isAvailable());
            // Size and bytes stay the same and only the time moves on by a second. The same object
            // notices, so verified() looks at the file again instead of keeping its first answer.
            QVERIFY(setModified(local.modelPath(), QFileInfo(local.modelPath()).lastModified().toSecsSinceEpoch() + 1, 0));
            QVERIFY(!local.verified());
            QVERIFY(!local.isAvailable());
        }
        // A new object works its state out from the folder, where the stamp no longer fits the
        // file.
        QCOMPARE(stateText(LocalModel(model, folder).state()), QStringLiteral("notDownloaded"));
    }

    void whatTheFolderHolds()
    {
        const QString folder = freshFolder();
        const LocalLLM small = LocalLLM::gemma4E2B();
        LocalModel local(LocalLLM::gemma4E4B(), folder);
        // The folder doesn't have to exist: freshFolder() has only named it, and nothing has been
        // written yet.
        QCOMPARE(local.diskBytes(), 0);
        QVERIFY(local.downloaded().isEmpty());
        writeFile(QDir(folder).filePath(LocalModel::modelFile(small)), "12345");
        writeFile(QDir(folder).filePath("notes.txt"), "123");
        QCOMPARE(local.downloaded(), QList<LocalLLM>{small}); // stamps unchecked
        // Files of any kind count: 5 bytes in the model file and 3 in the notes make 8.
        QCOMPARE(local.diskBytes(), 8);
        // This asks about the model in use, E4B, while the file present belongs to E2B.
        QVERIFY(!local.isDownloaded());
    }

    // ---- Download

    void downloadVerifiesAndStamps()
    {
        const QString folder = freshFolder();
        // Slows the transfer so that progress is seen in several steps, which the check for more
        // than two entries below needs.
        m_server->setPace(30'000, 0.005);
        Rig rig(entry(sha256(m_content)), folder);
        LogCapture log(QStringLiteral("app.pemzo.mac.voice"));
        rig.model->download();
        QCOMPARE(rig.states.value(0), QStringLiteral("downloading 0"));
        QVERIFY(rig.finishDownload());
        QCOMPARE(stateText(rig.model->state()), QStringLiteral("ready"));
        QVERIFY(rig.model->isDownloaded());
        QCOMPARE(readFile(rig.model->modelPath()), m_content);
        QVERIFY(!QFileInfo::exists(rig.model->partPath()));
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFile::Permissions());
        // Progress rises to the whole, then the file is in place.
        const QStringList progress = rig.states.mid(0, rig.states.size() - 1);
        QVERIFY(progress.size() > 2);
        // Starts below zero so that the first value, 0, passes the strict comparison. From then on
        // a repeated or falling value fails.
        double last = -1;
        for (const QString& state : progress) {
            QVERIFY2(state.startsWith("downloading "), qPrintable(state));
            // "downloading " is 12 characters long, so "downloading 0.5" leaves 0.5.
            const double value = state.mid(12).toDouble();
            QVERIFY(value > last);
            last = value;
        }
        QCOMPARE(last, 1.0);
        QCOMPARE(log.matching("downloaded the local polish model").size(), 1);
        QVERIFY(rig.problems.recent().isEmpty());
    }

    void wrongBytesFailAndLeaveNothing()
    {
        const QString folder = freshFolder();
        // The size is right and only the digest is of other bytes, so the transfer completes and
        // the failure comes from the final check. Neither the part nor a model file may remain, or
        // a later try could build on wrong bytes.
        Rig rig(entry(sha256("other bytes")), folder);
        rig.model->download();
        QVERIFY(rig.finishDownload());
        QCOMPARE(stateText(rig.model->state()), QStringLiteral("failed: ") + checksumFailure);
        QVERIFY(!QFileInfo::exists(rig.model->partPath()));
        QVERIFY(!QFileInfo::exists(rig.model->modelPath()));
        QCOMPARE(rig.problems.recent().size(), 1);
        QCOMPARE(rig.problems.recent().first().area, QStringLiteral("this computer's model"));
        QCOMPARE(rig.problems.recent().first().message, checksumFailure);
    }

    // The check is never skipped: without a digest nothing is fetched at all.
    void noDigestNoDownload()
    {
        Rig rig(entry(QString()), freshFolder());
        rig.model->download();
        QVERIFY(rig.finishDownload());
        QCOMPARE(stateText(rig.model->state()), QStringLiteral("failed: ") + checksumFailure);
        QVERIFY(m_server->requests().isEmpty());
    }

    void aCutConnectionKeepsThePartForTheNextTry()
    {
        const QString folder = freshFolder();
        // The first answer breaks off after 70,000 bytes. The 404s queued behind it make the
        // model's own further tries fail too, so the download ends as failed with the part still
        // on disk.
        m_server->enqueue({Fault::dropAfter, 70'000});
        m_server->enqueue({Fault::status, 404}, 20);
        Rig rig(entry(sha256(m_content)), folder);
        rig.model->download();
        QVERIFY(rig.finishDownload());
        QVERIFY2(rig.model->state().message.startsWith("Couldn't download it: "), qPrintable(rig.model->state().message));
        QCOMPARE(QFileInfo(rig.model->partPath()).size(), 70'000);

        // Drops the 404s that weren't used up, so the next try gets the real file.
        m_server->clearScript();
        m_server->clearRequests();
        rig.model->download();
        QVERIFY(rig.finishDownload());
        QCOMPARE(stateText(rig.model->state()), QStringLiteral("ready"));
        QCOMPARE(m_server->requests().size(), 1);
        // Range offsets count from 0: the part holds bytes 0 to 69,999, so the rest starts at
        // 70000. The content check below shows that both pieces were joined without a gap or
        // overlap.
        QCOMPARE(m_server->requests().first().range, std::optional<QByteArray>("bytes=70000-"));
        QCOMPARE(readFile(rig.model->modelPath()), m_content);
    }

    void aRunningDownloadIgnoresAnotherAndASwitch()
    {
        const QString folder = freshFolder();
        m_server->setPace(10'000, 0.01);
        const LocalLLM model = entry(sha256(m_content));
        Rig rig(model, folder);
        rig.model->download();
        // Neither this call nor the switch may disturb the running download. One request and a
        // single "downloading 0" at the end show that it wasn't started over, and the model in use
        // stays the same.
        rig.model->download();
        rig.model->use(LocalLLM::gemma4E2B());
        QCOMPARE(rig.model->model(), model);
        QVERIFY(rig.finishDownload());
        QCOMPARE(stateText(rig.model->state()), QStringLiteral("ready"));
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(rig.states.count(QStringLiteral("downloading 0")), 1);
    }

    // ---- Switching and removing

    void useSwitchesByFileAndStamp()
    {
        const QString folder = freshFolder();
        const LocalLLM large = entry(sha256(m_content));
        LocalLLM small = LocalLLM::gemma4E2B();
        // These 11 bytes have neither the size nor the digest of the entry, yet the switch below
        // reports ready: use() goes by file and stamp and doesn't hash the file again.
        placeModel(folder, small, "small model");
        Rig rig(large, folder);
        QCOMPARE(stateText(rig.model->state()), QStringLiteral("notDownloaded"));
        rig.model->use(small);
        QCOMPARE(rig.model->model(), small);
        QCOMPARE(rig.states, QStringList{"ready"});
        // Choosing the model already in use reports nothing.
        rig.model->use(small);
        QCOMPARE(rig.states, QStringList{"ready"});
        rig.model->use(large);
        QCOMPARE(rig.states, (QStringList{"ready", "notDownloaded"}));
    }

    void removeDeletesTheModelAndItsStamp()
    {
        const QString folder = freshFolder();
        const LocalLLM model = entry(sha256(m_content));
        placeModel(folder, model);
        Rig rig(model, folder);
        QCOMPARE(stateText(rig.model->state()), QStringLiteral("ready"));
        rig.model->remove();
        // Only the removal is listed; the ready state before it was there when the Rig was built.
        QCOMPARE(rig.states, QStringList{"notDownloaded"});
        QVERIFY(!QFileInfo::exists(rig.model->modelPath()));
        QVERIFY(!QFileInfo::exists(rig.model->stampPath()));
    }

    // ---- Adopting a file the user has

    void aWrongFileLeavesTheModelInPlace()
    {
        const QString folder = freshFolder();
        const LocalLLM model = entry(sha256(m_content));
        placeModel(folder, model);
        const QString picked = m_dir.filePath("picked-wrong.gguf");
        writeFile(picked, "not the model");
        Rig rig(model, folder);
        // The refusal arrives as an exception out of the task, and QFAIL is reached only if
        // adopt() accepts the file.
        try {
            runTask(rig.model->adopt(picked));
            QFAIL("a wrong file was taken in");
        } catch (const Problem& problem) {
            QCOMPARE(problem.description(), QStringLiteral("The file couldn't be read (that file isn't Gemma 4 E4B)."));
        }
        // A refused file has to leave the old model, its stamp and its state as they were, without
        // even a passing change of state.
        QCOMPARE(readFile(rig.model->modelPath()), m_content);
        QVERIFY(rig.model->isDownloaded());
        QVERIFY(rig.states.isEmpty());
    }

    void adoptLinksOnTheSameFileSystem()
    {
        const QString folder = freshFolder();
        const QString picked = m_dir.filePath("picked-same.gguf");
        writeFile(picked, m_content);
        Rig rig(entry(sha256(m_content)), folder);
        runTask(rig.model->adopt(picked));
        // The same inode means that no second copy was written, which matters for files of several
        // gigabytes.
        QCOMPARE(inode(rig.model->modelPath()), inode(picked));
        QCOMPARE(rig.states, QStringList{"ready"});
        QVERIFY(rig.model->isDownloaded());
        // Adopting into a new folder has to keep others out just as downloading does.
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFile::Permissions());
    }

    // Picking the model file itself takes nothing away.
    void adoptingTheFileInPlaceKeepsIt()
    {
        const QString folder = freshFolder();
        const LocalLLM model = entry(sha256(m_content));
        placeModel(folder, model);
        Rig rig(model, folder);
        // Source and target are one path here, so clearing the target first would destroy the only
        // copy.
        runTask(rig.model->adopt(rig.model->modelPath()));
        QCOMPARE(readFile(rig.model->modelPath()), m_content);
        QVERIFY(rig.model->isDownloaded());
    }

    void adoptCopiesFromAnotherFileSystem()
    {
        // Hard links can't cross file systems, so a file in /dev/shm has to be copied. The test is
        // skipped where that folder is missing or lies on the same device as the temporary one.
        QTemporaryDir shm(QStringLiteral("/dev/shm/pemzo-adopt-XXXXXX"));
        if (!shm.isValid() || device(shm.path()) == device(m_dir.path()))
            QSKIP("needs a tmpfs at /dev/shm apart from the temporary folder");
        const QString picked = shm.filePath("picked.gguf");
        writeFile(picked, m_content);
        const QString folder = freshFolder();
        // The older file is stamped, so the model starts out ready. Adopting replaces it and
        // reports ready once more.
        placeModel(folder, entry(sha256(m_content)), "an older file");
        Rig rig(entry(sha256(m_content)), folder);
        runTask(rig.model->adopt(picked));
        QVERIFY(inode(rig.model->modelPath()) != inode(picked));
        QCOMPARE(readFile(rig.model->modelPath()), m_content);
        QCOMPARE(rig.states, QStringList{"ready"});
        QVERIFY(rig.model->isDownloaded());
        // The side file used while copying must not be left next to the model.
        QVERIFY(!QFileInfo::exists(rig.model->modelPath() + ".adopting"));
    }

    // ---- Starting, without a real process

    void theBundledServerIsAnExecutableFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("found");
        QTest::newRow("none") << "none" << false;
        QTest::newRow("an executable file") << "executable" << true;
        // Existing isn't enough: a file without the right to run and a folder are both turned
        // down, while a link is judged by what it points to.
        QTest::newRow("a file that can't run") << "plain" << false;
        QTest::newRow("a folder") << "folder" << false;
        QTest::newRow("a link to an executable") << "link" << true;
    }

    void theBundledServerIsAnExecutableFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, found);
        const QString folder = freshFolder();
        const QString path = QDir(folder).filePath("Helpers/llama/llama-server");
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (kind == "executable" || kind == "plain") {
            writeFile(path, "#!/bin/sh\n");
            // writeFile() creates the file without the right to run, which is just what the plain
            // row needs.
            if (kind == "executable")
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "link") {
            QVERIFY(QFile::link(QStringLiteral("/bin/true"), path));
        }
        // For a link the result is the path of the link itself, not /bin/true.
        QCOMPARE(LocalModel::bundledServer(folder), found ? std::optional<QString>(path) : std::nullopt);
    }

    void startRefusals_data()
    {
        QTest::addColumn<bool>("bundled");
        QTest::addColumn<bool>("downloaded");
        QTest::addColumn<bool>("launchFails");
        QTest::addColumn<bool>("noPort");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("states");
        // Refusals known beforehand, a missing program or model file, throw without changing the
        // state. Once a start is under way, a failure goes through "starting" to "failed".
        const QStringList failed{"starting", "failed: This computer's model didn't start."};
        QTest::newRow("no server program")
            << false << true << false << false << "The file couldn't be read (the local model's engine isn't bundled)."
            << QStringList();
        QTest::newRow("no model file")
            << true << false << false << false << "The file couldn't be read (this computer's model isn't downloaded)."
            << QStringList();
        QTest::newRow("no free port")
            << true << true << false << true << "The file couldn't be read (this computer's model didn't start)." << failed;
        // The error names /bin/sh although the server program is /bin/true, because the server is
        // launched through a shell that guards it.
        QTest::newRow("launch fails") << true << true << true << false << "/bin/sh couldn't be started: Permission denied"
                                      << failed;
    }

    void startRefusals()
    {
        QFETCH(bool, bundled);
        QFETCH(bool, downloaded);
        QFETCH(bool, launchFails);
        QFETCH(bool, noPort);
        QFETCH(QString, error);
        QFETCH(QStringList, states);
        const QString folder = freshFolder();
        const LocalLLM model = entry(sha256(m_content));
        if (downloaded)
            placeModel(folder, model);
        if (bundled)
            LocalModel::serverOverride = QStringLiteral("/bin/true");
        Rig rig(model, folder, noPort ? 0 : 41999);
        if (launchFails)
            rig.processes.launchError = EACCES;
        // endpoint() starts the server when asked for its address. Refusals come as a Problem, a
        // failed launch as a LaunchError, and both have to carry the expected text.
        try {
            runTask(rig.model->endpoint());
            QFAIL("the server started");
        } catch (const Problem& problem) {
            QCOMPARE(problem.description(), error);
        } catch (const ChildProcesses::LaunchError& launch) {
            QCOMPARE(launch.description(), error);
        }
        QCOMPARE(rig.states, states);
        // Only the row with the launch error gets as far as launching, and it tries once. The
        // other refusals come before any process is made.
        QCOMPARE(rig.processes.launches().size(), launchFails ? 1 : 0);
        QVERIFY(!rig.model->isRunning());
        // No port may stay on record after a failed start, even if one had been found.
        QCOMPARE(rig.model->port(), 0);
    }

    // ---- The server under its guard

    void serverUnderSkipsShellsAndSleep_data()
    {
        QTest::addColumn<QStringList>("children");
        QTest::addColumn<int>("expected"); // index among the children, -1 for none
        QTest::newRow("the server first") << QStringList{"llama-server", "sh"} << 0;
        QTest::newRow("after shells and sleep") << QStringList{"sh", "sleep", "bash", "dash", "zsh", "llama-server"} << 5;
        QTest::newRow("only helpers") << QStringList{"sh", "sleep"} << -1;
        QTest::newRow("none") << QStringList{} << -1;
        // Only the first 32 children are looked at. Taking one of the 32 sleeps away puts the
        // server at index 31, still within reach; behind all 32 it is at index 32 and not found.
        QStringList many(32, QStringLiteral("sleep"));
        QTest::newRow("the 32nd") << (many.mid(1) << "llama-server") << 31;
        // The append changes many itself, so this has to stay the last row that uses it.
        QTest::newRow("the 33rd is not looked at") << (many << "llama-server") << -1;
    }

    void serverUnderSkipsShellsAndSleep()
    {
        QFETCH(QStringList, children);
        QFETCH(int, expected);
        MemoryChildProcesses processes;
        MemoryChildProcesses::Process guard;
        for (int i = 0; i < children.size(); ++i) {
            MemoryChildProcesses::Process child;
            child.name = children[i];
            // Child i gets pid 500 + i and the guard is 400, so an expected index of 5 means pid
            // 505. The guard lists its children in the order of the row.
            processes.processes.insert(500 + i, child);
            guard.children.append(500 + i);
        }
        processes.processes.insert(400, guard);
        QCOMPARE(LocalModel::server(400, processes), expected < 0 ? std::nullopt : std::optional<qint32>(500 + expected));
    }

    // ---- What an earlier run left

    void leftoverRecord_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<quint64>("startTime");
        QTest::addColumn<quint32>("owner");
        QTest::addColumn<QByteArray>("name"); // argv[3]
        QTest::addColumn<bool>("signalled");
        const QByteArray guard = "pemzo-llama-guard";
        const quint64 started = 1'750'000'000'120'000;
        // A record is the guard's pid and its start time. The process is signalled only if the
        // start time, the owner and the guard's name in its arguments all fit.
        QTest::newRow("a live guard") << QByteArray("4242 1750000000120000") << started << 1000u << guard << true;
        QTest::newRow("with a line end and a sign") << QByteArray("+4242  1750000000120000\n") << started << 1000u << guard
                                                    << true;
        // Pids are used again, so the same number with another start time is another process and
        // has to be left alone.
        QTest::newRow("another start time") << QByteArray("4242 1750000000130000") << started << 1000u << guard << false;
        QTest::newRow("another user") << QByteArray("4242 1750000000120000") << started << 0u << guard << false;
        QTest::newRow("no guard") << QByteArray("4242 1750000000120000") << started << 1000u << QByteArray("vim") << false;
        // To kill(), 0 and negative numbers mean whole process groups, and pid 1 is init, so a
        // record with one of these must never lead to a signal.
        QTest::newRow("pid 0") << QByteArray("0 1750000000120000") << started << 1000u << guard << false;
        QTest::newRow("pid 1") << QByteArray("1 1750000000120000") << started << 1000u << guard << false;
        QTest::newRow("pid -5") << QByteArray("-5 1750000000120000") << started << 1000u << guard << false;
        QTest::newRow("one piece") << QByteArray("4242") << started << 1000u << guard << false;
        QTest::newRow("three pieces") << QByteArray("4242 1750000000120000 7") << started << 1000u << guard << false;
        QTest::newRow("junk") << QByteArray("4242x 17500abc") << started << 1000u << guard << false;
        QTest::newRow("a negative time") << QByteArray("4242 -1750000000120000") << started << 1000u << guard << false;
        QTest::newRow("empty") << QByteArray() << started << 1000u << guard << false;
    }

    void leftoverRecord()
    {
        QFETCH(QByteArray, record);
        QFETCH(quint64, startTime);
        QFETCH(quint32, owner);
        QFETCH(QByteArray, name);
        QFETCH(bool, signalled);
        MemoryChildProcesses processes;
        // A fitting process exists under each of these pids, so the rows for -5, 0 and 1 show that
        // the number itself is refused, not that no process was found.
        for (const qint32 pid : {-5, 0, 1, 4242}) {
            MemoryChildProcesses::Process process;
            process.startTime = startTime;
            process.owner = owner;
            // With sh -c, the argument after the script becomes its $0, which is how the guard
            // carries a name that can be recognised.
            process.arguments = {"/bin/sh", "-c", "script", name, "/opt/llama-server"};
            processes.processes.insert(pid, process);
        }
        const QString folder = freshFolder();
        const QString pidFile = QDir(folder).filePath("server.pid");
        writeFile(pidFile, record);
        LogCapture log(QStringLiteral("app.pemzo.mac.voice"));
        LocalModel::Services services;
        services.processes = &processes;
        // Building the model is what deals with the leftover, so the record and the log capture
        // have to be in place before this.
        LocalModel model(LocalLLM::recommended(), folder, services);
        // The record goes in every case, even when it is junk or names a process that was left
        // alone.
        QVERIFY(!QFileInfo::exists(pidFile));
        using Signals = QList<std::pair<qint32, int>>;
        // One SIGTERM to the guard and nothing else; its child isn't signalled directly.
        const Signals expected = signalled ? Signals{{4242, SIGTERM}} : Signals();
        QCOMPARE(processes.signalsSent(), expected);
        QCOMPARE(log.matching("stopped a polish model server left running").size(), signalled ? 1 : 0);
    }
};

QTEST_GUILESS_MAIN(TestLocalModel)
#include "TestLocalModel.moc"
