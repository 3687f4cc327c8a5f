/*
 * Checks a history store by driving it against a real folder and then looking at the result from
 * outside. Lists of clips are built by small helpers and handed to a HistoryStore, and the outcome
 * is read back through a second store, through the SQLite rows opened under a key, or from the
 * files themselves. Disk is read straight after save(), but after saveSoon() a flush() or
 * written() has to come first. The random tests replay fixed seeds, so a failure comes back on the
 * next run. For the crash tests the program starts itself again with a flag, and main() turns that
 * child into a writer that reports its commits until it is killed.
 */
#include "PemzoSyncCore/Store/ClipCodec.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "Support/DamagedDatabase.h"
#include "Support/KilledWriter.h"

#include <QBuffer>
#include <QDateTime>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sqlite3.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>

using namespace pemzo;
using pemzo::test::KilledWriter;
using pemzo::test::sqliteIntegrity;

namespace pemzo {
// QCOMPARE finds this by argument-dependent lookup, which is why it is in the namespace of the
// clip and not beside the tests. The returned string is allocated by QTest::toString and freed by
// Qt Test. An image clip prints its file name where a text clip prints its text, and an unset
// usedAt prints as -1.
char* toString(const HistoryItem& item)
{
    return QTest::toString(QStringLiteral("%1 [%2] %3 created %4 used %5")
                               .arg(item->id)
                               .arg(int(item->kind.type))
                               .arg(item->kind.type == HistoryItem::Kind::Case::image ? item->kind.file : item->kind.text)
                               .arg(item->created)
                               .arg(item->usedAt.value_or(-1)));
}
} // namespace pemzo

namespace {

// Two keys of 32 bytes, so that a test can leave data in the folder that the store under test
// cannot open. They are fixed because a child process started by a crash test must seal with the
// same key its parent reads with.
const QByteArray keyA(32, 'a');
const QByteArray keyB(32, 'b');
// These flags are passed to the child by the crash tests and compared in main(), so both sides
// have to use the same constants.
const char* burstWriterFlag = "--burst-writer";
const char* changeWriterFlag = "--change-writer";

// The fingerprint is made from the id, so two clips with equal text still differ in it. Neither
// usedAt nor pinnedAt is set, which leaves created as the time the clip sorts by.
HistoryItem textClip(const QString& id, const QString& text, qint64 created)
{
    HistoryItem item;
    item.edit().id = id;
    item.edit().kind = HistoryItem::Kind::makeText(text);
    item.edit().device = QStringLiteral("Mac");
    item.edit().created = created;
    item.edit().fingerprint = QStringLiteral("fp-") + id;
    return item;
}

// Only names its file: the name must be the id plus ".bin", as writeImage returns it. A test that
// expects the clip to load has to call writeImage too, because a row whose image file is missing
// is skipped. The 4 by 2 size matches the png(4, 2) that the tests store for it.
HistoryItem imageClip(const QString& id, qint64 created)
{
    HistoryItem item = textClip(id, QString(), created);
    item.edit().kind = HistoryItem::Kind::makeImage(id + QStringLiteral(".bin"), 4, 2);
    item.edit().format = QStringLiteral("png");
    return item;
}

QString databasePath(const QString& dir)
{
    return dir + QStringLiteral("/history.sqlite");
}

// The rows as another reader of the file sees them: payload and, when it
// opens under the key, the decoded clip and its sequence number.
struct RowView {
    // The sealed bytes as stored. Sealing the same clip twice gives different bytes, so equal
    // payloads show that a row was not written again.
    QByteArray payload;
    // Empty when the row does not open under the key or does not decode.
    std::optional<ClipCodec::Decoded> decoded;
};

// Uses its own database connection, so it sees what has been committed and nothing a store still
// holds in memory. A database that cannot be opened gives an empty result, the same as one without
// rows; a caller that expects rows has to check for them.
QHash<QString, RowView> readRows(const QString& dir, const QByteArray& key)
{
    QHash<QString, RowView> result;
    auto db = ClipDatabase::open(databasePath(dir));
    if (!db)
        return result;
    const ClipCrypto crypto(key);
    for (const auto& row : db->all()) {
        RowView view{row.payload, std::nullopt};
        // Caught row by row, so one that is sealed under another key or damaged keeps its payload
        // in the result and does not hide the rows after it.
        try {
            // The row id is part of the label, so a payload opens only in the row it was sealed
            // for.
            view.decoded = ClipCodec::decodeWithSeq(crypto.openBlob(row.payload, HistoryStore::rowLabel + row.id), row.id);
        } catch (...) {
        }
        result.insert(row.id, view);
    }
    return result;
}

// A row that did not decode gets -1, a number no written row carries since numbering starts at 1.
// The comparison then fails with a readable value instead of reading an empty optional.
QHash<QString, qint64> seqs(const QHash<QString, RowView>& rows)
{
    QHash<QString, qint64> result;
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        result.insert(it.key(), it->decoded ? it->decoded->seq : -1);
    return result;
}

// Puts a row in without going through a store, which lets a test choose the sequence number or
// plant a payload no store would write. A failing QVERIFY returns from this helper only: the test
// is marked failed but its body goes on.
void putRow(const QString& dir, const QString& id, const QByteArray& payload)
{
    auto db = ClipDatabase::open(databasePath(dir));
    QVERIFY(db);
    QVERIFY(db->apply({{id, payload}}, {}));
}

// With sealedAs set, the payload is sealed for a different row than the clip's own. A clip with id
// "bad" sealed as "good" carries the right key but the wrong label, as if the payload had been
// copied between rows.
QByteArray sealedRow(const QByteArray& key, const HistoryItem& item, qint64 seq, const QString& sealedAs = {})
{
    return ClipCrypto(key).sealBlob(ClipCodec::encode(item, seq),
                                    HistoryStore::rowLabel + (sealedAs.isEmpty() ? item->id : sealedAs));
}

QStringList ids(const QList<HistoryItem>& items)
{
    QStringList result;
    for (const auto& item : items)
        result.append(item->id);
    return result;
}

// Hidden entries are included so that leftovers with a leading dot count as well, and sorting by
// name lets the result be compared with a plain list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// The mask drops the file type bits and leaves the permissions. A missing path gives 0, which
// matches neither 0600 nor 0700, so a file that was never made fails the check as well.
mode_t modeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// A PNG whose header claims the given size; the pixel data is not there.
QByteArray pngHeaderClaiming(quint32 width, quint32 height)
{
    QByteArray bytes = png(1, 1);
    // A PNG starts with an 8-byte signature, then the header chunk: 4 bytes of length, 4 of type
    // at offset 12, and the data from offset 16. Width is therefore at 16 and height at 20, both
    // big-endian.
    qToBigEndian(width, bytes.data() + 16);
    qToBigEndian(height, bytes.data() + 20);
    // The chunk's checksum covers its type and data, 4 + 13 = 17 bytes from offset 12, and is
    // stored right after them at 12 + 17 = 29. Without a new checksum a reader could turn the file
    // down as corrupt before its size matters.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.constData() + 12), 17);
    qToBigEndian(quint32(crc), bytes.data() + 29);
    return bytes;
}

// The clips of one generation of the burst writer: every row changes from one
// generation to the next, and the id window moves so rows come and go.
QList<HistoryItem> generation(int gen)
{
    QList<HistoryItem> items;
    // Gives each generation 150 clips of over 1500 characters, more than 225,000 in all, so one
    // commit spreads over many database pages.
    const QString padding(1500, QLatin1Char('p'));
    // Generation 39 holds c39 to c188 and generation 40 starts over with c0 to c149. One step thus
    // usually drops one id and adds one, and at the wrap it exchanges 39 at each end.
    for (int k = gen % 40; k < gen % 40 + 150; ++k)
        items.prepend(textClip(QStringLiteral("c%1").arg(k), QStringLiteral("%1:%2:").arg(gen).arg(k) + padding,
                               1000 + k));
    return items;
}

int generationOf(const HistoryItem& item)
{
    // The text is built as generation, colon, k, colon, padding: "12:40:ppp" gives 12.
    return item->kind.text.section(QLatin1Char(':'), 0, 0).toInt();
}

// The child of the crash test: writes generation after generation until killed,
// reporting each one after it has been committed.
int runBurstWriter(const QString& dir)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    HistoryStore store(dir, ClipCrypto(keyA));
    // Goes on from what an earlier, killed run left in the folder, so numbers keep rising over the
    // rounds. In an empty folder the first generation written is 1.
    const QList<HistoryItem> loaded = store.load();
    int gen = loaded.isEmpty() ? 0 : generationOf(loaded.first());
    for (;;) {
        ++gen;
        store.save(generation(gen));
        std::printf("committed %d\n", gen);
        // Output into a pipe is buffered in blocks. Without the flush, reports of finished commits
        // would still be in memory when the process is killed, and the parent would count too few.
        std::fflush(stdout);
    }
}

// One change of the kinds a history sees, at random. Every time it sets is
// new, so no two clips sort alike and a load's order is the list's.
struct RandomChanges {
    // Tests also draw from this generator directly. An added or removed draw shifts everything
    // after it, so two runs that must give the same list have to draw in the same order.
    QRandomGenerator random;
    // Numbers the clips made so far; ids are taken from it, so an id that was deleted does not
    // come back.
    int made = 0;
    // Moves forward for each new clip, pin and use, which is what keeps the times distinct. Code
    // that sets a time on such a list should take it from here too.
    qint64 clock = 1'000'000;

    explicit RandomChanges(quint32 seed)
        : random(seed)
    {
    }

    HistoryItem fresh()
    {
        ++made;
        return textClip(QStringLiteral("r%1").arg(made), QStringLiteral("text %1").arg(made), ++clock);
    }

    // The list must not be empty, since there is no valid index to return then.
    qsizetype anyIndex(const QList<HistoryItem>& list) { return random.bounded(int(list.size())); }

    // The list as the engine keeps it: newest first, pinned ones anywhere.
    void apply(QList<HistoryItem>& list, bool reorders = true)
    {
        // Kinds 7 and 8 move clips without giving them a later time. Leaving them out keeps the
        // list sorted newest first, the order in which a load gives it back.
        const int kind = random.bounded(reorders ? 9 : 7);
        // Deleting in the middle needs a clip that is neither first nor last, so with fewer than
        // three clips a new one is added whatever was drawn.
        if (list.size() < 3 || kind == 0) {
            list.prepend(fresh()); // a copy on top
            return;
        }
        const qsizetype at = anyIndex(list);
        switch (kind) {
        case 1: // deleted in the middle
            // Never hits the first or the last clip: with 5 clips the draw is 0 to 2 and the index
            // 1 to 3.
            list.removeAt(1 + random.bounded(int(list.size()) - 2));
            break;
        case 2: { // pinned or unpinned
            HistoryItem& clip = list[at];
            clip.edit().pinnedAt = clip->pinnedAt ? std::nullopt : std::optional<qint64>(++clock);
            break;
        }
        case 3: // edited in place
            // The text changes but no time does, so the clip keeps its place while its row has to
            // be written again.
            list[at].edit().kind = HistoryItem::Kind::makeText(list[at]->kind.text + QStringLiteral(" edited"));
            break;
        case 4: { // used again: moved to the top
            HistoryItem used = list.takeAt(at);
            used.edit().usedAt = ++clock;
            list.prepend(used);
            break;
        }
        case 5: // the oldest trimmed
            // Drops 1 to 5 clips from the end but leaves at least one: with 3 clips and a draw of
            // 5, two go.
            list.resize(list.size() - std::min<qsizetype>(list.size() - 1, random.bounded(1, 6)));
            break;
        case 6: // an equal copy that shares nothing
            // Building a clip from the fields gives it fields of its own. The store can no longer
            // recognise it by sharing and has to compare the values.
            list[at] = HistoryItem(list[at].fields());
            break;
        case 7: // a clip moved elsewhere without a change
            list.move(at, anyIndex(list));
            break;
        case 8: // reordered whole
            std::shuffle(list.begin(), list.end(), random);
            break;
        }
    }
};

// What a store holds, as a load and another reader of the file see it.
struct StoreView {
    // A row that does not open or decode is held as an empty clip, so it shows up as a difference
    // and is not silently missing.
    QHash<QString, HistoryItem> rows;
    // Empty when there is no entry, and also when it does not open under the key.
    std::optional<QString> firstScreen;
    QList<HistoryItem> loaded;
};

std::optional<QString> openedFirstScreen(const QString& dir, const QByteArray& key);

// Opens a second store on the folder, so a store still writing there has to be flushed first.
// Loading also sweeps side files that no clip names, which is harmless here because the lists
// compared this way hold text clips only.
StoreView storedIn(const QString& dir)
{
    StoreView result;
    const auto rows = readRows(dir, keyA);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        result.rows.insert(it.key(), it->decoded ? it->decoded->item : HistoryItem());
    result.firstScreen = openedFirstScreen(dir, keyA);
    HistoryStore reader(dir, ClipCrypto(keyA));
    result.loaded = reader.load();
    return result;
}

// The child of the second crash test: one change after another, each saved
// as the engine saves it and reported once the store says it is written.
int runChangeWriter(const QString& dir)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Seed, number of starting clips and the argument to apply() must stay the same as in
    // changeWriterList(), or the parent works out a different list for the same step.
    RandomChanges changes(7);
    QList<HistoryItem> list;
    for (int i = 0; i < 600; ++i)
        list.prepend(changes.fresh());
    HistoryStore store(dir, ClipCrypto(keyA));
    store.load();
    for (int step = 1;; ++step) {
        changes.apply(list, false);
        store.saveSoon(list);
        // Waits until the outcome of the write is known. After a failed write the child ends
        // without printing, so a reported step is one the store has confirmed.
        if (!store.written().result())
            return 1;
        std::printf("committed %d\n", step);
        std::fflush(stdout);
    }
}

// The writer's list after the given step.
QList<HistoryItem> changeWriterList(int steps)
{
    // Replays the child's changes from the same seed instead of passing the list between
    // processes. Zero steps gives the 600 starting clips, which the child never saves on their
    // own: its first commit already includes step 1.
    RandomChanges changes(7);
    QList<HistoryItem> list;
    for (int i = 0; i < 600; ++i)
        list.prepend(changes.fresh());
    for (int step = 1; step <= steps; ++step)
        changes.apply(list, false);
    return list;
}

} // namespace

// Qt Test runs each private slot as a test, apart from init(), which it calls before each test and
// again before each data row. A slot ending in _data fills the table for the test of the same
// name, and QFETCH reads the current row by column name.
class TestHistoryStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void firstWriteNumbersFromTheEnd();
    void unchangedClipsWriteNoRow();
    void burstOfSaveSoonIsOneTransaction();
    void writeReadsOnlyWhatChanged_data();
    void writeReadsOnlyWhatChanged();
    void rowsFollowRandomEdits_data();
    void rowsFollowRandomEdits();
    void loadOrder();
    void loadOfManyRows();
    void skippedRows_data();
    void skippedRows();
    void rowUnderAnotherKeyIsNeitherLoadedNorDeleted();
    void loadSweepsForeignSideFiles();
    void deletedClipKeepsSideFilesUntilSweep();
    void noPlaintextOnDisk();
    void swappedSideFilesDoNotOpen();
    void sideFilesRoundTrip();
    void unsafeIdsNeverReachTheDisk_data();
    void unsafeIdsNeverReachTheDisk();
    void sideFileSealedIdStripsOnlyATrailingBin_data();
    void sideFileSealedIdStripsOnlyATrailingBin();
    void failedTransactionIsRetried();
    void failedSealingIsRetried();
    void pendingUploads();
    void wipe();
    void checkpointAfterManyDeletes_data();
    void checkpointAfterManyDeletes();
    void thumbnail();
    void permissions();
    void diskUsage();
    void killedWriterLeavesLastCommit();
    void damagedDatabaseIsSetAsideAndSalvaged_data();
    void damagedDatabaseIsSetAsideAndSalvaged();
    void sideFileFoldersComeBack();
    void firstScreenEntryNamesTheFirstRowsAndPins();
    void firstScreenEntryCommitsWithItsRows();
    void stagedLoadSparesFilesWrittenSinceItBegan();
    void clipChangedInPlaceAfterASaveIsWritten_data();
    void clipChangedInPlaceAfterASaveIsWritten();
    void changesWriteWhatAFreshWriteWrites_data();
    void changesWriteWhatAFreshWriteWrites();
    void killedChangeWriterLosesNothingReported();

private:
    QString dir() const { return m_dir->path(); }
    // Replaced by init(), which removes the previous folder with its contents. No test can
    // therefore see files left behind by the one before it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHistoryStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// The list is newest first and numbers are given from its end, so "old" gets 1 and "new" gets 2. A
// higher number then means further up the list, which is what a load relies on when two clips have
// the same time.
void TestHistoryStore::firstWriteNumbersFromTheEnd()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    QVERIFY(store.load().isEmpty());
    store.saveSoon({textClip(QStringLiteral("new"), QStringLiteral("n"), 2), textClip(QStringLiteral("old"), QStringLiteral("o"), 1)});
    store.flush();
    QCOMPARE(seqs(readRows(dir(), keyA)), (QHash<QString, qint64>{{QStringLiteral("old"), 1}, {QStringLiteral("new"), 2}}));
}

void TestHistoryStore::unchangedClipsWriteNoRow()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    QList<HistoryItem> list{textClip(QStringLiteral("a"), QStringLiteral("a"), 3), textClip(QStringLiteral("b"), QStringLiteral("b"), 2),
                            textClip(QStringLiteral("c"), QStringLiteral("c"), 1)};
    store.save(list);
    const auto first = readRows(dir(), keyA);
    // Counting transactions shows more than comparing rows can: the second save must not even open
    // an empty one.
    const qint64 transactions = store.transactionCount();

    store.save(list); // every sealing draws a fresh IV, so a rewritten row would differ
    QCOMPARE(store.transactionCount(), transactions);
    const auto second = readRows(dir(), keyA);
    for (const QString& id : first.keys())
        QCOMPARE(second[id].payload, first[id].payload);

    // The middle clip is changed so that both neighbours can show they were left alone. Its own
    // row must be sealed again under the sequence number it already had.
    list[1].edit().usedAt = 50;
    store.save(list);
    const auto third = readRows(dir(), keyA);
    QCOMPARE(third[QStringLiteral("a")].payload, first[QStringLiteral("a")].payload);
    QCOMPARE(third[QStringLiteral("c")].payload, first[QStringLiteral("c")].payload);
    QVERIFY(third[QStringLiteral("b")].payload != first[QStringLiteral("b")].payload);
    QCOMPARE(third[QStringLiteral("b")].decoded->item, list[1]);
    QCOMPARE(third[QStringLiteral("b")].decoded->seq, first[QStringLiteral("b")].decoded->seq);
}

void TestHistoryStore::burstOfSaveSoonIsOneTransaction()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    QSemaphore writing, release;
    QStringList sealed;
    // The hook runs on the store's writing thread just as a clip is being sealed, so blocking in
    // it holds the write open. The test gives the release only once: sealing "blocker" a second
    // time would hang, so the unchanged clip must not be sealed again.
    store.setSealHookForTesting([&](const QString& id) {
        sealed.append(id);
        if (id == QStringLiteral("blocker")) {
            writing.release();
            release.acquire();
        }
    });
    // Holds the queue inside a write while the burst comes in.
    store.saveSoon({textClip(QStringLiteral("blocker"), QStringLiteral("x"), 1)});
    // Waits until the first write is really under way. Otherwise the burst could arrive before it
    // starts and be merged with it.
    writing.acquire();
    // Taken while the first write is still held and so not yet counted, which is why the
    // difference below is 2 and not 1.
    const qint64 before = store.transactionCount();
    QList<HistoryItem> list;
    for (int i = 0; i < 3; ++i) {
        // Each list replaces the clip of the one before. As only the last list gets written,
        // burst0 and burst1 are never sealed.
        list = {textClip(QStringLiteral("burst%1").arg(i), QStringLiteral("t"), 10 + i),
                textClip(QStringLiteral("blocker"), QStringLiteral("x"), 1)};
        store.saveSoon(list);
    }
    release.release();
    store.flush();

    QCOMPARE(store.transactionCount() - before, 2); // the held write, then one for the burst
    QCOMPARE(sealed, (QStringList{QStringLiteral("blocker"), QStringLiteral("burst2")}));
    const auto rows = readRows(dir(), keyA);
    QCOMPARE(QSet<QString>(rows.keyBegin(), rows.keyEnd()),
             (QSet<QString>{QStringLiteral("blocker"), QStringLiteral("burst2")}));
}

enum class ListEdit { reuseOne, reuseAndMoveToTop, addOnTop, removeOne, equalCopy, changeEveryOther };

void TestHistoryStore::writeReadsOnlyWhatChanged_data()
{
    QTest::addColumn<ListEdit>("edit");
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("sealed");
    QTest::addColumn<int>("compared"); // clips read field by field
    // Long enough for untouched stretches to be skipped whole, and edits
    // at both ends and astride where such a stretch would end.
    QTest::newRow("one reused clip, newest") << ListEdit::reuseOne << 0 << 1 << 1;
    QTest::newRow("one reused clip, oldest") << ListEdit::reuseOne << 2999 << 1 << 1;
    QTest::newRow("one reused clip, mid list") << ListEdit::reuseOne << 1975 << 1 << 1;
    QTest::newRow("one reused clip, at a stretch's end") << ListEdit::reuseOne << 1976 << 1 << 1;
    QTest::newRow("reused and moved to the top") << ListEdit::reuseAndMoveToTop << 1500 << 1 << 1;
    // A new clip has no earlier version to be compared with, so it is sealed without a field
    // comparison. A removed clip needs neither.
    QTest::newRow("a new clip on top") << ListEdit::addOnTop << 0 << 1 << 0;
    QTest::newRow("one clip removed") << ListEdit::removeOne << 700 << 0 << 0;
    // The reverse case: the fields are read once because nothing is shared, found equal, and
    // nothing is sealed.
    QTest::newRow("an equal copy, not shared") << ListEdit::equalCopy << 1200 << 0 << 1;
    // Of the 3000 clips every second one changes, counted from the oldest: 1500 are compared and
    // the same 1500 sealed.
    QTest::newRow("every other clip changed") << ListEdit::changeEveryOther << 0 << 1500 << 1500;
}

// A clip the caller did not touch is known by the fields it shares with the
// one written before: only the touched ones are read, and only changed ones sealed.
void TestHistoryStore::writeReadsOnlyWhatChanged()
{
    QFETCH(ListEdit, edit);
    QFETCH(int, at);
    QFETCH(int, sealed);
    QFETCH(int, compared);
    HistoryStore store(dir(), ClipCrypto(keyA));
    QList<HistoryItem> list;
    // Counting down puts c3000 at index 0 and c1 at index 2999, newest first.
    for (int i = 3000; i > 0; --i)
        list.append(textClip(QStringLiteral("c%1").arg(i), QStringLiteral("text %1").arg(i), i));
    store.save(list);
    QStringList sealedIds;
    store.setSealHookForTesting([&](const QString& id) { sealedIds.append(id); });
    // The first save may already have added to the counter, so only the difference is checked.
    const qint64 comparedBefore = store.fieldComparisonCount();

    QStringList expectSealed;
    switch (edit) {
    case ListEdit::reuseOne:
        list[at].edit().usedAt = 5000;
        expectSealed = {list[at]->id};
        break;
    case ListEdit::reuseAndMoveToTop: {
        HistoryItem reused = list.takeAt(at);
        reused.edit().usedAt = 5000;
        list.prepend(reused);
        expectSealed = {reused->id};
        break;
    }
    case ListEdit::addOnTop:
        list.prepend(textClip(QStringLiteral("fresh"), QStringLiteral("new"), 4000));
        expectSealed = {QStringLiteral("fresh")};
        break;
    case ListEdit::removeOne:
        list.removeAt(at);
        break;
    case ListEdit::equalCopy:
        list[at] = HistoryItem(list[at].fields());
        break;
    case ListEdit::changeEveryOther:
        for (qsizetype i = list.size() - 1; i >= 0; i -= 2) {
            list[i].edit().pinnedAt = i;
            expectSealed.append(list[i]->id);
        }
        break;
    }
    store.save(list);

    // The count is checked apart from the set below, because a set would hide a clip that was
    // sealed twice.
    QCOMPARE(sealedIds.size(), sealed);
    QCOMPARE(QSet<QString>(sealedIds.cbegin(), sealedIds.cend()), QSet<QString>(expectSealed.cbegin(), expectSealed.cend()));
    QCOMPARE(store.fieldComparisonCount() - comparedBefore, compared);
    // Few comparisons and sealings would be worth nothing if a change were missed, so each clip is
    // also read back and compared in full.
    const auto rows = readRows(dir(), keyA);
    QCOMPARE(rows.size(), list.size());
    for (const HistoryItem& clip : std::as_const(list)) {
        const auto row = rows.constFind(clip->id);
        QVERIFY2(row != rows.cend() && row->decoded, qPrintable(clip->id));
        QCOMPARE(row->decoded->item, clip);
    }
}

void TestHistoryStore::rowsFollowRandomEdits_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<bool>("repeatIds"); // the list sometimes holds an id twice
    QTest::newRow("edits, seed 1") << 1u << false;
    QTest::newRow("edits, seed 2") << 2u << false;
    QTest::newRow("edits and repeated ids, seed 3") << 3u << true;
    QTest::newRow("edits and repeated ids, seed 4") << 4u << true;
}

// The rows must always hold the list's clips (the first of a repeated id),
// each keeping its sequence number while it stays, whatever edits come.
void TestHistoryStore::rowsFollowRandomEdits()
{
    QFETCH(quint32, seed);
    QFETCH(bool, repeatIds);
    QRandomGenerator random(seed);
    HistoryStore store(dir(), ClipCrypto(keyA));
    QList<HistoryItem> list;
    int made = 0;
    // The highest sequence number seen at any checked step so far; a clip that turns up later must
    // get a higher one.
    qint64 highestSeq = 0;
    // The numbers found at the last checked step, by id. Steps that are not flushed leave it as it
    // is.
    QHash<QString, qint64> lastSeqs;
    const auto fresh = [&] {
        ++made;
        return textClip(QStringLiteral("c%1").arg(made), QStringLiteral("text %1").arg(made), made);
    };
    for (int i = 0; i < 20; ++i)
        list.prepend(fresh());

    for (int step = 0; step < 120; ++step) {
        for (int edit = random.bounded(1, 4); edit > 0; --edit) {
            // For an empty list the index is 0, which is still a valid place to insert; the other
            // cases that use it check for an empty list themselves.
            const qsizetype at = list.isEmpty() ? 0 : random.bounded(int(list.size()));
            // Adding on top has two of the numbers, so the list tends to grow. The eighth case,
            // which repeats an id, is drawn only when the data row asks for it.
            switch (random.bounded(repeatIds ? 8 : 7)) {
            case 0:
            case 1:
                list.prepend(fresh());
                break;
            case 2:
                list.insert(at, fresh());
                break;
            case 3:
                if (!list.isEmpty())
                    list.removeAt(at);
                break;
            case 4:
                if (!list.isEmpty()) {
                    HistoryItem reused = list.takeAt(at);
                    reused.edit().usedAt = 100000 + step;
                    list.prepend(reused);
                }
                break;
            case 5:
                if (!list.isEmpty())
                    list[at].edit().pinnedAt = list[at]->pinnedAt ? std::nullopt : std::optional<qint64>(step);
                break;
            case 6:
                if (list.size() > 3 && random.bounded(10) == 0)
                    std::shuffle(list.begin(), list.end(), random);
                break;
            case 7:
                if (!list.isEmpty()) {
                    HistoryItem copy = list[at];
                    // Same id, different text, put in at any place. When it lands before the
                    // original it is the copy that comes first and so the one that must be on
                    // disk.
                    copy.edit().kind.text += QStringLiteral(" again");
                    list.insert(random.bounded(int(list.size()) + 1), copy);
                }
                break;
            }
        }
        if (random.bounded(3) == 0) {
            store.saveSoon(list); // coalesced with the next one
            continue;
        }
        store.saveSoon(list);
        store.flush();

        QHash<QString, HistoryItem> expected;
        for (const HistoryItem& clip : std::as_const(list)) {
            // Walks the list from the top and keeps the first clip of each id, which is the rule
            // the store has to follow for repeated ids.
            if (!expected.contains(clip->id))
                expected.insert(clip->id, clip);
        }
        const auto rows = readRows(dir(), keyA);
        QCOMPARE(rows.size(), expected.size());
        // Kept apart from highestSeq while the loop runs. The hash gives clips in no useful order,
        // so raising the limit right away could make one new clip fail against another new clip of
        // the same step.
        qint64 highestNow = highestSeq;
        QHash<QString, qint64> nowSeqs;
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const auto row = rows.constFind(it.key());
            QVERIFY2(row != rows.cend() && row->decoded, qPrintable(it.key()));
            QCOMPARE(row->decoded->item, it.value());
            const qint64 seq = row->decoded->seq;
            // A clip that was there at the last check keeps its number even if it was moved,
            // pinned or edited since.
            if (lastSeqs.contains(it.key()))
                QCOMPARE(seq, lastSeqs.value(it.key()));
            else if (!lastSeqs.isEmpty() || step > 0)
                QVERIFY2(seq > highestSeq, qPrintable(it.key()));
            highestNow = std::max(highestNow, seq);
            nowSeqs.insert(it.key(), seq);
        }
        // A clip dropped and put back is new again; only the kept ones hold their number.
        lastSeqs = nowSeqs;
        highestSeq = highestNow;
    }
}

void TestHistoryStore::loadOrder()
{
    // Sort time first (the later of created and usedAt), then seq, then id.
    HistoryItem used = textClip(QStringLiteral("used"), QStringLiteral("u"), 1);
    used.edit().usedAt = 100;
    const QList<std::pair<HistoryItem, qint64>> rows{
        {textClip(QStringLiteral("b"), QStringLiteral("t"), 50), 3},
        {textClip(QStringLiteral("a"), QStringLiteral("t"), 50), 3},
        {textClip(QStringLiteral("high"), QStringLiteral("t"), 50), 9},
        {used, 1},
        {textClip(QStringLiteral("oldest"), QStringLiteral("t"), 10), 20},
    };
    // Written directly because a store would give out the sequence numbers itself, and this test
    // needs chosen ones, two of them equal.
    for (const auto& [item, seq] : rows)
        putRow(dir(), item->id, sealedRow(keyA, item, seq));

    HistoryStore store(dir(), ClipCrypto(keyA));
    const auto loaded = store.load();
    // Traced: "used" sorts by 100, its later time. Three clips share time 50: "high" leads with
    // number 9, then "a" and "b" tie at 3 and go by id. "oldest" has the highest number, 20, but
    // its time of 10 puts it last.
    QCOMPARE(ids(loaded), (QStringList{QStringLiteral("used"), QStringLiteral("high"), QStringLiteral("a"),
                                       QStringLiteral("b"), QStringLiteral("oldest")}));
    QCOMPARE(loaded.first(), used);
    // The next new clip continues after the highest loaded seq.
    store.save(QList<HistoryItem>{textClip(QStringLiteral("fresh"), QStringLiteral("f"), 200)} + loaded);
    QCOMPARE(seqs(readRows(dir(), keyA)).value(QStringLiteral("fresh")), 21);
}

// Rows are opened in batches on a pool; every batch must come back, in order.
void TestHistoryStore::loadOfManyRows()
{
    QList<HistoryItem> list;
    // Every seventh clip gets the time 5000, later than any other. These 142 clips come first in a
    // load and are told apart only by their sequence numbers.
    for (int i = 1000; i >= 1; --i)
        list.append(textClip(QStringLiteral("c%1").arg(i), QStringLiteral("t%1").arg(i), i % 7 == 0 ? 5000 : i));
    // A row the store cannot open lies among the good ones. It must neither show up in the result
    // nor cost any of the rows opened along with it.
    putRow(dir(), QStringLiteral("foreign"), sealedRow(keyB, textClip(QStringLiteral("foreign"), QStringLiteral("t"), 1), 1));
    {
        HistoryStore store(dir(), ClipCrypto(keyA));
        store.save(list);
    }
    // The sort has to be stable: clips with equal times stay as listed, and that matches the
    // descending numbers they were saved with.
    std::stable_sort(list.begin(), list.end(), [](const HistoryItem& a, const HistoryItem& b) {
        return a.sortTime() > b.sortTime(); // equal times: the later written (higher seq) first, as listed
    });
    HistoryStore store(dir(), ClipCrypto(keyA));
    const auto loaded = store.load();
    QCOMPARE(loaded.size(), list.size());
    QCOMPARE(loaded, list);
    // And the store knows every row it loaded: writing the same list changes nothing.
    const qint64 before = store.transactionCount();
    store.save(loaded);
    QCOMPARE(store.transactionCount(), before);
}

void TestHistoryStore::skippedRows_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QByteArray>("payload");

    const HistoryItem clip = textClip(QStringLiteral("bad"), QStringLiteral("t"), 5);
    QTest::newRow("sealed under another key") << clip->id << sealedRow(keyB, clip, 1);
    // The key is right but the payload belongs to the row "good", so it fails on the label alone.
    QTest::newRow("payload copied from another id") << clip->id << sealedRow(keyA, clip, 1, QStringLiteral("good"));
    QTest::newRow("altered byte") << clip->id << [&] {
        QByteArray blob = sealedRow(keyA, clip, 1);
        // Flips a single bit. Sealing authenticates the data, so even this must make the row fail
        // to open instead of giving slightly wrong text.
        blob[20] = char(blob[20] ^ 1);
        return blob;
    }();
    // Opens correctly under key and label, so this is the case that fails in the decoder and not
    // in the cryptography.
    QTest::newRow("does not decode") << clip->id
                                     << ClipCrypto(keyA).sealBlob("\x02garbage", HistoryStore::rowLabel + clip->id);
    QTest::newRow("empty payload") << clip->id << QByteArray();
    // The row itself is in order and decodes; it is skipped because no image was ever written for
    // it.
    QTest::newRow("image file missing") << QStringLiteral("pic") << sealedRow(keyA, imageClip(QStringLiteral("pic"), 5), 1);
    QTest::newRow("id unsafe as a file name") << QStringLiteral("../x")
                                              << sealedRow(keyA, textClip(QStringLiteral("../x"), QStringLiteral("t"), 5), 1);
}

void TestHistoryStore::skippedRows()
{
    QFETCH(QString, id);
    QFETCH(QByteArray, payload);
    const HistoryItem good = textClip(QStringLiteral("good"), QStringLiteral("t"), 1);
    // Written with number 4, so the next new clip must get 5.
    putRow(dir(), good->id, sealedRow(keyA, good, 4));
    putRow(dir(), id, payload);

    HistoryStore store(dir(), ClipCrypto(keyA));
    QCOMPARE(store.load(), QList<HistoryItem>{good});
    // Skipped rows do not count for the sequence numbers.
    store.save({textClip(QStringLiteral("next"), QStringLiteral("t"), 9), good});
    const auto rows = readRows(dir(), keyA);
    QCOMPARE(rows.value(QStringLiteral("next")).decoded->seq, 5);
    // The saved list does not name this row, yet the save must not delete it. A clip missing from
    // the list is removed only if the store had it loaded or written before.
    QCOMPARE(rows.value(id).payload, payload); // left untouched
}

void TestHistoryStore::rowUnderAnotherKeyIsNeitherLoadedNorDeleted()
{
    {
        HistoryStore other(dir(), ClipCrypto(keyB));
        HistoryItem foreign = imageClip(QStringLiteral("foreign"), 1);
        // The rich text is written before the row is saved because the returned file name has to
        // be in the clip when it is sealed.
        foreign.edit().rich = other.writeRich({QByteArray("{\\rtf1}"), std::nullopt}, foreign->id);
        QVERIFY(other.writeImage(png(4, 2), foreign->id));
        other.save({foreign});
    }
    HistoryStore store(dir(), ClipCrypto(keyA));
    QVERIFY(store.load().isEmpty());
    QVERIFY(entries(dir() + QStringLiteral("/images")).isEmpty()); // its side files are swept
    QVERIFY(entries(dir() + QStringLiteral("/rich")).isEmpty());
    store.save({textClip(QStringLiteral("mine"), QStringLiteral("t"), 2)});
    // Saving an empty list deletes "mine", which this store wrote, and must still leave the
    // foreign row alone.
    store.save({});
    const auto rows = readRows(dir(), keyB);
    QVERIFY(rows.contains(QStringLiteral("foreign")));
    // The row still decodes though its files have been swept, since readRows() does not look at
    // side files.
    QVERIFY(rows[QStringLiteral("foreign")].decoded);
    QVERIFY(!rows.contains(QStringLiteral("mine")));
}

void TestHistoryStore::loadSweepsForeignSideFiles()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    HistoryItem pic = imageClip(QStringLiteral("pic"), 1);
    QCOMPARE(store.writeImage(png(4, 2), pic->id), pic->kind.file);
    HistoryItem text = textClip(QStringLiteral("text"), QStringLiteral("t"), 2);
    text.edit().rich = store.writeRich({std::nullopt, QByteArray("<b>t</b>")}, text->id);
    QVERIFY(text->rich);
    store.save({text, pic});

    const QString images = dir() + QStringLiteral("/images"), rich = dir() + QStringLiteral("/rich");
    // Strays of several kinds: a properly sealed file under a name no clip uses, a folder with
    // something in it, a hidden file, and one in the rich folder. All must go, while the files
    // named by the two clips stay.
    QFile::copy(images + QStringLiteral("/pic.bin"), images + QStringLiteral("/stray.bin"));
    QDir(images).mkdir(QStringLiteral("folder"));
    QFile(images + QStringLiteral("/folder/inner")).open(QIODevice::WriteOnly);
    QFile(images + QStringLiteral("/.hidden")).open(QIODevice::WriteOnly);
    QFile(rich + QStringLiteral("/other.bin")).open(QIODevice::WriteOnly);

    HistoryStore reopened(dir(), ClipCrypto(keyA));
    QCOMPARE(reopened.load(), (QList<HistoryItem>{text, pic}));
    QCOMPARE(entries(images), QStringList{QStringLiteral("pic.bin")});
    QCOMPARE(entries(rich), QStringList{QStringLiteral("text.bin")});
}

// The two ways of saving differ here. saveSoon() removes the row and leaves the image file, and
// the later save() sweeps the file although the list it is given has not changed.
void TestHistoryStore::deletedClipKeepsSideFilesUntilSweep()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    const HistoryItem pic = imageClip(QStringLiteral("pic"), 1);
    QVERIFY(store.writeImage(png(4, 2), pic->id));
    store.save({pic});
    store.saveSoon({});
    store.flush();
    QVERIFY(readRows(dir(), keyA).isEmpty());
    QCOMPARE(entries(dir() + QStringLiteral("/images")), QStringList{QStringLiteral("pic.bin")});
    store.save({});
    QVERIFY(entries(dir() + QStringLiteral("/images")).isEmpty());
}

void TestHistoryStore::noPlaintextOnDisk()
{
    const QByteArray textMarker = "secret-text-marker-1f3a";
    const QByteArray imageMarker = "secret-image-marker-77c1";
    const QByteArray richMarker = "secret-rich-marker-90be";
    const QByteArray deviceMarker = "secret-device-marker-5d2e";

    auto store = std::make_unique<HistoryStore>(dir(), ClipCrypto(keyA));
    HistoryItem text = textClip(QStringLiteral("t1"), QString::fromLatin1(textMarker), 1);
    text.edit().device = QString::fromLatin1(deviceMarker);
    text.edit().rich = store->writeRich({richMarker, richMarker}, text->id);
    HistoryItem pic = imageClip(QStringLiteral("p1"), 2);
    // The marker is put after the end of the PNG data, so it would be readable in the file if the
    // image were stored unsealed, and it can be looked for at the end of the bytes read back.
    QVERIFY(store->writeImage(png(4, 2) + imageMarker, pic->id));
    store->saveSoon({pic, text});
    store->savePending({{QStringLiteral("t1"), 1, 0}});
    store->flush();

    // A failing QVERIFY leaves only this lambda, so each call has to be followed by a check
    // whether the test has already failed.
    const auto scan = [&] {
        int files = 0;
        QDirIterator it(dir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            ++files;
            // The rich text is also looked for in Base64, because encoded but unsealed content
            // would slip past a search for the plain marker.
            for (const QByteArray& marker : {textMarker, imageMarker, richMarker, deviceMarker,
                                             QByteArray(richMarker.toBase64())})
                QVERIFY2(!bytes.contains(marker), qPrintable(it.filePath() + QStringLiteral(" holds ") + marker));
        }
        // Makes sure there was something to search: the database, pending.bin, one image and one
        // rich text file are there even after the store has closed.
        QVERIFY(files >= 4);
    };
    scan(); // with the write-ahead log still full
    if (QTest::currentTestFailed())
        return;
    // Closing moves the log into the database file, so the second scan sees the rows in their
    // final place.
    store.reset();
    scan();
    if (QTest::currentTestFailed())
        return;
    // And it all reads back.
    HistoryStore reopened(dir(), ClipCrypto(keyA));
    QCOMPARE(reopened.load(), (QList<HistoryItem>{pic, text}));
    QVERIFY(reopened.imageData(pic->kind.file)->endsWith(imageMarker));
    QCOMPARE(reopened.rich(*text->rich)->html, richMarker);
}

void TestHistoryStore::swappedSideFilesDoNotOpen()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    QVERIFY(store.writeImage("first", QStringLiteral("a")));
    QVERIFY(store.writeImage("second", QStringLiteral("b")));
    QVERIFY(store.writeRich({QByteArray("r1"), std::nullopt}, QStringLiteral("a")));
    QVERIFY(store.writeRich({QByteArray("r2"), std::nullopt}, QStringLiteral("b")));
    for (const QString& folder : {QStringLiteral("/images/"), QStringLiteral("/rich/")}) {
        const QString a = dir() + folder + QStringLiteral("a.bin"), b = dir() + folder + QStringLiteral("b.bin");
        // Swapping takes a third name because QFile::rename does not replace a file that already
        // exists.
        QVERIFY(QFile::rename(a, a + QStringLiteral(".tmp")));
        QVERIFY(QFile::rename(b, a));
        QVERIFY(QFile::rename(a + QStringLiteral(".tmp"), b));
    }
    // Both files are whole and sealed with the right key. They fail because the seal includes the
    // id, which is taken from the file name when the file is read.
    QCOMPARE(store.imageData(QStringLiteral("a.bin")), std::nullopt);
    QCOMPARE(store.imageData(QStringLiteral("b.bin")), std::nullopt);
    QCOMPARE(store.rich(QStringLiteral("a.bin")), std::nullopt);
    QCOMPARE(store.rich(QStringLiteral("b.bin")), std::nullopt);
    // An image file copied into the rich folder does not open there either.
    QVERIFY(store.writeImage("third", QStringLiteral("c")));
    QVERIFY(QFile::copy(dir() + QStringLiteral("/images/c.bin"), dir() + QStringLiteral("/rich/c.bin")));
    QCOMPARE(store.rich(QStringLiteral("c.bin")), std::nullopt);
}

void TestHistoryStore::sideFilesRoundTrip()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    QCOMPARE(store.writeImage("bytes", QStringLiteral("id-1")), QStringLiteral("id-1.bin"));
    QCOMPARE(store.imageData(QStringLiteral("id-1.bin")), QByteArray("bytes"));
    const RichText rich{QByteArray("{\\rtf1 x}"), QByteArray("<i>x</i>")};
    QCOMPARE(store.writeRich(rich, QStringLiteral("id-1")), QStringLiteral("id-1.bin"));
    QCOMPARE(store.rich(QStringLiteral("id-1.bin")), rich);
    QCOMPARE(store.imageData(QStringLiteral("missing.bin")), std::nullopt);

    HistoryItem item = imageClip(QStringLiteral("id-1"), 1);
    item.edit().rich = QStringLiteral("id-1.bin");
    // Given the clip, this removes both files it names, the image and the rich text.
    store.removeFiles(item);
    QCOMPARE(store.imageData(QStringLiteral("id-1.bin")), std::nullopt);
    QCOMPARE(store.rich(QStringLiteral("id-1.bin")), std::nullopt);
    store.removeImage(QStringLiteral("id-1.bin")); // already gone: ignored
}

void TestHistoryStore::unsafeIdsNeverReachTheDisk_data()
{
    QTest::addColumn<QString>("id");
    QTest::newRow("parent folder") << QStringLiteral("../../outside");
    QTest::newRow("slash") << QStringLiteral("a/b");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("65 characters") << QString(65, QLatin1Char('a'));
    QTest::newRow("space") << QStringLiteral("a b");
    QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b");
}

void TestHistoryStore::unsafeIdsNeverReachTheDisk()
{
    QFETCH(QString, id);
    // The store is put one level down so that an escape can be noticed: from nest/images, the id
    // "../../outside" would end up directly in the test folder, whose entries are checked below.
    QDir(dir()).mkdir(QStringLiteral("nest"));
    HistoryStore store(dir() + QStringLiteral("/nest"), ClipCrypto(keyA));
    QCOMPARE(store.writeImage("x", id), std::nullopt);
    QCOMPARE(store.writeRich({}, id), std::nullopt);
    const HistoryItem ok = textClip(QStringLiteral("ok"), QStringLiteral("t"), 1);
    // The clip with the unsafe id must be left out by itself, without stopping the good one next
    // to it from being written.
    store.save({textClip(id, QStringLiteral("t"), 2), ok});
    const auto rows = readRows(dir() + QStringLiteral("/nest"), keyA);
    QCOMPARE(rows.keys(), QStringList{QStringLiteral("ok")});
    QCOMPARE(entries(dir()), QStringList{QStringLiteral("nest")});
    QVERIFY(entries(dir() + QStringLiteral("/nest/images")).isEmpty());
    QVERIFY(entries(dir() + QStringLiteral("/nest/rich")).isEmpty());
    QCOMPARE(store.imageData(id + QStringLiteral(".bin")), std::nullopt);
}

void TestHistoryStore::sideFileSealedIdStripsOnlyATrailingBin_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sealedId");
    QTest::newRow("plain") << QStringLiteral("abc.bin") << QStringLiteral("abc");
    // One ending is taken off and no more: "abc.bin.bin" belongs to the id "abc.bin". Stripping
    // both would give "abc", and a file sealed for "abc.bin" would not open.
    QTest::newRow("twice") << QStringLiteral("abc.bin.bin") << QStringLiteral("abc.bin");
    // The letters ".bin" also occur inside "a.binary", but not at its end, so the name stays
    // whole.
    QTest::newRow("inside") << QStringLiteral("a.binary") << QStringLiteral("a.binary");
    QTest::newRow("none") << QStringLiteral("abc") << QStringLiteral("abc");
}

void TestHistoryStore::sideFileSealedIdStripsOnlyATrailingBin()
{
    QFETCH(QString, name);
    QFETCH(QString, sealedId);
    QCOMPARE(HistoryStore::sealedIdOfFile(name), sealedId);
}

void TestHistoryStore::failedTransactionIsRetried()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    const HistoryItem a = textClip(QStringLiteral("a"), QStringLiteral("t"), 1);
    store.save({a});
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(databasePath(dir())).constData(), &db), SQLITE_OK);
        // Makes SQLite itself refuse the row "b", through a second connection and without the
        // store knowing. The failure then comes from inside a transaction that also deletes "a".
        QCOMPARE(sqlite3_exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON clips WHEN NEW.id = 'b' "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                              nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    }
    QList<bool> reports;
    // Set after "a" has been saved, so the reports start with the write that fails.
    store.setWriteObserver([&](bool committed) { reports.append(committed); });
    const HistoryItem b = textClip(QStringLiteral("b"), QStringLiteral("t"), 2);
    store.save({b}); // would add b and delete a, in one failed transaction
    // "a" is still there because its deletion was undone together with the refused insert.
    QCOMPARE(seqs(readRows(dir(), keyA)).keys(), QStringList{QStringLiteral("a")});
    QCOMPARE(store.written().result(), false);
    {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(databasePath(dir())).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "DROP TRIGGER refuse", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // The same list again. The store must not take it for already written merely because it was
    // handed over before.
    store.save({b});
    // "a" had 1, the failed attempt for "b" took 2, and the retry takes 3.
    QCOMPARE(seqs(readRows(dir(), keyA)), (QHash<QString, qint64>{{QStringLiteral("b"), 3}})); // 2 stays used
    QCOMPARE(store.written().result(), true);
    QCOMPARE(reports, (QList<bool>{false, true}));
}

void TestHistoryStore::failedSealingIsRetried()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    HistoryItem a = textClip(QStringLiteral("a"), QStringLiteral("first"), 1);
    const HistoryItem b = textClip(QStringLiteral("b"), QStringLiteral("t"), 2);
    store.save({a});
    QString failing = QStringLiteral("b");
    // The hook reads the id through a reference, so assigning to failing later in the test changes
    // which clip fails without setting a new hook.
    store.setSealHookForTesting([&](const QString& id) {
        if (id == failing)
            throw ClipCrypto::CryptoError(ClipCrypto::CryptoError::authenticationFailed);
    });
    // Only "b" fails here. That does not undo the transaction, so "a" stays as it was and "b" is
    // simply missing.
    store.save({b, a});
    QCOMPARE(seqs(readRows(dir(), keyA)).keys(), QStringList{QStringLiteral("a")});
    // The transaction went through, but not every clip is on disk.
    QCOMPARE(store.written().result(), false);

    // A changed clip whose sealing fails keeps its old row rather than losing it.
    failing = QStringLiteral("a");
    // Now the roles change: "b" is written at last while the changed "a" fails, which leaves two
    // rows with "a" still in its unpinned form.
    a.edit().pinnedAt = 9;
    store.save({b, a});
    auto rows = readRows(dir(), keyA);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[QStringLiteral("a")].decoded->item->pinnedAt, std::nullopt);

    failing.clear();
    store.save({b, a});
    rows = readRows(dir(), keyA);
    QCOMPARE(rows[QStringLiteral("a")].decoded->item, a);
    // The failed attempt did not cost "a" its number: it is rewritten as 1, the number it was
    // first saved with.
    QCOMPARE(rows[QStringLiteral("a")].decoded->seq, 1);
    QCOMPARE(rows[QStringLiteral("b")].decoded->item, b);
    QCOMPARE(store.written().result(), true);
}

void TestHistoryStore::pendingUploads()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    QVERIFY(store.loadPending().isEmpty());
    // The first time is too large for 32 bits, so it comes back equal only if it is kept at full
    // width on its way through the file.
    const QList<HistoryStore::PendingUpload> uploads{{QStringLiteral("a"), 1700000000000, 0},
                                                     {QStringLiteral("b"), 2, 5}};
    store.savePending(uploads);
    QCOMPARE(store.loadPending(), uploads);
    QCOMPARE(HistoryStore(dir(), ClipCrypto(keyA)).loadPending(), uploads);
    // A file sealed under another key reads as no pending uploads and not as an error.
    QVERIFY(HistoryStore(dir(), ClipCrypto(keyB)).loadPending().isEmpty());

    // A record missing a key, or with a fractional count, makes the file unreadable.
    QCOMPARE(HistoryStore::PendingUpload::fromJson({{QStringLiteral("id"), QStringLiteral("a")}, {QStringLiteral("created"), 1}}),
             std::nullopt);
    QCOMPARE(HistoryStore::PendingUpload::fromJson({{QStringLiteral("id"), QStringLiteral("a")},
                                                    {QStringLiteral("created"), 1},
                                                    {QStringLiteral("attempts"), 1.5}}),
             std::nullopt);

    // An empty list removes the file instead of writing an empty one.
    store.savePending({});
    QCOMPARE(store.loadPending(), QList<HistoryStore::PendingUpload>{});
    QVERIFY(!QFileInfo::exists(dir() + QStringLiteral("/pending.bin")));
}

void TestHistoryStore::wipe()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    const HistoryItem pic = imageClip(QStringLiteral("pic"), 1);
    QVERIFY(store.writeImage(png(4, 2), pic->id));
    store.save({textClip(QStringLiteral("t"), QStringLiteral("t"), 2), pic});
    store.savePending({{QStringLiteral("t"), 2, 0}});
    QFile(dir() + QStringLiteral("/history.bin")).open(QIODevice::WriteOnly);
    store.wipe();

    // Everything in the folder goes, the database and the extra history.bin included; what remains
    // is the two empty side folders with their private mode.
    QCOMPARE(entries(dir()), (QStringList{QStringLiteral("images"), QStringLiteral("rich")}));
    QVERIFY(entries(dir() + QStringLiteral("/images")).isEmpty());
    QCOMPARE(modeOf(dir() + QStringLiteral("/images")), mode_t(0700));

    // The numbers go on where they were; a load starts them again from the rows.
    store.save({textClip(QStringLiteral("after"), QStringLiteral("t"), 3)});
    // The two clips before the wipe had 1 and 2, so this one gets 3 even though their rows are
    // gone.
    QCOMPARE(seqs(readRows(dir(), keyA)), (QHash<QString, qint64>{{QStringLiteral("after"), 3}}));
    store.wipe();
    // Loading an empty database sets the numbering back, which is why the next clip gets 1.
    QVERIFY(store.load().isEmpty());
    store.save({textClip(QStringLiteral("again"), QStringLiteral("t"), 4)});
    QCOMPARE(seqs(readRows(dir(), keyA)), (QHash<QString, qint64>{{QStringLiteral("again"), 1}}));
}

void TestHistoryStore::checkpointAfterManyDeletes_data()
{
    QTest::addColumn<int>("deleted");
    QTest::addColumn<bool>("truncated");
    // The two rows lie on either side of the limit: the log is emptied after more than 1000
    // deletions in a save, and exactly 1000 is not enough.
    QTest::newRow("1000 deletes") << 1000 << false;
    QTest::newRow("1001 deletes") << 1001 << true;
}

void TestHistoryStore::checkpointAfterManyDeletes()
{
    QFETCH(int, deleted);
    QFETCH(bool, truncated);
    HistoryStore store(dir(), ClipCrypto(keyA));
    QList<HistoryItem> list;
    // One clip more than is to be deleted, because the second save keeps the first one.
    for (int i = 0; i < deleted + 1; ++i)
        list.append(textClip(QStringLiteral("c%1").arg(i), QStringLiteral("t"), i));
    store.save(list);
    store.save({list.first()});
    // The log is examined while the store is open, since closing would fold it into the database
    // in both cases.
    QCOMPARE(QFileInfo(databasePath(dir()) + QStringLiteral("-wal")).size() == 0, truncated);
    QCOMPARE(readRows(dir(), keyA).size(), 1);
}

void TestHistoryStore::thumbnail()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    QVERIFY(store.writeImage(png(400, 200), QStringLiteral("wide")));
    const auto small = store.thumbnail(QStringLiteral("wide.bin"), 100);
    QVERIFY(small);
    // The limit applies to the longer side and the proportions stay: 400 by 200 limited to 100
    // gives 100 by 50. With a limit of 1000 the image keeps its size and is not enlarged.
    QCOMPARE(small->size(), QSize(100, 50));
    QCOMPARE(store.thumbnail(QStringLiteral("wide.bin"), 1000)->size(), QSize(400, 200));

    // The header claims 10001 × 10000 = 100,010,000 pixels, although the file was made from an
    // image of a single one.
    QVERIFY(store.writeImage(pngHeaderClaiming(10001, 10000), QStringLiteral("huge")));
    QCOMPARE(store.thumbnail(QStringLiteral("huge.bin"), 100), std::nullopt);
    QVERIFY(store.writeImage("not an image", QStringLiteral("junk")));
    QCOMPARE(store.thumbnail(QStringLiteral("junk.bin"), 100), std::nullopt);
    QCOMPARE(store.thumbnail(QStringLiteral("missing.bin"), 100), std::nullopt);
}

void TestHistoryStore::permissions()
{
    // With the process mask cleared, nothing but the modes the store asks for keeps others out. A
    // strict mask in the environment could otherwise make the test pass for the wrong reason.
    const mode_t old = ::umask(0);
    {
        // This folder does not exist yet, so the store has to create it, and its mode is checked
        // as well.
        HistoryStore store(dir() + QStringLiteral("/data"), ClipCrypto(keyA));
        QVERIFY(store.writeImage("x", QStringLiteral("a")));
        QVERIFY(store.writeRich({}, QStringLiteral("a")));
        HistoryItem clip = imageClip(QStringLiteral("a"), 1);
        clip.edit().rich = QStringLiteral("a.bin");
        store.save({clip});
        store.savePending({{QStringLiteral("a"), 1, 0}});
        store.flush();
        for (const char* folder : {"/data", "/data/images", "/data/rich"})
            QVERIFY2(modeOf(dir() + QLatin1String(folder)) == 0700, folder);
        // The -wal and -shm files exist only while the database is open, so the modes are checked
        // before the store goes out of scope.
        for (const char* file : {"/data/history.sqlite", "/data/history.sqlite-wal", "/data/history.sqlite-shm",
                                 "/data/pending.bin", "/data/images/a.bin", "/data/rich/a.bin"})
            QVERIFY2(modeOf(dir() + QLatin1String(file)) == 0600, file);
    }
    ::umask(old);
}

void TestHistoryStore::diskUsage()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    QVERIFY(store.writeImage(QByteArray(5000, 'x'), QStringLiteral("a")));
    store.save({textClip(QStringLiteral("a"), QStringLiteral("t"), 1)});
    store.savePending({{QStringLiteral("a"), 1, 0}});
    store.flush();
    QFile older(dir() + QStringLiteral("/history.bin"));
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write(QByteArray(100000, 'o')); // not counted
    older.close();

    // Adds up all files in the folder, hidden ones and the database's log included, and then takes
    // off the 100,000 bytes of history.bin, which the store must not count.
    qint64 expected = 0;
    QDirIterator it(dir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        expected += QFileInfo(it.next()).size();
    QCOMPARE(store.diskUsage(), expected - 100000);
    QVERIFY(store.diskUsage() > 5000 + 28);
}

void TestHistoryStore::killedWriterLeavesLastCommit()
{
    int lastCommitted = 0;
    // The rounds share one folder. Each child loads what the killed one before it left and goes on
    // from there, so recovery itself is also repeated.
    for (int round = 0; round < 4; ++round) {
        const KilledWriter writer = KilledWriter::run({QLatin1String(burstWriterFlag), dir()}, 3, 1000, 15000);
        QVERIFY2(writer.failure.isEmpty(), qPrintable(writer.failure));
        lastCommitted = std::max(lastCommitted, writer.lastCommitted);
        // Checked before a store opens the folder, because a store sets a damaged database aside
        // and starts a new one.
        QCOMPARE(sqliteIntegrity(databasePath(dir())), QStringLiteral("ok"));

        // Every clip of one whole generation, no later than the one in flight.
        HistoryStore store(dir(), ClipCrypto(keyA));
        const auto loaded = store.load();
        QVERIFY(!loaded.isEmpty());
        const int gen = generationOf(loaded.first());
        // The child can be killed after a commit but before its report. If 11 was the last number
        // printed, the folder may hold generation 11 or 12, but nothing older and no mixture.
        QVERIFY2(gen == lastCommitted || gen == lastCommitted + 1,
                 qPrintable(QStringLiteral("loaded %1, last reported %2").arg(gen).arg(lastCommitted)));
        QCOMPARE(loaded, generation(gen));
        // Compares the raw row count too, since a load would silently skip leftover rows that it
        // cannot use.
        QCOMPARE(readRows(dir(), keyA).size(), loaded.size());
        // Takes the generation found, which may be one more than reported, because that is where
        // the next child continues.
        lastCommitted = gen;
    }
}

void TestHistoryStore::damagedDatabaseIsSetAsideAndSalvaged_data()
{
    QTest::addColumn<bool>("header");
    QTest::newRow("a page of rows smashed") << false;
    QTest::newRow("the header smashed") << true;
}

// What still reads is kept in a new file; the damaged one is kept aside, not
// shown as an empty history nor written into again.
void TestHistoryStore::damagedDatabaseIsSetAsideAndSalvaged()
{
    QFETCH(bool, header);
    QList<HistoryItem> clips;
    // The ids are padded to three digits, so sorting them as text gives the same order as the
    // list: clip-009 comes before clip-010.
    for (int i = 0; i < 300; ++i)
        clips.append(textClip(QStringLiteral("clip-%1").arg(i, 3, 10, QLatin1Char('0')), QString(120, u'x'), 1000 - i));
    {
        HistoryStore store(dir(), ClipCrypto(keyA));
        store.save(clips);
    } // closing folds the log into the file
    QVERIFY(header ? test::DamagedDatabase::smashHeader(databasePath(dir()))
                   : test::DamagedDatabase::smashLeafPage(databasePath(dir())));

    HistoryStore store(dir(), ClipCrypto(keyA));
    const QList<HistoryItem> loaded = store.load();
    // The report can be taken once: the second call below returns nothing, so a damaged file is
    // not announced twice.
    const std::optional<HistoryStore::Salvage> salvage = store.takeSalvage();
    QVERIFY(salvage);
    QVERIFY(salvage->saved);
    QCOMPARE(salvage->rows, loaded.size());
    QVERIFY(!store.takeSalvage());
    const QStringList aside = QDir(dir()).entryList({QStringLiteral("history.sqlite.damaged-*")}, QDir::Files);
    // Exactly one file was set aside, and it is the one the report names.
    QCOMPARE(aside, QStringList{QFileInfo(salvage->keptAs).fileName()});
    QVERIFY(QFileInfo(salvage->keptAs).size() > 0);
    if (header) {
        QVERIFY(loaded.isEmpty());
    } else {
        // Only the smashed page's rows are gone; the rows after it read from the other end.
        QVERIFY2(loaded.size() < clips.size() && loaded.size() > clips.size() - 60, qPrintable(QString::number(loaded.size())));
        QCOMPARE(loaded.first(), clips.first());
        QCOMPARE(loaded.last(), clips.last());
        for (const HistoryItem& clip : loaded)
            QVERIFY(clips.contains(clip));
    }

    // The new file takes new clips and reads back whole, with nothing more set aside.
    QList<HistoryItem> next = loaded;
    // The time 2000 is later than that of any other clip, so the new one is still on top when the
    // list is loaded again.
    next.prepend(textClip(QStringLiteral("after"), QStringLiteral("after"), 2000));
    store.save(next);
    QVERIFY(store.written().result());
    HistoryStore again(dir(), ClipCrypto(keyA));
    QCOMPARE(again.load(), next);
    QVERIFY(!again.takeSalvage());

    // A wipe takes the damaged file too.
    again.wipe();
    QVERIFY(QDir(dir()).entryList({QStringLiteral("history.sqlite.damaged-*")}, QDir::Files).isEmpty());
}

// Removed while the program runs: made again by the next write.
void TestHistoryStore::sideFileFoldersComeBack()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    QVERIFY(QDir(dir() + QStringLiteral("/images")).removeRecursively());
    QVERIFY(QDir(dir() + QStringLiteral("/rich")).removeRecursively());
    QCOMPARE(store.writeImage("bytes", QStringLiteral("id-1")), QStringLiteral("id-1.bin"));
    QCOMPARE(store.imageData(QStringLiteral("id-1.bin")), QByteArray("bytes"));
    const RichText rich{QByteArray("{\\rtf1 x}"), std::nullopt};
    QCOMPARE(store.writeRich(rich, QStringLiteral("id-1")), QStringLiteral("id-1.bin"));
    QCOMPARE(store.rich(QStringLiteral("id-1.bin")), rich);
    // All permission bits for anyone but the owner. The remade folder must have none of them, just
    // like one made when the store starts.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(QFile::permissions(dir() + QStringLiteral("/images")) & others, QFile::Permissions());
}

namespace {

// Newest first, every 29th pinned.
QList<HistoryItem> manyClips(int count)
{
    QList<HistoryItem> clips;
    for (int i = 0; i < count; ++i) {
        HistoryItem clip = textClip(QStringLiteral("m%1").arg(i), QStringLiteral("text %1").arg(i), 100'000 - i);
        // Pins m3, m32, m61 and so on, 35 of 1000 clips. Most of them lie far down the list, where
        // only the pin brings them into the first screen.
        if (i % 29 == 3)
            clip.edit().pinnedAt = 200'000 + i;
        clips.append(clip);
    }
    return clips;
}

// The entry is kept in the database's meta table, sealed and then encoded in Base64URL. A missing
// database, a missing entry, bad encoding and a wrong key all give an empty result, so a caller
// cannot tell them apart.
std::optional<QString> openedFirstScreen(const QString& dir, const QByteArray& key)
{
    auto db = ClipDatabase::open(databasePath(dir));
    const std::optional<QString> value = db ? db->meta(HistoryStore::firstScreenKey) : std::nullopt;
    const std::optional<QByteArray> sealed = value ? Base64URL::decode(*value) : std::nullopt;
    if (!sealed)
        return std::nullopt;
    try {
        return QString::fromUtf8(ClipCrypto(key).openBlob(*sealed, QString(HistoryStore::firstScreenLabel)));
    } catch (...) {
        return std::nullopt;
    }
}

// Changes the database through a connection of its own, next to a store that may be open, and
// closes it again so that no lock stays behind.
void runSql(const QString& dir, const char* sql)
{
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(databasePath(dir)).constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

} // namespace

void TestHistoryStore::firstScreenEntryNamesTheFirstRowsAndPins()
{
    const QList<HistoryItem> clips = manyClips(1000);
    {
        HistoryStore store(dir(), ClipCrypto(keyA));
        store.save(clips);
    }
    QStringList named;
    QSet<QString> pinned;
    // Pinned clips also use up places: the limit is on the position in the list, not on the number
    // of unpinned clips found. A pinned clip near the top therefore makes the list of names
    // shorter.
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (clips[i].isPinned())
            pinned.insert(clips[i]->id);
        else if (i < HistoryStore::firstScreenRows)
            named.append(clips[i]->id);
    }
    const std::optional<QString> entry = openedFirstScreen(dir(), keyA);
    QVERIFY(entry);
    QStringList lines = entry->split(u'\n');
    // The entry is text, one item a line: first the number of all clips, then the unpinned ids of
    // the first rows in list order, then the pinned ids.
    QCOMPARE(lines.takeFirst(), QStringLiteral("1000"));
    QCOMPARE(lines.mid(0, named.size()), named);
    const QStringList pinnedLines = lines.mid(named.size());
    // Compared as sets because the order of the pinned ids is not fixed; a load sorts the clips
    // anyway.
    QCOMPARE(QSet<QString>(pinnedLines.cbegin(), pinnedLines.cend()), pinned);
    // Sealed: neither its ids nor which clips are pinned show on disk.
    QVERIFY(!openedFirstScreen(dir(), keyB));
    {
        auto db = ClipDatabase::open(databasePath(dir()));
        const QString stored = db->meta(HistoryStore::firstScreenKey).value_or(QString());
        const QByteArray bytes = Base64URL::decode(stored).value_or(QByteArray());
        // An entry that failed to decode would be empty and would pass the searches below, so its
        // length is checked first.
        QVERIFY(bytes.size() > 100);
        for (const QByteArray& plain : {QByteArray("1000\n"), QByteArray("\nm3\n"), QByteArray("\nm0\n")}) {
            QVERIFY(!bytes.contains(plain));
            QVERIFY(!stored.toUtf8().contains(plain));
        }
    }

    HistoryStore store(dir(), ClipCrypto(keyA));
    QList<HistoryItem> whole;
    // The first rows are returned at once and the whole list reaches the callback later, from the
    // store's own work. The variable it fills must live until flush() has returned.
    const std::optional<QList<HistoryItem>> first
        = store.loadInStages([&](QList<HistoryItem> items) { whole = std::move(items); });
    QVERIFY(first);
    QStringList expected;
    // The first screen is in list order, with the pinned clips in their usual places and not
    // gathered at the end as in the entry.
    for (const HistoryItem& clip : clips)
        if (pinned.contains(clip->id) || named.contains(clip->id))
            expected.append(clip->id);
    QCOMPARE(ids(*first), expected);
    store.flush();
    QCOMPARE(ids(whole), ids(clips));

    // An entry naming ids the store doesn't hold, or unsafe ones, shows only what it has.
    {
        auto db = ClipDatabase::open(databasePath(dir()));
        // Names m1 twice, an unknown id and an unsafe one, and puts m1 before m0. The result is
        // m0, m1: each once and ordered by time, whatever the order in the entry.
        const QByteArray text = "1000\nm1\nnot-there\n../m2\nm0\nm1";
        db->setMeta(HistoryStore::firstScreenKey,
                    Base64URL::encode(ClipCrypto(keyA).sealBlob(text, QString(HistoryStore::firstScreenLabel))));
    }
    HistoryStore again(dir(), ClipCrypto(keyA));
    const std::optional<QList<HistoryItem>> few = again.loadInStages([](QList<HistoryItem>) {});
    QVERIFY(few);
    QCOMPARE(ids(*few), (QStringList{QStringLiteral("m0"), QStringLiteral("m1")}));
    again.flush();

    // A store whose entry names its whole list has nothing to show sooner.
    const QString small = QDir(dir()).filePath(QStringLiteral("small"));
    {
        HistoryStore store(small, ClipCrypto(keyA));
        store.save(clips.mid(0, 50));
    }
    HistoryStore smallStore(small, ClipCrypto(keyA));
    QList<HistoryItem> smallWhole;
    QVERIFY(!smallStore.loadInStages([&](QList<HistoryItem> items) { smallWhole = std::move(items); }));
    QCOMPARE(ids(smallWhole), ids(clips.mid(0, 50))); // handed over before it returned
}

void TestHistoryStore::firstScreenEntryCommitsWithItsRows()
{
    HistoryStore store(dir(), ClipCrypto(keyA));
    QList<HistoryItem> clips = manyClips(600);
    store.save(clips);
    const std::optional<QString> before = openedFirstScreen(dir(), keyA);
    QVERIFY(before);
    runSql(dir(), "CREATE TRIGGER refuse BEFORE INSERT ON clips WHEN NEW.id = 'top' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // Has the latest time of all, so a successful write must put it first in the entry. That makes
    // a stale entry easy to tell from a new one.
    clips.prepend(textClip(QStringLiteral("top"), QStringLiteral("t"), 500'000));
    store.save(clips);
    QCOMPARE(store.written().result(), false);
    QCOMPARE(openedFirstScreen(dir(), keyA), before); // the failed write changed neither
    runSql(dir(), "DROP TRIGGER refuse");
    store.save(clips);
    QCOMPARE(store.written().result(), true);
    const std::optional<QString> after = openedFirstScreen(dir(), keyA);
    QVERIFY(after);
    // The first two lines of the entry: the total has gone from 600 to 601 and the new clip leads.
    QCOMPARE(after->section(u'\n', 0, 1), QStringLiteral("601\ntop"));
    // A write that changes nothing leaves the entry as it is.
    const auto stored = [&] { return ClipDatabase::open(databasePath(dir()))->meta(HistoryStore::firstScreenKey); };
    const std::optional<QString> written = stored();
    store.save(clips);
    QCOMPARE(stored(), written);
}

void TestHistoryStore::stagedLoadSparesFilesWrittenSinceItBegan()
{
    {
        HistoryStore store(dir(), ClipCrypto(keyA));
        // Enough clips for the load to come in two stages. None of them has a side file, so both
        // files put in the folder below belong to no clip and differ only in age.
        store.save(manyClips(600));
    }
    const QString images = dir() + QStringLiteral("/images/");
    const auto putFile = [&](const QString& name, const QDateTime& modified) {
        QFile file(images + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        // The data must be written out before the time is set; a later write would move the time
        // back to now and make the old file look new.
        QVERIFY(file.flush());
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    };
    putFile(QStringLiteral("old.bin"), QDateTime::currentDateTimeUtc().addSecs(-3600));
    // As a clip recorded while the rest loads writes it: the sweep may come after.
    putFile(QStringLiteral("recorded.bin"), QDateTime::currentDateTimeUtc());
    HistoryStore store(dir(), ClipCrypto(keyA));
    const std::optional<QList<HistoryItem>> first = store.loadInStages([](QList<HistoryItem>) {});
    QVERIFY(first);
    // Waits for the second stage, and with it the sweep that is being tested. Unlike the plain
    // load, which removes strays however new they are, this one must leave the recent file.
    store.flush();
    QCOMPARE(entries(images), QStringList{QStringLiteral("recorded.bin")});
}

// How the clip that is changed later first came to the store. These are the different paths on
// which the store could fail to keep hold of it.
enum class Handed { loaded, fresh, equalCopy, unsafeId, leftForRetry };

void TestHistoryStore::clipChangedInPlaceAfterASaveIsWritten_data()
{
    QTest::addColumn<Handed>("handed");
    QTest::newRow("a loaded clip") << Handed::loaded;
    QTest::newRow("a new clip") << Handed::fresh;
    QTest::newRow("an equal copy that shares nothing") << Handed::equalCopy;
    QTest::newRow("a clip with an unsafe id, then a safe one") << Handed::unsafeId;
    QTest::newRow("a clip whose sealing failed once") << Handed::leftForRetry;
}

// The store keeps no copy of the caller's list: a clip it was handed must
// still be copied, not changed in place, when the caller changes it after
// the save, or the change would look like the clip already written.
void TestHistoryStore::clipChangedInPlaceAfterASaveIsWritten()
{
    QFETCH(Handed, handed);
    QList<HistoryItem> list;
    // Past the first screen, whose clips the store holds for its own reasons.
    for (int i = 600; i > 0; --i)
        list.append(textClip(QStringLiteral("c%1").arg(i), QStringLiteral("text %1").arg(i), i));
    // Far enough down to lie outside the first screen.
    const qsizetype at = 500;
    auto store = std::make_unique<HistoryStore>(dir(), ClipCrypto(keyA));
    store->save(list);
    switch (handed) {
    case Handed::loaded:
        store = std::make_unique<HistoryStore>(dir(), ClipCrypto(keyA));
        // The caller's clips are now the ones the store made when loading, not those the test
        // built.
        list = store->load();
        break;
    case Handed::fresh:
        list.insert(at, textClip(QStringLiteral("fresh"), QStringLiteral("new"), 100));
        break;
    case Handed::equalCopy:
        list[at] = HistoryItem(list[at].fields());
        break;
    case Handed::unsafeId:
        // This clip gets no row while its id is unsafe. Once the id is mended below, the store
        // must treat it as a new clip and write it.
        list.insert(at, textClip(QStringLiteral("../up"), QStringLiteral("up"), 100));
        break;
    case Handed::leftForRetry: {
        bool failed = false;
        store->setSealHookForTesting([&failed](const QString& id) {
            if (id == QStringLiteral("fresh") && !std::exchange(failed, true))
                throw std::runtime_error("sealing refused");
        });
        list.insert(at, textClip(QStringLiteral("fresh"), QStringLiteral("new"), 100));
        store->save(list);
        QCOMPARE(store->written().result(), false);
        break;
    }
    }
    store->save(list);
    // Only the caller's list and the store hold the clip now.
    HistoryItem::Fields& fields = list[at].edit();
    fields.usedAt = 5000;
    if (handed == Handed::unsafeId)
        fields.id = QStringLiteral("mended");
    // Read after the change, because in the unsafe case the id is now "mended".
    const QString id = list[at]->id;
    store->save(list);
    QCOMPARE(store->written().result(), true);
    const auto rows = readRows(dir(), keyA);
    QVERIFY(rows.value(id).decoded);
    QCOMPARE(rows.value(id).decoded->item, list[at]);
    // Each clip in the list has a safe id by now, so there must be exactly one row for each.
    QCOMPARE(rows.size(), list.size());
}

void TestHistoryStore::changesWriteWhatAFreshWriteWrites_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("oddClips"); // now and then an unsafe id or an id twice
    QTest::newRow("seed 1, past the first screen") << 1u << 700 << false;
    QTest::newRow("seed 2, past the first screen") << 2u << 700 << false;
    QTest::newRow("seed 3, within the first screen") << 3u << 120 << false;
    QTest::newRow("seed 4, odd clips") << 4u << 700 << true;
}

// After any run of changes, saved one by one and with restarts between, the
// store holds what one write of the same list into a new store holds: the
// same rows, the same first-screen entry, the same load.
void TestHistoryStore::changesWriteWhatAFreshWriteWrites()
{
    QFETCH(quint32, seed);
    QFETCH(int, size);
    QFETCH(bool, oddClips);
    RandomChanges changes(seed);
    QList<HistoryItem> list;
    for (int i = 0; i < size; ++i)
        list.prepend(changes.fresh());
    // Pins every 13th clip, so that there are pins both inside and outside the first screen. The
    // times come from the shared clock and stay distinct from all others.
    for (int i = 0; i < size; i += 13)
        list[i].edit().pinnedAt = ++changes.clock;
    const QString ours = dir() + QStringLiteral("/ours");
    auto store = std::make_unique<HistoryStore>(ours, ClipCrypto(keyA));
    store->save(list);
    // Counted so that the end of the test can show that the random run really had restarts and
    // changed the first screen.
    int restarts = 0, firstScreenChanges = 0;
    for (int step = 0; step < 90; ++step) {
        if (changes.random.bounded(12) == 0) {
            store.reset(); // the program quits, with a write in flight now and then, and starts again
            store = std::make_unique<HistoryStore>(ours, ClipCrypto(keyA));
            // The list is taken from the load and not kept, because a load sorts by time and does
            // not return clips that were never written, such as those with unsafe ids. It also
            // fits whatever an unfinished save managed to write.
            list = store->load();
            ++restarts;
        }
        for (int n = changes.random.bounded(1, 4); n > 0; --n)
            changes.apply(list);
        if (oddClips && changes.random.bounded(6) == 0) {
            HistoryItem odd = changes.fresh();
            if (changes.random.bounded(2) == 0)
                odd.edit().id = QStringLiteral("../odd%1").arg(step);
            else
                odd.edit().id = list[changes.anyIndex(list)]->id;
            list.insert(changes.anyIndex(list), odd);
        }
        if (changes.random.bounded(3) == 0) {
            store->saveSoon(list);
            continue; // coalesced with the next save, or left in flight by a restart
        }
        // An earlier saveSoon() may still be under way. Without waiting, the view taken next could
        // miss its rows and they would be put down to this step.
        store->flush();
        const StoreView before = storedIn(ours);
        store->saveSoon(list);
        store->flush();
        QVERIFY(store->written().result());

        const QString fresh = dir() + QStringLiteral("/fresh%1").arg(step);
        {
            HistoryStore once(fresh, ClipCrypto(keyA));
            // The reference: a new store with no history writes the same list in one go, with
            // nothing to compare it against.
            once.save(list);
        }
        const StoreView got = storedIn(ours);
        const StoreView want = storedIn(fresh);
        QDir(fresh).removeRecursively();
        // Sequence numbers are not part of the comparison. Those of the long-lived store have
        // grown over many saves, while the new store starts at 1.
        QCOMPARE(got.rows.size(), want.rows.size());
        for (auto it = want.rows.cbegin(); it != want.rows.cend(); ++it)
            QCOMPARE(got.rows.value(it.key()), it.value());
        QCOMPARE(ids(got.loaded), ids(want.loaded));
        QCOMPARE(got.loaded, want.loaded);
        // The entry is written with rows: a save of no row leaves it as it was.
        QVERIFY(want.firstScreen);
        // A pure reordering is an example of a save that writes no row: the clips are the same, so
        // the entry may still show the earlier order.
        if (got.rows != before.rows)
            QCOMPARE(got.firstScreen, want.firstScreen);
        else
            QCOMPARE(got.firstScreen, before.firstScreen);
        firstScreenChanges += got.firstScreen != before.firstScreen;
    }
    QVERIFY(restarts > 0);
    // Guards against a run in which the entry hardly ever changed and the comparisons above proved
    // little.
    QVERIFY(firstScreenChanges > 20);
}

// A store killed between or during its writes keeps every change it reported
// written, and its first-screen entry is the one of the rows it holds.
void TestHistoryStore::killedChangeWriterLosesNothingReported()
{
    for (int round = 0; round < 3; ++round) {
        // Starts each round from nothing, unlike the other crash test. The step numbers count from
        // the 600 starting clips, so rows left over from an earlier round would not fit any step.
        QDir(dir()).removeRecursively();
        const KilledWriter writer = KilledWriter::run({QLatin1String(changeWriterFlag), dir()}, 40, 1000, 20000);
        QVERIFY2(writer.failure.isEmpty(), qPrintable(writer.failure));
        QCOMPARE(sqliteIntegrity(databasePath(dir())), QStringLiteral("ok"));
        const StoreView got = storedIn(dir());
        // The rows are those after the last reported change or the one in flight.
        std::optional<int> matched;
        // Both steps are tried, without stopping at the first match. A step that only replaces a
        // clip with an equal copy changes no row, so both can match, and then both are checked in
        // full.
        for (int step : {writer.lastCommitted, writer.lastCommitted + 1}) {
            QList<HistoryItem> expected = changeWriterList(step);
            QHash<QString, HistoryItem> rows;
            for (const HistoryItem& clip : std::as_const(expected))
                rows.insert(clip->id, clip);
            if (rows != got.rows)
                continue;
            matched = step;
            std::sort(expected.begin(), expected.end(),
                      [](const HistoryItem& a, const HistoryItem& b) { return a.sortTime() > b.sortTime(); });
            QCOMPARE(got.loaded, expected);
            // This lies beside the temporary folder and not in it, so it is not removed along with
            // it and has to be deleted here, before and after use.
            const QString fresh = dir() + QStringLiteral("-fresh");
            QDir(fresh).removeRecursively();
            {
                HistoryStore once(fresh, ClipCrypto(keyA));
                once.save(changeWriterList(step));
            }
            QCOMPARE(got.firstScreen, openedFirstScreen(fresh, keyA));
            QDir(fresh).removeRecursively();
        }
        QVERIFY2(matched, qPrintable(QStringLiteral("the rows are neither of step %1 nor of the next")
                                         .arg(writer.lastCommitted)));
    }
}

int main(int argc, char** argv)
{
    // With a writer flag and a folder as its two arguments the program is the child of a crash
    // test and never gets to the tests. Any other command line goes on to Qt Test as it is.
    if (argc == 3 && qstrcmp(argv[1], burstWriterFlag) == 0) {
        QCoreApplication app(argc, argv);
        return runBurstWriter(QString::fromLocal8Bit(argv[2]));
    }
    if (argc == 3 && qstrcmp(argv[1], changeWriterFlag) == 0) {
        QCoreApplication app(argc, argv);
        return runChangeWriter(QString::fromLocal8Bit(argv[2]));
    }
    QCoreApplication app(argc, argv);
    TestHistoryStore test;
    // Returns the number of failed tests, so the exit code is 0 only if all passed.
    return QTest::qExec(&test, argc, argv);
}

#include "TestHistoryStore.moc"
