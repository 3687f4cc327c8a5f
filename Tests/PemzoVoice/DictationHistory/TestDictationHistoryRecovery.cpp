/*
 * Puts a dictation history folder into the states an interrupted take can leave behind, then
 * checks what recoverInterrupted() makes of them. Spools lie under Recording/, finished recordings
 * under Recordings/, and the database rows may or may not refer to either. A table row supplies a
 * setup and a check; between them recovery() reopens the history, recovers, and compares the
 * count, the spool's fate and the record. The last test gets its leftovers from a real crash:
 * main() can also run as a child process that spools speech until it is killed, and the parent
 * then recovers the child's folder with the same key.
 */
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoVoice/DictationHistory/DictationAudio.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "PemzoVoice/Dictation/DictationSession.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/TextRules/Dictation.h"
#include "Support/KilledWriter.h"
#include "Support/LogCapture.h"
#include "Support/SherpaSession.h"
#include "Support/VoiceAssets.h"

#include "DictationHistoryFixture.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>

using namespace pemzo;
using pemzo::test::DictationHistoryFixture;
using pemzo::test::KilledWriter;
using pemzo::test::LogCapture;

namespace {

const char* const voiceCategory = "app.pemzo.mac.voice";
const char* const spoolingWriterFlag = "--spooling-writer";
const QString id = QStringLiteral("take-1");
const QString unopenable = QStringLiteral("dictations: a recording no entry refers to can't be opened; left as it is");

// At 16,000 samples a second, 0.05 radians a sample is a hum of about 127 Hz. The phase comes from
// the index in double, so long takes pick up no rounding drift. The count must not be negative, as
// it is cast to an unsigned size.
std::vector<float> tone(qsizetype count)
{
    std::vector<float> samples(static_cast<size_t>(count));
    for (qsizetype i = 0; i < count; ++i)
        samples[size_t(i)] = 0.25f * float(std::sin(double(i) * 0.05));
    return samples;
}

} // namespace

namespace pemzo {

// Setup and Check receive the test object as an argument because the table is built before init()
// runs for a row; the lambdas capture no state and act only once the row's fresh folder and
// history exist.
class TestDictationHistoryRecovery : public QObject, private DictationHistoryFixture {
    Q_OBJECT

public:
    using Setup = std::function<void(TestDictationHistoryRecovery&)>;
    using Check = std::function<void(TestDictationHistoryRecovery&, const std::optional<DictationRecord>&)>;

    // The crash test's child: a dictation session fed espeak-ng speech frame
    // by frame, spooling through the history, until it is killed.
    static int runSpoolingWriter(const QString& dir, const QByteArray& key);

private:
    // Held by pointer so that reopen() can replace it in the middle of a test.
    std::unique_ptr<DictationHistory> m_history;
    std::unique_ptr<RecordingSpool> m_live; // a spool still being written
    // Birth time in milliseconds of the spool from makeSpool(); a record recovered from that spool
    // must carry it as its created time.
    qint64 m_spoolBorn = 0;
    // The limit given to recoverInterrupted(): a spool born later is left alone. A setup may move
    // it.
    qint64 m_cutOff = 0;

    // Hides the fixture's function of the same name, which makes a new history; that is why
    // reopen() has to call that one by its qualified name. In reopen() the new history is built
    // before the old one is destroyed.
    DictationHistory& history() { return *m_history; }
    void reopen() { m_history = DictationHistoryFixture::history(); }
    QString spool(const QString& which = id) const { return path(QStringLiteral("Recording/") + which + ".spool"); }
    QString recording(const QString& name) const { return path(QStringLiteral("Recordings/") + name); }

    // A finished spool of the take; the file stays, as after a crash.
    void makeSpool(qsizetype samples, bool finish = true)
    {
        // A failing QVERIFY leaves only this helper, not the test that called it, so recovery()
        // asks currentTestFailed() after the setup.
        std::unique_ptr<RecordingSpool> spool = history().startSpool(id);
        QVERIFY(spool);
        spool->append(tone(samples));
        m_spoolBorn = DictationHistory::createdMillis(this->spool()).value_or(0);
        QVERIFY(m_spoolBorn > 0);
        // An unfinished spool moves into m_live, since it would otherwise be destroyed on return
        // and its writer would no longer hold the file.
        if (finish)
            spool->finish();
        else
            m_live = std::move(spool);
    }
    void addRecord(const std::optional<QString>& audio)
    {
        // Nine seconds matches none of the spools made here, so a later check can tell whether the
        // record's length was kept or worked out anew from the audio.
        history().add({.id = id, .text = QStringLiteral("kept words"), .created = now, .seconds = 9, .audio = audio});
    }
    // Expects a record built from audio alone: the empty text together with recoveredError makes
    // failed() true, and nothing claims to know the app, mode or model. The first QVERIFY returns
    // on a missing record, before the lines below dereference it.
    static void isRecovered(const std::optional<DictationRecord>& record, qint64 created, double seconds)
    {
        QVERIFY(record);
        QCOMPARE(record->text, QString());
        QCOMPARE(record->error, std::optional(DictationHistory::recoveredError));
        QCOMPARE(record->input, std::optional<QString>(QStringLiteral("recovered")));
        QVERIFY(record->failed());
        QCOMPARE(record->created, created);
        QCOMPARE(record->seconds, seconds);
        QCOMPARE(record->audio, std::optional<QString>(record->id + ".bin"));
        // An absent value turns into an empty array of size 0, so missing peaks fail the
        // comparison instead of being dereferenced.
        QCOMPARE(record->peaks.value_or(QByteArray()).size(), 160);
        QVERIFY(!record->heard && !record->app && !record->mode && !record->model && !record->polishedBy);
    }

private Q_SLOTS:
    void init()
    {
        reset();
        // A row that failed early can leave its writer open, so it is dropped here before the next
        // history is made.
        m_live.reset();
        reopen();
        // Birth times are the file system's: a cut-off just after now.
        m_cutOff = QDateTime::currentMSecsSinceEpoch() + 60'000;
    }

    // The count is what recoverInterrupted() must return, spoolLeft says whether the file of
    // take-1 must still exist afterwards, and the check is given the record found under that id,
    // or nothing.
    void recovery_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("spoolLeft");
        QTest::addColumn<Check>("check");

        const Check noRecord = [](auto&, const std::optional<DictationRecord>& r) { QVERIFY(!r); };
        // The cut-off lies one second before the spool's birth, so the spool counts as belonging
        // to a newer take: it stays, and no record is made.
        QTest::newRow("spool after the cut-off") << Setup([](auto& t) {
            t.makeSpool(16000);
            t.m_cutOff = t.m_spoolBorn - 1000;
        }) << 0 << true << noRecord;
        // Half a second is the shortest take worth a record: 8,000 / 16,000 = 0.5. One sample less
        // gives no record, yet its spool is still removed.
        QTest::newRow("7,999 samples") << Setup([](auto& t) { t.makeSpool(7999); }) << 0 << false << noRecord;
        QTest::newRow("8,000 samples") << Setup([](auto& t) { t.makeSpool(8000); }) << 1 << false
                                       << Check([](auto& t, const std::optional<DictationRecord>& r) {
                                              isRecovered(r, t.m_spoolBorn, 0.5);
                                              QVERIFY(QFileInfo::exists(t.recording(id + ".bin")));
                                          });
        // 160,123 samples are 10.0076875 seconds. A recovery that dropped the last 123 samples
        // would give 10.0 and fail.
        QTest::newRow("five pieces and a tail") << Setup([](auto& t) { t.makeSpool(5 * 32000 + 123); }) << 1 << false
                                                << Check([](auto& t, const std::optional<DictationRecord>& r) {
                                                       isRecovered(r, t.m_spoolBorn, (5 * 32000 + 123) / 16000.0);
                                                   });
        // The take was already saved in full, so the spool is only a leftover: it goes, the record
        // stays as it was, and the count is 0.
        QTest::newRow("record with its recording") << Setup([](auto& t) {
            QVERIFY(t.history().saveAudio(QList<float>(16000, 0.1f), id, false));
            t.addRecord(id + ".bin");
            t.makeSpool(16000);
        }) << 0 << false << Check([](auto&, const std::optional<DictationRecord>& r) {
            QCOMPARE(r->seconds, 9.0);
            QCOMPARE(r->text, QStringLiteral("kept words"));
        });
        // The record was written but its recording was not. The file is rebuilt from the spool,
        // while the record keeps its own 9 seconds and does not add to the count.
        QTest::newRow("record naming a missing file") << Setup([](auto& t) {
            t.addRecord(id + ".bin");
            t.makeSpool(16000);
        }) << 0 << false << Check([](auto& t, const std::optional<DictationRecord>& r) {
            QVERIFY(QFileInfo::exists(t.recording(id + ".bin")));
            // Whole-number division lets the decoded length be anything from 16,000 to 16,999
            // samples, so a little padding in the stored form does no harm.
            QCOMPARE(t.history().audioSamples(id + ".bin").value_or(QList<float>()).size() / 1000, 16);
            QCOMPARE(r->seconds, 9.0);
        });
        // Here the record itself changes, so it counts: it gains the audio and peaks, and its
        // length becomes 24,000 / 16,000 = 1.5 seconds. Text and created time stay, and it is not
        // marked as recovered or failed.
        QTest::newRow("record without recording") << Setup([](auto& t) {
            t.addRecord(std::nullopt);
            t.makeSpool(24000);
        }) << 1 << false << Check([](auto&, const std::optional<DictationRecord>& r) {
            QCOMPARE(r->text, QStringLiteral("kept words"));
            QCOMPARE(r->created, now);
            QCOMPARE(r->seconds, 1.5);
            QCOMPARE(r->audio, std::optional<QString>(id + ".bin"));
            QCOMPARE(r->peaks.value_or(QByteArray()).size(), 160);
            QCOMPARE(r->input, std::optional<QString>());
            QCOMPARE(r->error, std::optional<QString>());
        });
        // An id listed in deleted.ids must not come back: its spool is removed and no record is
        // made.
        QTest::newRow("tombstoned") << Setup([](auto& t) {
            t.makeSpool(16000);
            writeFile(t.path(QStringLiteral("deleted.ids")), id.toUtf8());
        }) << 0 << false << noRecord;
        // The id has a row, but its bytes can't be opened. Recovery neither counts the take nor
        // removes the spool, so the audio is not lost along with the row.
        QTest::newRow("unreadable row") << Setup([](auto& t) {
            t.makeSpool(16000);
            std::unique_ptr<ClipDatabase> db = ClipDatabase::open(t.path(QStringLiteral("dictations.sqlite")));
            QVERIFY(db && db->apply({{id, "not a sealed row"}}, {}));
        }) << 0 << true << noRecord;
        QTest::newRow("held by a live writer") << Setup([](auto& t) { t.makeSpool(64000, false); }) << 0 << true
                                               << noRecord;
        // With no key at all recovery does nothing, as nothingWithoutKey() shows, so the history
        // first gets its own. Only then does this row test a spool sealed under a different one,
        // which must stay on disk.
        QTest::newRow("sealed under another key") << Setup([](auto& t) {
            QVERIFY(t.history().startSpool(QStringLiteral("other"))); // makes the history's key
            std::unique_ptr<RecordingSpool> spool = RecordingSpool::open(t.spool(), id, ClipCrypto(QByteArray(32, 'z')));
            QVERIFY(spool);
            spool->append(tone(16000));
            spool->finish();
            QFile::remove(t.spool(QStringLiteral("other")));
        }) << 0 << true << noRecord;
        QTest::newRow("orphan recording") << Setup([](auto& t) {
            QVERIFY(t.history().saveAudio(QList<float>(20000, 0.2f), id, false));
        }) << 1 << false << Check([](auto& t, const std::optional<DictationRecord>& r) {
            // The expected length is read back from the stored file rather than taken as 20,000 /
            // 16,000, because decoding need not return exactly the number of samples that went in.
            const double seconds = t.history().audioSamples(id + ".bin").value().size() / 16000.0;
            isRecovered(r, DictationHistory::createdMillis(t.recording(id + ".bin")).value(), seconds);
        });
    }

    void recovery()
    {
        QFETCH(Setup, setup);
        QFETCH(int, count);
        QFETCH(bool, spoolLeft);
        QFETCH(Check, check);
        setup(*this);
        // Checks inside the setup lambda return only from the lambda, so a failed one has to be
        // noticed here.
        if (QTest::currentTestFailed())
            return;
        reopen();

        QCOMPARE(history().recoverInterrupted(m_cutOff), count);
        QCOMPARE(QFileInfo::exists(spool()), spoolLeft);
        check(*this, history().record(id));
        if (QTest::currentTestFailed())
            return;
        // Written, not only kept in memory.
        const QList<DictationRecord> records = history().records();
        reopen();
        QCOMPARE(history().records(), records);
        // Nothing more the second time.
        m_live.reset();
        // Only rows whose spool was used up are tried again. The held spool has just lost its
        // writer, so a second run would no longer meet the same state.
        if (!spoolLeft)
            QCOMPARE(history().recoverInterrupted(m_cutOff), 0);
    }

    // An orphan that can be opened lies beside one that can't, so the count of 1 also shows that
    // the bad file doesn't stop the recovery of the other.
    void unopenableOrphanIsKeptAndLogged()
    {
        QVERIFY(history().saveAudio(QList<float>(16000, 0.1f), QStringLiteral("good"), false)); // the key
        writeFile(recording(QStringLiteral("bad.bin")), "sealed under nothing");
        reopen();
        LogCapture log(voiceCategory);
        QCOMPARE(history().recoverInterrupted(m_cutOff), 1); // "good" only
        QCOMPARE(log.matching(unopenable).size(), 1);
        QVERIFY(QFileInfo::exists(recording(QStringLiteral("bad.bin"))));
        QVERIFY(!history().record(QStringLiteral("bad")));
    }

    // A file's age is its birth time; where the file system keeps none, its
    // last write.
    void aFileIsDatedAtItsBirthElseItsLastWrite_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("the temporary folder") << QDir::tempPath();
        QTest::newRow("memory (tmpfs)") << QStringLiteral("/dev/shm");
        QTest::newRow("the process table (never a birth time)") << QStringLiteral("/proc/self");
    }

    void aFileIsDatedAtItsBirthElseItsLastWrite()
    {
        QFETCH(QString, folder);
        if (!QFileInfo(folder).isDir())
            QSKIP("no such folder here");
        // Nothing can be created in the process table, so its existing stat file is examined
        // there; elsewhere a temporary file takes its place.
        QString path = QDir(folder).filePath(QStringLiteral("stat"));
        std::optional<QTemporaryDir> dir;
        const bool proc = folder.startsWith(QLatin1String("/proc"));
        if (!proc) {
            dir.emplace(QDir(folder).filePath(QStringLiteral("created-XXXXXX")));
            if (!dir->isValid())
                QSKIP("the folder can't be written here");
            path = dir->filePath(QStringLiteral("take.spool"));
            writeFile(path, "x");
            // Written long ago, as far as its last write says.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::fromMSecsSinceEpoch(1'577'836'800'000), QFileDevice::FileModificationTime));
        }
        // The kernel is asked directly, to have an answer that doesn't come from the code under
        // test. The stx_mask field tells which of the requested times were really filled in.
        struct statx info {};
        QCOMPARE(::statx(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW,
                         STATX_BTIME | STATX_MTIME, &info),
                 0);
        // The division cuts off fractions of a millisecond: 1,999,999 ns gives 1 ms.
        // createdMillis() must round the same way for the comparison to hold.
        const auto millis = [](const struct statx_timestamp& time) {
            return qint64(time.tv_sec) * 1000 + qint64(time.tv_nsec) / 1'000'000;
        };
        const bool born = info.stx_mask & STATX_BTIME;
        if (proc)
            QVERIFY(!born);
        const std::optional<qint64> created = DictationHistory::createdMillis(path);
        QVERIFY(created);
        QCOMPARE(*created, born ? millis(info.stx_btime) : millis(info.stx_mtime));
        // The last write was set far back, so that value may turn up only where no birth time
        // exists.
        if (!proc)
            QCOMPARE(*created == 1'577'836'800'000, !born);
        // Nothing there: no age at all, so nothing is taken for old.
        QCOMPARE(DictationHistory::createdMillis(QDir(folder).filePath(QStringLiteral("no-such-file"))), std::nullopt);
    }

    // Without a stored key the file can't be read, so it must stay, and recovery must not store a
    // new key as a side effect.
    void nothingWithoutKey()
    {
        writeFile(spool(), QByteArray(64032, 'x'));
        QCOMPARE(history().recoverInterrupted(m_cutOff), 0);
        QVERIFY(QFileInfo::exists(spool()));
        QVERIFY(keychain().read(service, account).data.isEmpty());
    }

    void killedSpoolingTakeIsRecovered()
    {
        QString failure;
        test::SherpaSession libraries;
        if (!libraries.real(&failure))
            QSKIP(qPrintable(failure));
        const auto speech = test::VoiceAssets::speak({QStringLiteral("the spool keeps what was said")});
        if (!speech.ok())
            QSKIP(qPrintable(speech.failure));
        QVERIFY(history().startSpool(QStringLiteral("warm-up"))); // makes the key
        // Removed so that the child's spool is the only file in the folder when it is listed
        // below.
        QFile::remove(spool(QStringLiteral("warm-up")));
        const QByteArray key = storedKey();
        // Killed after the fourth piece reached the disk, somewhere in the next ones.
        const KilledWriter writer = KilledWriter::run(
            {QLatin1String(spoolingWriterFlag), dir(), QString::fromLatin1(key.toHex())}, 4, 1000, 300000);
        QVERIFY2(writer.failure.isEmpty(), qPrintable(writer.failure));
        const QStringList spools = QDir(path(QStringLiteral("Recording"))).entryList(QDir::Files);
        QCOMPARE(spools.size(), 1);
        // Drops the six characters of ".spool", which leaves the take's id.
        const QString take = spools.first().chopped(6);
        // Read before recovery removes the file, as the measure for the recovered length.
        const std::optional<std::vector<float>> spooled =
            RecordingSpool::read(spool(take), take, ClipCrypto(key));
        QVERIFY(spooled);
        // The child reports the index of its last piece, counted from 0. An index of 3 therefore
        // promises at least four whole pieces.
        QVERIFY(qsizetype(spooled->size()) >= (writer.lastCommitted + 1) * RecordingSpool::pieceSamples);

        reopen();
        QCOMPARE(history().recoverInterrupted(m_cutOff), 1);
        const std::optional<DictationRecord> record = history().record(take);
        // The record's own created time is passed in, so only its other fields are tested. The
        // condition avoids dereferencing a missing record, which isRecovered() then reports.
        isRecovered(record, record ? record->created : 0, double(spooled->size()) / 16000);
        const QList<float> stored = history().audioSamples(take + ".bin").value_or(QList<float>());
        // The stored form may differ in length by up to 2,048 samples, or 0.128 seconds.
        QVERIFY2(std::abs(stored.size() - qsizetype(spooled->size())) <= 2048, qPrintable(QString::number(stored.size())));
        QVERIFY(!QFileInfo::exists(spool(take)));
    }
};

// Runs until it is killed. It returns only on failure: 2 when the speech, the libraries or the key
// can't be set up, 3 when the session has made no spool by the first sync.
int TestDictationHistoryRecovery::runSpoolingWriter(const QString& dir, const QByteArray& key)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    const auto speech = test::VoiceAssets::speak({QStringLiteral("the spool keeps what was said")});
    test::SherpaSession libraries;
    QString failure;
    const std::shared_ptr<const Sherpa> sherpa = libraries.real(&failure);
    if (!speech.ok() || !sherpa)
        return 2;
    // The child gets its own keychain in memory, filled with the parent's key, so that the parent
    // can open what the child seals.
    MemoryKeychain keychain;
    if (!keychain.write(service, account, key))
        return 2;
    DictationHistory history(dir, service, account, keychain);
    // No engine: the session spools and cuts while the model would load.
    DictationSession session(NoiseReduction::vad(test::VoiceAssets::sileroModel(), sherpa),
                             Dictation({}, [](const QString&) { return true; }, false, false), nullptr, false, nullptr,
                             false, true, VoiceSegmenter::Options::standard());
    // Shared by the session and the loop below, which watches the number of pieces grow.
    std::shared_ptr<RecordingSpool> spool;
    session.makeSpool = [&] {
        spool = history.startSpool(QStringLiteral("killed-take"));
        return spool;
    };
    session.start();
    // Frames of 512 samples, the speech over and over, as a long dictation.
    constexpr size_t frame = 512;
    qsizetype reported = 0;
    // The remainder keeps a whole frame inside the speech, which must be longer than 512 samples.
    // With 2,000 samples the positions run 0, 512, 1024 and then 1536 % 1488 = 48.
    for (size_t at = 0, frames = 0;; at = (at + frame) % (speech.samples.size() - frame), ++frames) {
        session.feed(std::vector<float>(speech.samples.begin() + ptrdiff_t(at),
                                        speech.samples.begin() + ptrdiff_t(at + frame)));
        // Goes on only after every 31st frame, that is every 15,872 samples or just under a second
        // of speech.
        if (frames % 31 != 30)
            continue;
        session.sync();
        if (!spool)
            return 3;
        // Prints only when the number has grown; four pieces print "committed 3". The flush
        // matters because text still buffered in the process is lost when it is killed.
        if (spool->pieces() > reported) {
            reported = spool->pieces();
            std::printf("committed %lld\n", static_cast<long long>(reported - 1));
            std::fflush(stdout);
        }
    }
}

} // namespace pemzo

// With the flag, a folder and a key in hex this process becomes the crash test's child; otherwise
// it runs the tests. Hex keeps the key whole as an argument, where a zero byte would end it.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], spoolingWriterFlag) == 0)
        return TestDictationHistoryRecovery::runSpoolingWriter(QString::fromLocal8Bit(argv[2]),
                                                               QByteArray::fromHex(argv[3]));
    TestDictationHistoryRecovery test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestDictationHistoryRecovery.moc"
