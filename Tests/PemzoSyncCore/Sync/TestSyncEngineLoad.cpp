// The history's load in two stages: the first screen at start, the whole list
// off the main thread, and nothing lost or written half while it runs.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "Support/SyncEngineRig.h"

#include <QtTest>

#include <sqlite3.h>

using namespace pemzo;
using namespace pemzo::test;

using Rig = SyncEngineRig;
using Kind = SyncEngineRig::EditionKind;

namespace {

constexpr int seeded = 1200;

HistoryItem textItem(const QString& id, const QString& text, qint64 created)
{
    HistoryItem item;
    item.edit().id = id;
    item.edit().kind = HistoryItem::Kind::makeText(text);
    item.edit().device = QStringLiteral("Mac");
    item.edit().created = created;
    item.edit().fingerprint = ClipContent::makeText(text).fingerprint();
    return item;
}

// Newest first; every 37th clip pinned, so some pins lie far past the first rows.
QList<HistoryItem> seededClips()
{
    QList<HistoryItem> clips;
    for (int i = 0; i < seeded; ++i) {
        HistoryItem item = textItem(QStringLiteral("c%1").arg(i), QStringLiteral("clip %1").arg(i), 1'000'000 - qint64(i) * 10);
        if (i % 37 == 5)
            item.edit().pinnedAt = 2'000'000 + i;
        clips.append(item);
    }
    return clips;
}

QStringList ids(const QList<HistoryItem>& items)
{
    QStringList list;
    for (const HistoryItem& item : items)
        list.append(item->id);
    return list;
}

QString databasePath(const Rig& rig)
{
    return rig.directory + QStringLiteral("/history.sqlite");
}

// What a fresh store reads from the folder.
QList<HistoryItem> onDisk(const Rig& rig)
{
    HistoryStore store(rig.directory, ClipCrypto(*rig.localKey));
    return store.load();
}

qint64 rowsOnDisk(const Rig& rig)
{
    const auto db = ClipDatabase::open(databasePath(rig));
    return db ? db->count() : -1;
}

void seed(Rig& rig, const QList<HistoryItem>& clips)
{
    rig.defaults.set(SyncEngine::historyLimitKey, 10'000);
    HistoryStore store(rig.directory, ClipCrypto(*rig.localKey));
    [[maybe_unused]] const QList<HistoryItem> before = store.load();
    store.save(clips);
}

// The items in the order of the whole list, each of them in it.
bool inOrderOf(const QList<HistoryItem>& part, const QList<HistoryItem>& whole)
{
    qsizetype at = 0;
    for (const HistoryItem& item : part) {
        while (at < whole.size() && whole[at]->id != item->id)
            ++at;
        if (at == whole.size())
            return false;
        ++at;
    }
    return true;
}

} // namespace

class TestSyncEngineLoad : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstScreenComesBeforeTheWholeList();
    void storeWithoutTheEntryLoadsWhole_data();
    void storeWithoutTheEntryLoadsWhole();
    void staleEntryNeverLosesOrReorders();
    void clipRecordedDuringTheLoadIsKept_data();
    void clipRecordedDuringTheLoadIsKept();
    void startupClipboardIsCheckedAgainstTheWholeList();
    void changesDuringTheLoadWaitForIt();
};

void TestSyncEngineLoad::firstScreenComesBeforeTheWholeList()
{
    Rig rig(Kind::publicEdition);
    const QList<HistoryItem> clips = seededClips();
    seed(rig, clips);

    SyncEngine& engine = rig.start();
    QVERIFY(engine.historyLoading());
    const QList<HistoryItem> first = engine.history();
    // The first rows and every pinned clip, in the whole list's order.
    QSet<QString> expected;
    for (qsizetype i = 0; i < clips.size(); ++i) {
        if (i < HistoryStore::firstScreenRows || clips[i].isPinned())
            expected.insert(clips[i]->id);
    }
    const QStringList firstIds = ids(first);
    QCOMPARE(QSet<QString>(firstIds.cbegin(), firstIds.cend()), expected);
    QVERIFY(first.size() < clips.size());
    QVERIFY(inOrderOf(first, clips));

    const int changesBefore = rig.changes;
    QTRY_VERIFY_WITH_TIMEOUT(!engine.historyLoading(), 20000);
    QCOMPARE(ids(engine.history()), ids(clips));
    QVERIFY(rig.changes > changesBefore);
    QCOMPARE(rowsOnDisk(rig), qint64(seeded));
}

void TestSyncEngineLoad::storeWithoutTheEntryLoadsWhole_data()
{
    QTest::addColumn<QString>("entry"); // the meta value left in place of the entry; empty: none
    QTest::newRow("older store, no entry") << QString();
    QTest::newRow("entry that is not base64") << QStringLiteral("%%% not base64 %%%");
    QTest::newRow("entry that does not open") << Base64URL::encode(QByteArray(80, 'x'));
    QTest::newRow("entry of another key")
        << Base64URL::encode(ClipCrypto(QByteArray(32, 'o'))
                                 .sealBlob("1200\nc5", QString(HistoryStore::firstScreenLabel)));
}

void TestSyncEngineLoad::storeWithoutTheEntryLoadsWhole()
{
    QFETCH(QString, entry);
    Rig rig(Kind::publicEdition);
    const QList<HistoryItem> clips = seededClips();
    seed(rig, clips);
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(databasePath(rig)).constData(), &db), SQLITE_OK);
    // As a store written before the entry existed, or one whose entry is damaged.
    const QByteArray sql = entry.isEmpty()
        ? QByteArray("DELETE FROM meta WHERE key = 'firstScreen'")
        : "UPDATE meta SET value = '" + entry.toUtf8() + "' WHERE key = 'firstScreen'";
    QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_changes(db), 1);
    sqlite3_close(db);

    SyncEngine& engine = rig.start();
    QVERIFY(!engine.historyLoading());
    QCOMPARE(ids(engine.history()), ids(clips));
}

void TestSyncEngineLoad::staleEntryNeverLosesOrReorders()
{
    Rig rig(Kind::publicEdition);
    QList<HistoryItem> clips = seededClips();
    seed(rig, clips);
    QString stale;
    {
        const auto db = ClipDatabase::open(databasePath(rig));
        stale = db->meta(HistoryStore::firstScreenKey).value_or(QString());
    }
    QVERIFY(!stale.isEmpty());
    // Then the history moves on: new clips on top, old first rows gone, pins changed.
    for (int i = 0; i < 30; ++i)
        clips.prepend(textItem(QStringLiteral("n%1").arg(i), QStringLiteral("newer %1").arg(i), 2'000'000 + i));
    clips.remove(40, 100);
    for (HistoryItem& clip : clips)
        clip.edit().pinnedAt.reset();
    clips[700].edit().pinnedAt = 5'000'000;
    seed(rig, clips);
    {
        const auto db = ClipDatabase::open(databasePath(rig));
        db->setMeta(HistoryStore::firstScreenKey, stale);
    }

    SyncEngine& engine = rig.start();
    QVERIFY(engine.historyLoading());
    QVERIFY(inOrderOf(engine.history(), clips));
    QTRY_VERIFY_WITH_TIMEOUT(!engine.historyLoading(), 20000);
    QCOMPARE(ids(engine.history()), ids(clips));
    // The next write puts a fresh entry: the load after it shows the new first rows.
    rig.copyText(QStringLiteral("after the load"));
    rig.poll();
    QVERIFY(rig.settle());
    rig.restart();
    QVERIFY(rig.engine->historyLoading());
    QCOMPARE(rig.engine->history().first()->kind.text, QStringLiteral("after the load"));
    QVERIFY(ids(rig.engine->history()).contains(clips[700]->id));
}

void TestSyncEngineLoad::clipRecordedDuringTheLoadIsKept_data()
{
    QTest::addColumn<bool>("quit");     // the program quits before the load ends
    QTest::addColumn<int>("duplicate"); // the new clip's content is that of this seeded clip; -1: none
    QTest::newRow("load ends") << false << -1;
    QTest::newRow("quit during the load") << true << -1;
    QTest::newRow("copy again of a clip past the first screen") << false << 900;
    QTest::newRow("copy again of a pinned clip, then quit") << true << 1041;
}

void TestSyncEngineLoad::clipRecordedDuringTheLoadIsKept()
{
    QFETCH(bool, quit);
    QFETCH(int, duplicate);
    Rig rig(Kind::publicEdition);
    const QList<HistoryItem> clips = seededClips();
    seed(rig, clips);

    SyncEngine& engine = rig.start();
    QVERIFY(engine.historyLoading());
    const HistoryItem fresh = textItem(QStringLiteral("fresh"),
                                       duplicate < 0 ? QStringLiteral("copied meanwhile") : clips[duplicate]->kind.text,
                                       3'000'000);
    SyncEngineProbe::insert(engine, fresh);
    QCOMPARE(engine.history().first()->id, QStringLiteral("fresh"));
    // Nothing is written while the list is partial.
    engine.imageStore()->flush();
    QCOMPARE(rowsOnDisk(rig), qint64(seeded));
    QVERIFY(engine.historyLoading());

    if (quit)
        engine.stop();
    else
        QTRY_VERIFY_WITH_TIMEOUT(!engine.historyLoading(), 20000);
    QVERIFY(!engine.historyLoading());

    QList<HistoryItem> expected = clips;
    std::optional<qint64> pinnedAt;
    if (duplicate >= 0)
        pinnedAt = expected.takeAt(duplicate)->pinnedAt; // a copy again replaces it, keeping its pin
    expected.prepend(fresh);
    QCOMPARE(ids(engine.history()), ids(expected));
    QCOMPARE(engine.history().first()->pinnedAt, pinnedAt);
    engine.imageStore()->flush();
    const QList<HistoryItem> stored = onDisk(rig);
    QCOMPARE(ids(stored), ids(expected));
    QCOMPARE(stored.first()->pinnedAt, pinnedAt);
}

void TestSyncEngineLoad::startupClipboardIsCheckedAgainstTheWholeList()
{
    Rig rig(Kind::publicEdition);
    const QList<HistoryItem> clips = seededClips();
    seed(rig, clips);
    // On the clipboard at start: a clip the first screen doesn't hold.
    rig.copyText(clips[1000]->kind.text);

    SyncEngine& engine = rig.start();
    QVERIFY(engine.historyLoading());
    QVERIFY(rig.settle());
    QTRY_VERIFY_WITH_TIMEOUT(!engine.historyLoading(), 20000);
    QVERIFY(rig.settle());
    QCOMPARE(ids(engine.history()), ids(clips));
}

// Work that needs the whole list takes it first, so the list it changes is whole.
void TestSyncEngineLoad::changesDuringTheLoadWaitForIt()
{
    Rig rig(Kind::publicEdition);
    const QList<HistoryItem> clips = seededClips();
    seed(rig, clips);

    SyncEngine& engine = rig.start();
    QVERIFY(engine.historyLoading());
    engine.setPinned(clips[3], true);
    QVERIFY(!engine.historyLoading());
    QCOMPARE(engine.history().size(), clips.size());
    engine.imageStore()->flush();
    const QList<HistoryItem> stored = onDisk(rig);
    QCOMPARE(stored.size(), clips.size());
    const auto pinned = std::find_if(stored.cbegin(), stored.cend(),
                                     [&](const HistoryItem& item) { return item->id == clips[3]->id; });
    QVERIFY(pinned != stored.cend());
    QVERIFY(pinned->isPinned());
}

QTEST_GUILESS_MAIN(TestSyncEngineLoad)
#include "TestSyncEngineLoad.moc"
