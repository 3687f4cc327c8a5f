/*
 * Exercises a dictation history against real files: a SQLite database of sealed rows, folders of
 * recordings and spools, a tombstone file, and a key in a keychain. Each test builds one or more
 * histories over the same folder and compares what they report in memory with what the helpers
 * below read from disk on a separate connection. A further history() call stands for another start
 * of the program, because it has to load from disk again. Order matters in many tests: files,
 * locks or keys are put in place before the call that first touches them. The executable also has
 * a second role, chosen in main, as the child process that the crash test kills while it writes.
 */
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoVoice/DictationHistory/DictationLabels.h"
#include "PemzoVoice/DictationHistory/RecordingSpool.h"
#include "Support/DamagedDatabase.h"
#include "Support/FolderSnapshot.h"
#include "Support/KilledWriter.h"
#include "Support/LogCapture.h"

#include "DictationHistoryFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/stat.h>

using namespace pemzo;
using pemzo::test::DictationHistoryFixture;
using pemzo::test::FolderSnapshot;
using pemzo::test::KilledWriter;
using pemzo::test::sqliteIntegrity;
using pemzo::test::LogCapture;

namespace {

const QString service = DictationHistoryFixture::service;
const QString account = DictationHistoryFixture::account;
const char* const voiceCategory = "app.pemzo.mac.voice";
// Read by main and passed by killedWriterLosesNoCommittedRecord, so both sides of the crash test
// agree on it.
const char* const burstWriterFlag = "--burst-writer";
// Milliseconds. A compile-time constant, so ages written as offsets from it, such as now - 8 *
// 86'400'000 for eight days, are the same on each run.
constexpr qint64 now = DictationHistoryFixture::now;

// The default text is not empty on purpose: last() passes over a record without text, as
// lastAndRecord shows.
DictationRecord rec(const QString& id, qint64 created, const QString& text = QStringLiteral("some words"))
{
    return {.id = id, .text = text, .created = created, .seconds = 1.5};
}

// A record with an error and a recording but no text. restore() lets a backup's record take its
// place, while an ordinary local record with the same id stays as it is.
DictationRecord placeholder(const QString& id, qint64 created)
{
    DictationRecord record{.id = id,
                           .created = created,
                           .seconds = 4,
                           .error = QStringLiteral("Pemzo stopped before this dictation was finished. The "
                                                   "recording is kept: process it again for the text."),
                           .audio = id + QStringLiteral(".bin"),
                           .peaks = QByteArray(160, '\x40')};
    record.input = QStringLiteral("recovered");
    return record;
}

// Keeps the order of the records, so a comparison checks the sorting as well as which records are
// there.
QStringList ids(const QList<DictationRecord>& records)
{
    QStringList result;
    for (const DictationRecord& record : records)
        result.append(record.id);
    return result;
}

// The permission bits alone: the mask drops the file type, so a folder's 040700 comes back as
// 0700. A path that can't be read gives -1, which equals no real mode.
int mode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// The child of the crash test: adds record after record until killed,
// reporting each one once add has returned.
int runBurstWriter(const QString& dir, const QByteArray& key, int first)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    // This keychain belongs to the child and starts without the parent's key. Writing that key in
    // first makes the child seal its rows so that the parent can open them after the kill.
    MemoryKeychain keychain;
    if (!keychain.write(service, account, key))
        return 2;
    DictationHistory history(dir, service, account, keychain);
    // Has no end of its own; the process leaves this loop only by being killed.
    for (int i = first;; ++i) {
        // The time grows with the number, so a newest-first load gives the burst in reverse order
        // of its numbers. The parent's index arithmetic depends on this.
        history.add(rec(QStringLiteral("burst-%1").arg(i), now + i, QStringLiteral("dictation %1 ").arg(i).repeated(20)));
        std::printf("committed %d\n", i);
        // Output to a pipe is buffered in blocks. Without the flush, a kill would lose lines for
        // records already added, and the parent would expect too few.
        std::fflush(stdout);
    }
}

// What a test asks of a history that only reads.
using Operation = std::function<void(DictationHistory&)>;

} // namespace

// Test data columns carry their values by Qt meta type, so the function type used as a column is
// declared as one.
Q_DECLARE_METATYPE(Operation)

class TestDictationHistory : public QObject, private DictationHistoryFixture {
    Q_OBJECT

private:
    QString databasePath() const { return dir() + QStringLiteral("/dictations.sqlite"); }
    QString audio(const QString& name) const { return dir() + QStringLiteral("/Recordings/") + name; }


    // The database's rows, read on a connection of the test's own.
    QList<ClipDatabase::Row> rows() const
    {
        // A missing database counts as no rows, and so does one that can't be opened. An empty
        // result therefore doesn't prove that a database is there.
        if (!QFileInfo::exists(databasePath()))
            return {};
        auto db = ClipDatabase::open(databasePath());
        return db ? db->all() : QList<ClipDatabase::Row>{};
    }
    QStringList rowIds() const
    {
        QStringList result;
        for (const ClipDatabase::Row& row : rows())
            result.append(row.id);
        // Sorted, so that tests compare which rows exist and not the order in which the database
        // returns them.
        result.sort();
        return result;
    }
    // The label is the row prefix followed by the row's id, so the id has to match as well as the
    // key. A payload that doesn't open gives nullopt instead of ending the test with an exception.
    static std::optional<DictationRecord> openRow(const ClipDatabase::Row& row, const QByteArray& key)
    {
        try {
            const QByteArray json = ClipCrypto(key).openBlob(row.payload, DictationLabels::rowPrefix + row.id);
            return DictationRecord::fromJson(QJsonDocument::fromJson(json).object());
        } catch (const ClipCrypto::CryptoError&) {
            return std::nullopt;
        }
    }
    // Every row opened under the stored key, by id; absent ones are left out.
    QHash<QString, DictationRecord> openedRows() const
    {
        // Asking for an id whose row is absent or didn't open gives a default record, so the
        // comparison in the test fails on its contents.
        QHash<QString, DictationRecord> result;
        for (const ClipDatabase::Row& row : rows()) {
            if (auto record = openRow(row, storedKey()))
                result.insert(row.id, *record);
        }
        return result;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // the files of the one before.
    void init() { reset(); }

    void freshFolderMakesNothingUntilTheFirstAdd()
    {
        auto h = history();
        QVERIFY(h->records().isEmpty());
        QCOMPARE(h->last(), std::nullopt);
        // Asking for records and for the last one has to leave no trace: neither the folder nor a
        // key exists until something is added.
        QVERIFY(!QFileInfo::exists(dir()));
        QCOMPARE(keychain().read(service, account).status, Keychain::Status::notFound);

        const DictationRecord first = rec("a1", now);
        h->add(first);
        // The first add makes everything at once: a folder only its owner can enter, the database,
        // and a key of 32 bytes.
        QCOMPARE(mode(dir()), 0700);
        QVERIFY(QFileInfo::exists(databasePath()));
        QCOMPARE(storedKey().size(), 32);
        QCOMPARE(rows().size(), 1);
        QCOMPARE(openedRows().value("a1"), first);
        QCOMPARE(h->records(), QList<DictationRecord>{first});
    }

    void ordersNewestFirstAndReplacesBySameId()
    {
        auto h = history();
        // a and b share a time. The one added later goes in front of its equal, so times 5, 5, 10,
        // 1 give c, b, a, d.
        h->add(rec("a", 5));
        h->add(rec("b", 5));
        h->add(rec("c", 10));
        h->add(rec("d", 1));
        QCOMPARE(ids(h->records()), QStringList({"c", "b", "a", "d"}));

        // Adding a again under the same time puts it ahead of b, as a new record would be, while
        // its row is replaced: still four rows.
        DictationRecord again = rec("a", 5, "said again");
        h->add(again);
        QCOMPARE(ids(h->records()), QStringList({"c", "a", "b", "d"}));
        QCOMPARE(h->record("a"), again);
        QCOMPARE(rows().size(), 4);
        QCOMPARE(openedRows().value("a"), again);

        // A second process sees the same records, newest first.
        const QList<DictationRecord> reloaded = history()->records();
        // Only the two ends are checked. The tie between a and b is settled by id after a load,
        // not by which was added last.
        QCOMPARE(reloaded.size(), 4);
        QCOMPARE(reloaded.first().id, QString("c"));
        QCOMPARE(reloaded.last().id, QString("d"));
    }

    // A load gives the rows newest first, rows of the same millisecond in the
    // order they are stored (by id), every field intact: short and long lists.
    void loadOrdersRowsNewestFirst_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pattern"); // 0: older to newer by id, 1: newer to older, 2: mixed with ties
        for (const int count : {7, 3000}) {
            QTest::addRow("%d, older to newer", count) << count << 0;
            QTest::addRow("%d, newer to older", count) << count << 1;
            QTest::addRow("%d, mixed with ties", count) << count << 2;
        }
    }
    void loadOrdersRowsNewestFirst()
    {
        QFETCH(int, count);
        QFETCH(int, pattern);
        QList<DictationRecord> stored; // in id order
        for (int i = 0; i < count; ++i) {
            // 7919 leaves 2 when divided by 13, so record i gets 2i mod 13: 0, 2, 4 and so on up
            // to 12, then 1 at i = 7 and 0 again at i = 13. In the long list each offset recurs
            // every 13 records, which makes the ties.
            const qint64 offset = pattern == 0 ? i : pattern == 1 ? -i : (i * 7919) % 13;
            // Padding to five digits makes the order of the ids match the order of the numbers.
            // Without it r10 would sort before r9, and the expected order of ties would be wrong.
            DictationRecord record = rec(QStringLiteral("r%1").arg(i, 5, 10, QLatin1Char('0')), now - 100'000 + offset * 1000,
                                         QStringLiteral("words %1").arg(i));
            // A different byte per record, so peaks that end up on a neighbouring record are
            // noticed.
            record.peaks = QByteArray(3, char(i % 256));
            stored.append(record);
        }
        // Written through one history and read below through another, so the order checked is that
        // of a load and not that of restore().
        QCOMPARE(history()->restore(stored), count);

        QList<DictationRecord> expected = stored;
        // The sort has to be stable: records of equal time keep their id order here, which is what
        // a load promises. std::sort could swap them.
        std::stable_sort(expected.begin(), expected.end(),
                         [](const DictationRecord& a, const DictationRecord& b) { return a.created > b.created; });
        QCOMPARE(history()->records(), expected);
    }

    void lastAndRecord()
    {
        auto h = history();
        h->add(rec("old", 1, "typed"));
        // Newer than the other record but without text, so last() passes it over and gives "old".
        // record() still finds it by id.
        h->add(rec("empty", 2, ""));
        QCOMPARE(h->last()->id, QString("old"));
        QCOMPARE(h->record("empty")->created, 2);
        QCOMPARE(h->record("none"), std::nullopt);
    }

    void updateChangesInPlaceAndWrites()
    {
        auto h = history();
        h->add(rec("a", 20));
        h->add(rec("b", 10));
        // The change runs on the record, but its place in the list and its id hold: with created
        // raised to 30, b still comes after a at 20.
        h->update("b", [](DictationRecord& r) {
            r.text = "polished";
            r.created = 30; // doesn't move it
            // Not taken over: the record is still found as b, and no row called elsewhere appears.
            r.id = "elsewhere";
        });
        // An id that isn't in the history is ignored; no record and no row is made for it.
        h->update("missing", [](DictationRecord& r) { r.text = "never"; });
        QCOMPARE(ids(h->records()), QStringList({"a", "b"}));
        QCOMPARE(h->record("b")->text, QString("polished"));
        QCOMPARE(rowIds(), QStringList({"a", "b"}));
        QCOMPARE(openedRows().value("b").text, QString("polished"));
    }

    void theFiveHundredAndFirstDropsTheOldestInTheSameTransaction()
    {
        auto h = history();
        h->setRetention(DictationRetention::count500);
        QList<DictationRecord> five;
        for (int i = 0; i < 500; ++i) {
            // r0 is the newest and r499, at now - 499'000, the oldest, so r499 is the one that has
            // to go when another arrives.
            DictationRecord record = rec(QStringLiteral("r%1").arg(i), now - i * 1000);
            record.audio = record.id + ".bin";
            five.append(record);
        }
        QCOMPARE(h->restore(five), 500);
        // Two recordings are enough: the one that must go with its record, and its neighbour's,
        // which must stay.
        writeFile(audio("r499.bin"));
        writeFile(audio("r498.bin"));

        const qint64 before = h->transactionCount();
        h->add(rec("newest", now + 1000));
        // The new row and the dropped one share one transaction, so a stop between them can't
        // leave 501 rows on disk.
        QCOMPARE(h->transactionCount(), before + 1);
        QCOMPARE(h->records().size(), 500);
        QCOMPARE(h->records().first().id, QString("newest"));
        QVERIFY(!h->record("r499"));
        const QStringList stored = rowIds();
        QCOMPARE(stored.size(), 500);
        QVERIFY(!stored.contains("r499"));
        QVERIFY(stored.contains("newest"));
        QVERIFY(!QFileInfo::exists(audio("r499.bin")));
        QVERIFY(QFileInfo::exists(audio("r498.bin")));
    }

    void pruneDropsOldRecordsAndTheirRecordings()
    {
        auto h = history();
        // One day past the week set below. The product, 691'200'000, fits an int; from 25 days up
        // it would not, and a 64-bit factor is needed.
        DictationRecord old = rec("old", now - 8 * 86'400'000);
        old.audio = "old.bin";
        h->add(old);
        h->add(rec("recent", now - 1000));
        writeFile(audio("old.bin"));
        writeFile(dir() + "/Recording/old.spool");

        const qint64 before = h->transactionCount();
        h->prune(); // forever: nothing to drop, nothing written
        QCOMPARE(h->transactionCount(), before);

        h->setRetention(DictationRetention::week);
        h->prune();
        QCOMPARE(ids(h->records()), QStringList({"recent"}));
        QCOMPARE(rowIds(), QStringList({"recent"}));
        QVERIFY(!QFileInfo::exists(audio("old.bin")));
        // prune() takes the recording of a dropped record but leaves a spool of that name, where
        // remove() deletes both.
        QVERIFY(QFileInfo::exists(dir() + "/Recording/old.spool"));
    }

    void refusingKeychainKeepsTheRecordUntilItAnswers_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("status");
        QTest::newRow("locked") << true << QString("the keyring is locked");
        // Here the keychain does answer, but with 16 bytes where the history's keys have 32. That
        // counts as a refusal too, and the log then shows a number in place of the keychain's
        // words.
        QTest::newRow("an item of 16 bytes") << false << QString("-26275");
    }
    void refusingKeychainKeepsTheRecordUntilItAnswers()
    {
        QFETCH(bool, locked);
        QFETCH(QString, status);
        const DictationRecord first = rec("first", now - 1000);
        history()->add(first);
        // Kept so that the damaged item can be swapped back for the real key later on.
        const QByteArray key = storedKey();

        const QByteArray damaged(16, 'k');
        if (locked)
            keychain().setLocked(true);
        else
            QVERIFY(keychain().write(service, account, damaged));

        auto h = history();
        const DictationRecord second = rec("second", now);
        {
            // The capture covers both add() and records(). The key is asked for twice in that
            // span, hence two refusals around the line that says one record is waiting.
            LogCapture log(voiceCategory);
            h->add(second);
            // first is on disk but can't be opened without the key, so only the record held in
            // memory shows.
            QCOMPARE(h->records(), QList<DictationRecord>{second});
            const QString refused =
                QStringLiteral("dictations: the keyring didn't give the key (%1); asking again later").arg(status);
            QCOMPARE(log.linesAt(QtCriticalMsg),
                     QStringList({refused,
                                  "dictations: the keyring can't give the key right now; 1 kept in memory until it can",
                                  refused}));
        }
        QCOMPARE(rowIds(), QStringList({"first"}));
        if (!locked)
            QCOMPARE(storedKey(), damaged); // never replaced

        if (locked)
            keychain().setLocked(false);
        else
            QVERIFY(keychain().write(service, account, key));
        // This read is all it takes: with the key back, the history loads first from disk, merges
        // the waiting record in front of it and writes that one out. No further add is needed.
        QCOMPARE(h->records(), QList<DictationRecord>({second, first}));
        QCOMPARE(storedKey(), key);
        QCOMPARE(openedRows().value("second"), second);
        QCOMPARE(rowIds(), QStringList({"first", "second"}));
    }

    void removeDeletesTheRecordingAndSpool()
    {
        auto h = history();
        DictationRecord record = rec("gone", now);
        // The recording's name differs from the id, so the test tells apart the two files remove()
        // has to delete: the one the record names and the one named after the id.
        record.audio = "named-elsewhere.bin";
        h->add(record);
        h->add(rec("kept", now - 1));
        for (const QString& name : QStringList{"named-elsewhere.bin", "gone.bin", "kept.bin"})
            writeFile(audio(name));
        writeFile(dir() + "/Recording/gone.spool");

        h->remove("gone");
        QCOMPARE(ids(h->records()), QStringList({"kept"}));
        QCOMPARE(rowIds(), QStringList({"kept"}));
        QVERIFY(!QFileInfo::exists(audio("named-elsewhere.bin")));
        QVERIFY(!QFileInfo::exists(audio("gone.bin")));
        QVERIFY(!QFileInfo::exists(dir() + "/Recording/gone.spool"));
        QVERIFY(QFileInfo::exists(audio("kept.bin")));
        // The row is gone, so the tombstone is too.
        QFile tombstones(dir() + "/deleted.ids");
        QVERIFY(tombstones.open(QIODevice::ReadOnly));
        // The file is still there but holds nothing: an id stays in it only as long as its row
        // does.
        QCOMPARE(tombstones.readAll(), QByteArray());
    }

    void tombstoneOutlivesADeleteThatFailed()
    {
        {
            auto h = history();
            h->add(rec("a", now - 2));
            h->add(rec("b", now - 1));

            // Another connection holds the write lock: the delete can't commit.
            sqlite3* blocker = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(databasePath()).constData(), &blocker), SQLITE_OK);
            // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for a first write,
            // and the history's delete would go through.
            QCOMPARE(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
            {
                LogCapture log(voiceCategory);
                h->remove("b");
                // The count is of records waiting to be written. What failed here is a delete, so
                // it is 0.
                QCOMPARE(log.linesAt(QtCriticalMsg),
                         QStringList{"dictations: a write failed; 0 kept in memory, tried again with the next one"});
            }
            sqlite3_exec(blocker, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(blocker);
            QCOMPARE(ids(h->records()), QStringList({"a"}));
        }
        // The first history is gone by now. The row for b outlived the delete, and the tombstone
        // is all that says it was deleted.
        QCOMPARE(rowIds(), QStringList({"a", "b"}));
        QFile tombstones(dir() + "/deleted.ids");
        QVERIFY(tombstones.open(QIODevice::ReadOnly));
        QCOMPARE(tombstones.readAll(), QByteArray("b"));
        // Closed here because the same QFile is opened again below, and opening one that is
        // already open fails.
        tombstones.close();

        // The next start skips the row, unread and uncounted, and the next write deletes it.
        auto h = history();
        LogCapture log(voiceCategory);
        QCOMPARE(ids(h->records()), QStringList({"a"}));
        QCOMPARE(log.lines(), QStringList());
        h->add(rec("c", now));
        QCOMPARE(rowIds(), QStringList({"a", "c"}));
        // With the row for b gone in the same write that stored c, its tombstone has nothing left
        // to hide and is dropped.
        QVERIFY(tombstones.open(QIODevice::ReadOnly));
        QCOMPARE(tombstones.readAll(), QByteArray());
    }

    void databaseThatCantBeOpenedKeepsTheRecordInMemory()
    {
        // A plain file at the folder's path makes it impossible to create the folder, even for a
        // user whom permissions wouldn't stop.
        writeFile(dir(), "a file where the folder goes");
        auto h = history();
        LogCapture log(voiceCategory);
        h->add(rec("a", now));
        QCOMPARE(log.linesAt(QtCriticalMsg), QStringList{"dictations: the database couldn't be opened"});
        QCOMPARE(ids(h->records()), QStringList({"a"}));
    }

    void damagedDatabaseIsSetAsideWithWhatStillReads_data()
    {
        QTest::addColumn<bool>("header"); // the whole file, else one page of rows
        QTest::newRow("a smashed page of rows") << false;
        QTest::newRow("a smashed header") << true;
    }

    void damagedDatabaseIsSetAsideWithWhatStillReads()
    {
        QFETCH(bool, header);
        QList<DictationRecord> stored;
        // The three digits after the r are the position in this list, which the comparison below
        // uses to find each survivor's original: r042 gives 42.
        for (int i = 0; i < 300; ++i)
            stored.append(rec(QStringLiteral("r%1").arg(i, 3, 10, QLatin1Char('0')), now - i * 1000));
        QCOMPARE(history()->restore(stored), 300);
        QVERIFY(header ? test::DamagedDatabase::smashHeader(databasePath())
                       : test::DamagedDatabase::smashLeafPage(databasePath()));
        // The log is shared by the whole process. Clearing it makes the counts below those of this
        // test alone.
        ProblemLog::shared().clear();
        {
            // Opened only to read, it is left as it is for the program to mend.
            const FolderSnapshot before(dir());
            auto reader = DictationHistory::openReadOnly(dir(), service, account, keychain());
            if (!header)
                QVERIFY(!reader->records().isEmpty());
            QCOMPARE(before.changesIn(FolderSnapshot(dir())), QStringList());
            QVERIFY(ProblemLog::shared().recent().isEmpty());
        }

        auto h = history();
        const QList<DictationRecord> kept = h->records();
        if (header)
            QVERIFY(kept.isEmpty());
        else
            QVERIFY2(kept.size() > 200 && kept.size() < 300, qPrintable(QString::number(kept.size())));
        for (const DictationRecord& record : kept)
            QCOMPARE(record, stored[record.id.mid(1).toInt()]);
        const QStringList aside = QDir(dir()).entryList({QStringLiteral("dictations.sqlite.damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        // The new database holds just the records the history shows, so nothing is kept in memory
        // only.
        QCOMPARE(rows().size(), kept.size());
        const QList<ProblemLog::Entry> problems = ProblemLog::shared().recent();
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems.first().area, QStringLiteral("dictation history"));
        QCOMPARE(problems.first().message,
                 QStringLiteral("The dictation history was damaged: %1 dictations still read and are kept in a new "
                                "file; the damaged file is kept as %2.")
                     .arg(kept.size())
                     .arg(aside.first()));

        // New dictations reach the new file, and the next start finds it sound.
        h->add(rec("new", now + 1000));
        // Ends the history that did the mending, so the next one has to load from the new file.
        h.reset();
        const QList<DictationRecord> again = history()->records();
        QCOMPARE(again.size(), kept.size() + 1);
        QCOMPARE(again.first().id, QStringLiteral("new"));
        // Still the one entry from before: a sound file is not reported again on the next start.
        QCOMPARE(ProblemLog::shared().recent().size(), 1);
    }

    void recordThatCantBeEncodedStaysInMemoryOnly()
    {
        auto h = history();
        LogCapture log(voiceCategory);
        // JSON has no way to write NaN, so no row can be made. The record still shows in this
        // history, nothing is logged, and it doesn't hold up the next record's write.
        h->add({.id = "nan", .created = now, .seconds = std::nan("")});
        h->add(rec("fine", now - 1));
        QCOMPARE(ids(h->records()), QStringList({"nan", "fine"}));
        QCOMPARE(rowIds(), QStringList({"fine"}));
        QCOMPARE(log.lines(), QStringList());
    }

    void deleteBeforeTheLoadKeepsEarlierTombstones()
    {
        history()->add(rec("older", now - 1));
        history()->add(rec("newer", now));
        writeFile(dir() + "/deleted.ids", "older"); // a delete whose row stayed

        keychain().setLocked(true);
        QTest::ignoreMessage(QtCriticalMsg, "dictations: the keyring didn't give the key (the keyring is locked); asking again later");
        // This history couldn't load when the delete came. It has to add its id to the tombstones
        // already on disk; writing only its own would bring older back.
        history()->remove("newer");
        keychain().setLocked(false);

        QVERIFY(history()->records().isEmpty());
        QCOMPARE(rowIds(), QStringList());
    }

    void rowUnderAnotherKeyIsCountedAndLeft()
    {
        history()->add(rec("mine", now));
        // A valid length but not the stored key. The row below is sealed under its proper label,
        // so the key alone is what makes it unreadable.
        const QByteArray foreignKey(32, '\x07');
        const QJsonObject json = *rec("foreign", now - 1).toJson();
        {
            auto db = ClipDatabase::open(databasePath());
            QVERIFY(db->apply({{"foreign", ClipCrypto(foreignKey).sealBlob(QJsonDocument(json).toJson(),
                                                                           DictationLabels::rowPrefix + QString("foreign"))}},
                              {}));
        }

        auto h = history();
        {
            LogCapture log(voiceCategory);
            QCOMPARE(ids(h->records()), QStringList({"mine"}));
            QCOMPARE(log.linesAt(QtCriticalMsg), QStringList{"dictations: 1 rows couldn't be read; left as they are"});
        }
        h->add(rec("another", now + 1));
        QCOMPARE(rowIds(), QStringList({"another", "foreign", "mine"}));
        const QList<ClipDatabase::Row> stored = rows();
        const auto foreign = std::find_if(stored.cbegin(), stored.cend(), [](const auto& row) { return row.id == "foreign"; });
        QVERIFY(foreign != stored.cend());
        // Writing another record didn't touch the foreign row: it is still there and still doesn't
        // open under the stored key.
        QVERIFY(!openRow(*foreign, storedKey()));

        // A record written under that id replaces the row.
        h->add(rec("foreign", now - 1, "mine now"));
        QCOMPARE(openedRows().value("foreign").text, QString("mine now"));
    }

    void restore_data()
    {
        QTest::addColumn<QList<DictationRecord>>("backup");
        QTest::addColumn<DictationRetention>("retention");
        QTest::addColumn<int>("taken");
        QTest::addColumn<QList<DictationRecord>>("after");

        const DictationRecord local = rec("local", now - 10'000);
        const DictationRecord recovered = placeholder("recovered", now - 20'000);
        // Has to mirror what restore() below adds before it calls restore, in the same
        // newest-first order.
        const QList<DictationRecord> before{local, recovered};

        const DictationRecord fresh = rec("fresh", now - 15'000);
        QTest::newRow("a new id is added in order")
            << QList<DictationRecord>{fresh} << DictationRetention::forever_ << 1
            << QList<DictationRecord>{local, fresh, recovered};
        // The first copy wins: the expected list holds fresh with its default text, not "second
        // copy".
        QTest::newRow("the same new id twice is added once")
            << QList<DictationRecord>{fresh, rec("fresh", now - 15'000, "second copy")} << DictationRetention::forever_ << 1
            << QList<DictationRecord>{local, fresh, recovered};
        QTest::newRow("a local twin that is no placeholder stays")
            << QList<DictationRecord>{rec("local", now - 10'000, "from the backup")} << DictationRetention::forever_ << 0
            << before;

        DictationRecord full = rec("recovered", now - 20'000, "the words at last");
        // The expected mix: words from the backup, recording and peaks from the placeholder.
        // Without these the local recording would lose the record that names it.
        DictationRecord kept = full;
        kept.audio = recovered.audio;
        kept.peaks = recovered.peaks;
        QTest::newRow("a placeholder takes the backup's record and keeps its recording")
            << QList<DictationRecord>{full} << DictationRetention::forever_ << 1
            << QList<DictationRecord>{local, kept};
        DictationRecord ownAudio = full;
        ownAudio.audio = "from-backup.bin";
        QTest::newRow("a backup record with its own recording keeps it")
            << QList<DictationRecord>{ownAudio} << DictationRetention::forever_ << 1
            << QList<DictationRecord>{local, ownAudio};

        // Ids become file names, as in id + ".bin", so one that is empty or holds a slash is
        // refused and not counted.
        QTest::newRow("an id that is no file name is refused")
            << QList<DictationRecord>{rec("../x", now), rec("a/b", now), rec("", now)} << DictationRetention::forever_ << 0
            << before;
        // Ten days old under a week's retention: it is taken, counted as 1 and dropped again, so
        // the list ends as it began.
        QTest::newRow("a record pruned at once still counts")
            << QList<DictationRecord>{rec("ancient", now - 10LL * 86'400'000)} << DictationRetention::week << 1 << before;

        QList<DictationRecord> many;
        // Each is one millisecond older than the one before, and all are older than the two local
        // records, so appending them gives the right order as it is. By id, m10 would come before
        // m2.
        for (int i = 0; i < 12; ++i)
            many.append(rec(QStringLiteral("m%1").arg(i), now - 30'000 - i));
        QTest::newRow("twelve at once") << many << DictationRetention::forever_ << 12 << before + many;
    }
    void restore()
    {
        QFETCH(QList<DictationRecord>, backup);
        QFETCH(DictationRetention, retention);
        QFETCH(int, taken);
        QFETCH(QList<DictationRecord>, after);

        auto h = history();
        h->add(rec("local", now - 10'000));
        h->add(placeholder("recovered", now - 20'000));
        h->setRetention(retention);
        QCOMPARE(h->restore(backup), taken);
        QCOMPARE(h->records(), after);

        // What is on disk is what is in memory.
        auto reloaded = history()->records();
        // Loaded afresh, so a record that was merged in memory but not written, or dropped but
        // left in its row, would show here.
        QCOMPARE(reloaded, after);
    }

    void restoreBeforeTheHistoryCanLoadTakesNothing()
    {
        history()->add(rec("a", now));
        keychain().setLocked(true);
        auto h = history();
        QTest::ignoreMessage(QtCriticalMsg, "dictations: the keyring didn't give the key (the keyring is locked); asking again later");
        // Unlike add(), which keeps a record in memory until the key comes, restore() takes
        // nothing when the history can't load and says so with 0. b doesn't turn up later either.
        QCOMPARE(h->restore({rec("b", now)}), 0);
        keychain().setLocked(false);
        QCOMPARE(ids(h->records()), QStringList({"a"}));
    }

    void clearDeletesTheFilesButKeepsKeyAndTombstones()
    {
        auto h = history();
        h->add(rec("a", now));
        h->add(rec("b", now - 1));
        const QByteArray key = storedKey();
        for (const QString& name : {QString("dictations.bin"), QString("dictations.bin.imported-1700000000-ABC123"),
                                    QString("Recordings/a.bin"), QString("Dictations/old.bin"), QString("Recording/c.spool")})
            writeFile(dir() + "/" + name);
        writeFile(dir() + "/deleted.ids", "zz");

        h->clear();
        QVERIFY(h->records().isEmpty());
        // Hidden entries and folders are listed too, so anything left beside the database would
        // show up. Only the tombstone file may remain.
        const QStringList left = QDir(dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        QCOMPARE(left, QStringList{"deleted.ids"});
        QCOMPARE(storedKey(), key);

        // The database is gone but the key is not, so this add makes a new file under the same
        // key.
        h->add(rec("c", now + 1));
        QCOMPARE(rowIds(), QStringList({"c"}));
        QCOMPARE(ids(history()->records()), QStringList({"c"}));
    }

    void destroyThenAddMakesANewKey()
    {
        auto h = history();
        h->add(rec("a", now));
        const QByteArray first = storedKey();
        h->destroy();
        // This is where destroy() goes further than clear(): the key goes as well, so the next add
        // has to make another.
        QCOMPARE(keychain().read(service, account).status, Keychain::Status::notFound);
        QVERIFY(!QFileInfo::exists(databasePath()));

        h->add(rec("b", now + 1));
        const QByteArray second = storedKey();
        QCOMPARE(second.size(), 32);
        QVERIFY(second != first);
        QCOMPARE(ids(h->records()), QStringList({"b"}));
        QCOMPARE(openedRows().keys(), QStringList({"b"}));
    }

    void namesFromOutsideReachNoPathOutside_data()
    {
        QTest::addColumn<QString>("audioName");
        QTest::newRow("up one folder") << QString("../outside.bin");
        QTest::newRow("a path") << QString("sub/../../outside.bin");
        // Joined to the recordings folder, this names its parent, and "." below names the
        // recordings folder itself.
        QTest::newRow("dot dot") << QString("..");
        QTest::newRow("dot") << QString(".");
    }
    void namesFromOutsideReachNoPathOutside()
    {
        // Bait for names that climb out. From the recordings folder, "../outside.bin" leads here,
        // and the id "../victim" would lead to victim.bin, or from the spool folder to
        // victim.spool.
        writeFile(dir() + "/outside.bin");
        writeFile(dir() + "/victim.bin");
        writeFile(dir() + "/victim.spool");
        // Needed for the test to bite: a path through a folder that doesn't exist fails to
        // resolve, and victim.spool would then survive for the wrong reason.
        QVERIFY(QDir().mkpath(dir() + "/Recording"));
        writeFile(audio("keep.bin"));
        QFETCH(QString, audioName);

        auto h = history();
        DictationRecord restored = rec("good", now - 20LL * 86'400'000);
        restored.audio = audioName;
        // Only the record with the bad id is refused. An odd audio name doesn't stop a record from
        // being restored, so the deletes below have to cope with it.
        QCOMPARE(h->restore({restored, rec("../victim", now)}), 1);
        h->remove("../victim");
        h->add(rec("..", now));
        QCOMPARE(ids(h->records()), QStringList({"good"}));

        // The record is 20 days old, so prune() drops it and comes to its audio name. Restoring it
        // again then tests remove() on the same name.
        h->setRetention(DictationRetention::week);
        h->prune();
        QVERIFY(h->records().isEmpty());
        // Lifted before the second restore; under a week's retention the record would be dropped
        // at once and remove() would find nothing.
        h->setRetention(DictationRetention::forever_);
        QCOMPARE(h->restore({restored}), 1);
        h->remove("good");

        QVERIFY(QFileInfo::exists(dir() + "/outside.bin"));
        QVERIFY(QFileInfo::exists(dir() + "/victim.bin"));
        QVERIFY(QFileInfo::exists(dir() + "/victim.spool"));
        QVERIFY(QFileInfo::exists(audio("keep.bin")));
        QVERIFY(QFileInfo(dir() + "/Recordings").isDir());
    }

    void audioBytesAddsUpTheRecordings()
    {
        auto h = history();
        // No folder of recordings exists yet, which counts as 0 bytes.
        QCOMPARE(h->audioBytes(), 0);
        writeFile(audio("a.bin"), QByteArray(1000, 'a'));
        writeFile(audio("b.bin"), QByteArray(24, 'b'));
        QCOMPARE(h->audioBytes(), 1024);
    }

    void readOnlyChangesNothing_data()
    {
        // A failed check inside one of these functions marks the test as failed but returns only
        // from that function, so the checks after the call still run.
        QTest::addColumn<Operation>("operation");
        const QList<float> samples(1600, 0.1f);
        QTest::newRow("reading") << Operation([](DictationHistory& h) {
            QCOMPARE(h.audioData("a.bin"), QByteArray("encoded"));
            QCOMPARE(h.audioSamples("a.bin").value_or(QList<float>()).size(), 1600);
            QCOMPARE(h.last()->id, QStringLiteral("b"));
        });
        QTest::newRow("add") << Operation([](DictationHistory& h) { h.add(rec("c", now + 5)); });
        QTest::newRow("update") << Operation([](DictationHistory& h) {
            h.update("a", [](DictationRecord& r) { r.text = "changed"; });
        });
        QTest::newRow("remove") << Operation([](DictationHistory& h) { h.remove("a"); });
        QTest::newRow("clear") << Operation([](DictationHistory& h) { h.clear(); });
        QTest::newRow("destroy") << Operation([](DictationHistory& h) { h.destroy(); });
        QTest::newRow("prune") << Operation([](DictationHistory& h) {
            h.setRetention(DictationRetention::week);
            h.prune();
        });
        // A refused restore reports 0 taken, just as one does that can't load.
        QTest::newRow("restore") << Operation([](DictationHistory& h) { QCOMPARE(h.restore({rec("c", now + 5)}), 0); });
        QTest::newRow("storing audio") << Operation([samples](DictationHistory& h) {
            QCOMPARE(h.saveAudio(samples, "b", false), std::nullopt);
            QCOMPARE(h.importAudio("encoded", "c"), std::nullopt);
            QVERIFY(!h.startSpool("d"));
        });
        QTest::newRow("recovery and re-encoding") << Operation([](DictationHistory& h) {
            QCOMPARE(h.recoverInterrupted(now + 1'000'000), 0);
            QCOMPARE(h.recompressLossless([] { return true; }).files, 0);
        });
    }

    // Beside the program's own history, with an old list, old recordings and a
    // spool a writing history would take in, and a folder mode it would tighten.
    void readOnlyChangesNothing()
    {
        QFETCH(Operation, operation);
        const RecordingCodec codec{[](const QList<float>&, DictationAudio::Codec) { return QByteArray("encoded"); },
                                   [](const QByteArray&) { return QList<float>(1600, 0.1f); }};
        {
            // Scoped so that the writing history is gone before the folder is filled with
            // leftovers. Otherwise it could change them itself.
            auto writer = history(codec);
            DictationRecord a = rec("a", now - 1);
            const auto saved = writer->saveAudio(QList<float>(1600, 0.1f), "a", false);
            QVERIFY(saved);
            a.audio = saved->file;
            writer->add(a);
            writer->add(rec("b", now));
        }
        const QByteArray key = storedKey();
        // Sealed under the stored key and the label for old lists, so a writing history could open
        // it. Left unread, it shows that the reader didn't take it in.
        const QJsonArray old{QJsonObject{{"id", "old"}, {"text", "t"}, {"created", 1}, {"seconds", 1}}};
        writeFile(path("dictations.bin"),
                  ClipCrypto(key).sealBlob(QJsonDocument(old).toJson(), DictationLabels::legacyList));
        writeFile(path("Dictations/old.bin"));
        writeFile(path("Recording/c.spool"), QByteArray(64'000, 'x'));
        // Mode 0750, where a history that writes makes its folder 0700.
        QVERIFY(QFile::setPermissions(dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                 | QFile::ExeGroup));
        // Taken after all the preparation, mode included, so each difference found later is the
        // reader's doing.
        const FolderSnapshot before(dir());

        auto h = DictationHistory::openReadOnly(dir(), service, account, keychain(), codec);
        QVERIFY(h->isReadOnly());
        operation(*h);
        // The reader's own list has to be unchanged as well: an added, removed or pruned record
        // must not show even in memory.
        QCOMPARE(ids(h->records()), QStringList({"b", "a"}));
        QCOMPARE(before.changesIn(FolderSnapshot(dir())), QStringList());
        QCOMPARE(storedKey(), key);
    }

    void readOnlyWithNothingThereMakesNothing()
    {
        QVERIFY(QDir().mkpath(dir()));
        const FolderSnapshot before(dir());
        // Neither key nor database exists yet. The second opening below has a key but still no
        // database, a different point at which loading has to give up quietly.
        QVERIFY(DictationHistory::openReadOnly(dir(), service, account, keychain())->records().isEmpty());
        QVERIFY(keychain().write(service, account, QByteArray(32, 'k'))); // a key, still no database
        auto h = DictationHistory::openReadOnly(dir(), service, account, keychain());
        QVERIFY(h->records().isEmpty());
        QCOMPARE(h->audioData("a.bin"), std::nullopt);
        QCOMPARE(before.changesIn(FolderSnapshot(dir())), QStringList());
    }

    void killedWriterLosesNoCommittedRecord()
    {
        history()->add(rec("burst-0", now)); // makes the key and the folder
        const QByteArray key = storedKey();
        int lastCommitted = 0;
        for (int round = 0; round < 3; ++round) {
            // These four arguments and the program's name make the five that main looks for. The
            // last is the first number to write, one past what is already there.
            const KilledWriter writer = KilledWriter::run({QLatin1String(burstWriterFlag), dir(), QString::fromLatin1(key.toHex()),
                                                           QString::number(lastCommitted + 1)},
                                                          5, 500, 8000);
            QVERIFY2(writer.failure.isEmpty(), qPrintable(writer.failure));
            lastCommitted = std::max(lastCommitted, writer.lastCommitted);
            // The kill can land in the middle of a write, so the file is checked on its own before
            // a history gets to open it.
            QCOMPARE(sqliteIntegrity(databasePath()), QStringLiteral("ok"));

            // Every reported record is there, and every row opens.
            LogCapture log(voiceCategory);
            const QList<DictationRecord> loaded = history()->records();
            QCOMPARE(log.lines(), QStringList());
            // With burst-0 counted, 40 reported means 41 records. One more is allowed, because the
            // child can be killed after add() has stored record 41 but before it has printed the
            // line.
            QVERIFY2(loaded.size() == lastCommitted + 1 || loaded.size() == lastCommitted + 2,
                     qPrintable(QStringLiteral("%1 loaded, %2 reported").arg(loaded.size()).arg(lastCommitted)));
            // Newest first puts burst-0 last. With 42 loaded, burst-0 is at 41 and burst-40 at 1;
            // a record stored but not reported would be at 0 and isn't checked.
            for (int i = 0; i <= lastCommitted; ++i)
                QCOMPARE(loaded.value(loaded.size() - 1 - i).id, QStringLiteral("burst-%1").arg(i));
            QCOMPARE(rows().size(), loaded.size());
            // Counts a stored but unreported record too: 42 loaded gives 41, so the next child
            // starts with 42.
            lastCommitted = int(loaded.size()) - 1;
        }
    }
};

int main(int argc, char** argv)
{
    // Has to come before qExec, which would take the flag for a test option. This branch also
    // keeps the child from running the whole suite, the crash test included.
    if (argc == 5 && qstrcmp(argv[1], burstWriterFlag) == 0) {
        QCoreApplication app(argc, argv);
        return runBurstWriter(QString::fromLocal8Bit(argv[2]), QByteArray::fromHex(argv[3]), atoi(argv[4]));
    }
    QCoreApplication app(argc, argv);
    TestDictationHistory test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestDictationHistory.moc"
