/*
 * Drives the store of dictation stats and model versions against real files in a temporary folder,
 * with a fake clock and a keychain the test controls. A test usually seals a starting file through
 * the rig, opens a store on it, changes it, and then opens the written file with the same vault.
 * The store loads and writes off the main thread, so a test waits for the load before it looks at
 * the stats and for the writes before it looks at the disk. Further tests hold the keychain back
 * or lock it, to show that a file that can't be read yet is neither overwritten nor moved.
 */
#include "PemzoClipboardKit/Insights/InsightsStore.h"

#include "PemzoClipboardKit/Insights/InsightsLabels.h"
#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Secrets/SecretServiceKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"
#include "Support/FakeClock.h"
#include "Support/KeyringSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace pemzo;

namespace {

const QString service = QStringLiteral("pemzo-insights-test");
// The label a file is sealed under. Opening it under another one fails, which one of the tests
// below relies on.
const QString label = QString::fromLatin1(InsightsLabels::statsFile);

// 1.5 seconds has an exact binary form, so it appears as 1.5 in the JSON that is compared as text.
DictationStat stat(const QString& id, qint64 at, int words = 1)
{
    return DictationStat{.id = id, .at = at, .words = words, .seconds = 1.5};
}

// Keeps the store's order and its duplicates, so one comparison checks what is there and where.
QStringList ids(const QList<DictationStat>& stats)
{
    QStringList list;
    for (const DictationStat& stat : stats)
        list.append(stat.id);
    return list;
}

// A missing file and an empty one both give an empty array; tests that care about the difference
// ask QFile::exists.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces what the file held. A failed QVERIFY here leaves just this helper: the test is marked
// failed, but its next lines still run.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A keychain whose reads wait until the test opens the gate.
class GatedKeychain final : public Keychain {
public:
    // Keeps a reference, so the inner keychain has to outlive this one.
    explicit GatedKeychain(Keychain& inner) : m_inner(inner) {}
    ~GatedKeychain() override { open(); }

    ReadResult read(const QString& service, const QString& account) override
    {
        {
            // One condition variable serves both directions: this wakes waitForRead(), and open()
            // wakes this wait. Waiting gives the mutex up, or open() could never take it. Neither
            // flag is ever set back, so a read after open() passes straight through.
            std::unique_lock lock(m_mutex);
            m_reading = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        // The lock is released by now, so the inner read runs without holding up open() or another
        // reader.
        return m_inner.read(service, account);
    }
    // Writes and removals are not held back: the gate delays nothing but reads.
    bool write(const QString& service, const QString& account, const QByteArray& data) override
    {
        return m_inner.write(service, account, data);
    }
    Status remove(const QString& service, const QString& account) override { return m_inner.remove(service, account); }

    // True once a read waits at the gate.
    bool waitForRead()
    {
        // Gives up after ten seconds and returns false, so a store that never asks for its key
        // fails the test instead of hanging it.
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_reading; });
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    Keychain& m_inner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reading = false;
    bool m_open = false;
};

// A store in a folder of its own, on the fake clock, with an in-memory keychain.
class Rig {
public:
    Rig() { QVERIFY(dir.isValid()); }

    // The store once its file is in.
    std::unique_ptr<InsightsStore> open()
    {
        auto store = opening();
        store->waitForLoad();
        return store;
    }
    // The store while its file is still being read, maybe.
    std::unique_ptr<InsightsStore> opening()
    {
        // The one fake clock fills both clock services, so the test's advance() also decides when
        // a delayed save falls due.
        auto store = std::make_unique<InsightsStore>(dir.path(), defaults, vault(),
                                                     InsightsStore::Services{&clock, &clock, &problems});
        last = store.get();
        return store;
    }
    // Built anew for each call over whatever the keychain pointer names at that moment. A test
    // that swaps the keychain has to do so before it opens the store.
    LocalVault vault() { return LocalVault(service, LocalVault::defaultAccount, *keychain); }
    QString file() const { return dir.filePath(InsightsStore::fileName); }
    QString aside() const { return dir.filePath(InsightsStore::asideName); }

    // The file as this rig's vault opens it, once the last store's writes are done.
    std::optional<InsightsStore::Saved> saved()
    {
        // The write happens on another thread, so reading without this wait could find the file
        // before it. The result is empty both when the vault can't open the bytes and when the
        // JSON is refused.
        settle();
        const auto opened = vault().open(contents(file()), label);
        return opened ? InsightsStore::Saved::fromJson(*opened) : std::nullopt;
    }
    // Writes past the store, so a test can lay down a file that no store would write: duplicates,
    // missing keys or another label.
    void seal(const QByteArray& json, const QString& under = label)
    {
        const auto sealed = vault().seal(json, under);
        QVERIFY(sealed);
        write(file(), *sealed);
    }
    void seal(const InsightsStore::Saved& saved) { seal(*saved.toJson()); }

    // The bytes on disk once the last store's writes are done.
    QByteArray onDisk()
    {
        settle();
        return contents(file());
    }
    void settle()
    {
        // Null until the first store is opened; then there is nothing to wait for.
        if (last)
            last->waitForWrites();
    }

    QTemporaryDir dir;
    // Borrowed: the store belongs to the unique_ptr the test holds. settle(), saved() and onDisk()
    // follow this pointer, so they need the store opened last to be alive still.
    InsightsStore* last = nullptr;
    MemoryKeychain memory;
    // Points to the rig's own keychain until a test puts a gated or a real one in its place.
    Keychain* keychain = &memory;
    UserDefaults defaults{QString()};
    test::FakeClock clock;
    ProblemLog problems{50};
};

} // namespace

class TestInsightsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordReplacesTheLaterOfTwo()
    {
        Rig rig;
        const qint64 now = rig.clock.nowMillis();
        // Sealed by hand because record() replaces an id it knows, so two stats named "a" can't be
        // made through it.
        rig.seal(InsightsStore::Saved{{stat("a", now - 300, 1), stat("b", now - 200), stat("a", now - 100, 3)}, {}});
        auto store = rig.open();
        QCOMPARE(ids(store->stats()), QStringList({"a", "b", "a"}));
        int changes = 0;
        store->onChange = [&] { ++changes; };

        store->record(stat("a", now, 9));
        // The search ends at the last "a": index 2 goes from 3 words to 9, while index 0 keeps its
        // 1 word. Nothing is added.
        QCOMPARE(store->stats().size(), 3);
        QCOMPARE(store->stats()[0].words, 1);
        QCOMPARE(store->stats()[2].words, 9);
        // A new one goes last, whatever its time.
        store->record(stat("c", now - 1000));
        QCOMPARE(ids(store->stats()), QStringList({"a", "b", "a", "c"}));
        // One call for the replacement and one for the addition. The clock hasn't moved since, so
        // the save is still waiting.
        QCOMPARE(changes, 2);
        QVERIFY(store->savePending());
    }

    void backfillAddsWhatIsntCounted()
    {
        Rig rig;
        const qint64 t = rig.clock.nowMillis() - 1000;
        rig.seal(InsightsStore::Saved{{stat("x", t + 500), stat("y", t + 500)}, {}});
        auto store = rig.open();
        int changes = 0;
        store->onChange = [&] { ++changes; };

        // Already counted: nothing changes, nothing is saved.
        store->backfill({DictationRecord{.id = "y", .text = "other", .created = 1}, DictationRecord{.id = "x"}});
        QCOMPARE(ids(store->stats()), QStringList({"x", "y"}));
        QCOMPARE(store->stats()[1].words, 1);
        QVERIFY(!store->savePending());
        // Not even a timer was started, so a backfill that repeats known history costs no write.
        QCOMPARE(rig.clock.pendingCount(), 0);
        QCOMPARE(changes, 0);

        // Newest first, as the history gives them: sorted by time, equal times in their order.
        store->backfill({DictationRecord{.id = "w", .text = "two words", .created = t + 500},
                         DictationRecord{.id = "x", .created = t}, DictationRecord{.id = "z", .created = t + 300}});
        // "z" at t + 300 comes first. The other three share t + 500: "x" and "y" were there before
        // and stay ahead of the new "w". The record for "x" says t, but a counted stat keeps its
        // own time; otherwise "x" would lead.
        QCOMPARE(ids(store->stats()), QStringList({"z", "x", "y", "w"}));
        QCOMPARE(store->stats()[3].words, 2);
        QVERIFY(store->savePending());
        QCOMPARE(changes, 1);
    }

    void twoYearsAndFiftyThousandAreKept_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("kept");
        // The limit itself is still kept: a stat goes once its age is more than keptMillis, not
        // when it equals it.
        QTest::newRow("at the cutoff") << InsightsStore::keptMillis << true;
        QTest::newRow("a millisecond older") << InsightsStore::keptMillis + 1 << false;
    }

    void twoYearsAndFiftyThousandAreKept()
    {
        QFETCH(qint64, age);
        QFETCH(bool, kept);
        Rig rig;
        auto store = rig.open();
        const qint64 now = rig.clock.nowMillis();
        // Both arrive in one call, so the row shows that the age limit takes out the old stat and
        // leaves its neighbour.
        store->backfill({DictationRecord{.id = "old", .created = now - age}, DictationRecord{.id = "new", .created = now}});
        QCOMPARE(ids(store->stats()), kept ? QStringList({"old", "new"}) : QStringList({"new"}));
    }

    void theFirstOfMoreThanFiftyThousandGoes()
    {
        Rig rig;
        const qint64 now = rig.clock.nowMillis();
        InsightsStore::Saved full;
        // Exactly as many as fit, one a millisecond, the last of them at now - 1. The ids are the
        // indexes, so the first id left tells how many went.
        for (int i = 0; i < InsightsStore::mostStats; ++i)
            full.stats.append(stat(QString::number(i), now - InsightsStore::mostStats + i));
        rig.seal(full);
        auto store = rig.open();
        QCOMPARE(store->stats().size(), InsightsStore::mostStats);
        store->record(stat("last", now));
        QCOMPARE(store->stats().size(), InsightsStore::mostStats);
        // One more than fits pushes out one from the front: "0" is gone and "1" leads.
        QCOMPARE(store->stats().first().id, QStringLiteral("1"));
        QCOMPARE(store->stats().last().id, QStringLiteral("last"));
    }

    void aBurstIsOneWriteTwoSecondsAfterItsLastChange()
    {
        Rig rig;
        auto store = rig.open();
        store->record(stat("a", rig.clock.nowMillis()));
        rig.clock.advance(0.5);
        store->record(stat("b", rig.clock.nowMillis()));
        rig.clock.advance(1.25);
        store->noteModel("v1", std::nullopt, QDateTime::fromMSecsSinceEpoch(rig.clock.nowMillis()));
        // The changes came at 0, 0.5 and 1.75 seconds, and this stops at 3.6875. A delay counted
        // from the first change would have written at 2, so the missing file shows that a later
        // change starts the delay again.
        rig.clock.advance(1.9375);
        QVERIFY(!QFile::exists(rig.file()));
        // Reaches 3.75, two seconds after the last change. The steps are sums of powers of two, so
        // they add up to exactly 2 with no rounding to miss the moment.
        rig.clock.advance(0.0625);
        rig.settle();
        QVERIFY(QFile::exists(rig.file()));
        // Three changes left one timer between them, and it has run: no second write is waiting.
        QCOMPARE(rig.clock.pendingCount(), 0);
        QCOMPARE(ids(rig.saved()->stats), QStringList({"a", "b"}));
        QCOMPARE(rig.saved()->models.size(), 1);
    }

    void aVersionIsNotedOnce_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<std::optional<QString>>("gain");
        QTest::addColumn<bool>("noted");
        QTest::newRow("a new label") << "Your voice v3" << std::optional<QString>("40% fewer mistakes") << true;
        // The label alone decides. A known label with another gain is left as it was, with its
        // first gain and time.
        QTest::newRow("a known label, another gain") << "Your voice v2" << std::optional<QString>("50%") << false;
        QTest::newRow("an empty label") << "" << std::optional<QString>() << false;
    }

    void aVersionIsNotedOnce()
    {
        QFETCH(QString, label);
        QFETCH(std::optional<QString>, gain);
        QFETCH(bool, noted);
        Rig rig;
        const ModelSeen known{"Your voice v2", QStringLiteral("30% fewer mistakes"), 1000};
        rig.seal(InsightsStore::Saved{{}, {known}});
        auto store = rig.open();
        // Seven milliseconds off the store's clock, so the expected time can come from the
        // argument and from nowhere else.
        const QDateTime now = QDateTime::fromMSecsSinceEpoch(rig.clock.nowMillis() + 7);
        store->noteModel(label, gain, now);
        QList<ModelSeen> expected{known};
        if (noted)
            expected.append(ModelSeen{label, gain, now.toMSecsSinceEpoch()});
        QCOMPARE(store->models(), expected);
        // A version that isn't noted must not cause a save either.
        QCOMPARE(store->savePending(), noted);
    }

    void clearWithASavePendingEndsEmpty()
    {
        Rig rig;
        rig.seal(InsightsStore::Saved{{stat("a", rig.clock.nowMillis())}, {ModelSeen{"v1", {}, 1}}});
        // An older file set aside also holds dictation data, so clear() has to take it away too.
        write(rig.aside(), "old");
        auto store = rig.open();
        store->record(stat("b", rig.clock.nowMillis()));
        store->clear();
        QVERIFY(store->stats().isEmpty());
        QVERIFY(store->models().isEmpty());
        // Checked before the clock moves: both files are gone when clear() returns, not after the
        // next save.
        QVERIFY(!QFile::exists(rig.file()));
        QVERIFY(!QFile::exists(rig.aside()));
        rig.clock.advance(InsightsStore::saveDelay);
        // The delay has passed, and what was written is an empty file. Had the save from record()
        // kept its old contents, "a" and "b" would be back on disk.
        QCOMPARE(rig.saved(), std::optional<InsightsStore::Saved>(InsightsStore::Saved{}));
        QVERIFY(rig.open()->stats().isEmpty());
    }

    // The exact text: keys in their order, none for an empty optional.
    void theFileIsSealedCompactJSONOwnerOnly()
    {
        Rig rig;
        auto store = rig.open();
        const qint64 now = rig.clock.nowMillis();
        store->record(stat("a", now));
        store->record(DictationStat{.id = "b",
                                    .at = now + 1,
                                    .words = 12,
                                    .seconds = 4.25,
                                    .mode = "Plain",
                                    .engine = "Groq",
                                    .app = "org.gnome.TextEditor",
                                    .appName = "Text Editor",
                                    .failed = true,
                                    .model = "Pemzo Speech"});
        store->noteModel("v1", std::nullopt, QDateTime::fromMSecsSinceEpoch(5));
        store->noteModel("v2", QStringLiteral("30% fewer mistakes"), QDateTime::fromMSecsSinceEpoch(6));
        // Writes at once, without the clock, and leaves no delayed save behind.
        store->save();
        QVERIFY(!store->savePending());

        // "a" has no mode, engine, app or model, so those keys are missing, while failed is
        // written even when false. The percent sign in "30% fewer" is followed by a space, so
        // arg() doesn't take it for a place to fill.
        const QByteArray expected = QStringLiteral(
            R"({"stats":[{"id":"a","at":%1,"words":1,"seconds":1.5,"failed":false},)"
            R"({"id":"b","at":%2,"words":12,"seconds":4.25,"mode":"Plain","engine":"Groq",)"
            R"("app":"org.gnome.TextEditor","appName":"Text Editor","failed":true,"model":"Pemzo Speech"}],)"
            R"("models":[{"label":"v1","firstSeen":5},{"label":"v2","gain":"30% fewer mistakes","firstSeen":6}]})")
            .arg(now).arg(now + 1).toUtf8();
        QCOMPARE(rig.vault().open(rig.onDisk(), label), expected);
        // The word struct and the leading :: reach the system's stat, since a helper in this file
        // has the same name.
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(rig.file()).constData(), &info), 0);
        // The mask leaves the permission bits, without the file type. 0600 is read and write for
        // the owner and nothing for others.
        QCOMPARE(info.st_mode & 0777, 0600u);
        // Read back as written.
        auto again = rig.open();
        QCOMPARE(again->stats(), store->stats());
        QCOMPARE(again->models(), store->models());
    }

    void readingIsStrict_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The number of stats read, or -1 when the whole text is refused. One bad entry refuses
        // everything; there is no partial result.
        QTest::addColumn<int>("stats");
        // Left without its closing brace, so a row can add further keys before it closes the
        // object.
        const QByteArray one = R"({"id":"a","at":1,"words":2,"seconds":1,"failed":false)";
        QTest::newRow("the least") << R"({"stats":[)" + one + R"(}],"models":[]})" << 1;
        // An optional key set to null counts as absent, and a key the reader doesn't know is
        // passed over.
        QTest::newRow("null and unknown keys") << R"({"stats":[)" + one + R"(,"mode":null,"extra":[1]}],"models":[]})"
                                               << 1;
        QTest::newRow("without models") << R"({"stats":[)" + one + "}]}" << -1;
        QTest::newRow("without stats") << QByteArray(R"({"models":[]})") << -1;
        QTest::newRow("a stat without its id")
            << QByteArray(R"({"stats":[{"at":1,"words":2,"seconds":1,"failed":false}],"models":[]})") << -1;
        // Times must be whole numbers, so 1.5 is refused rather than cut to 1. The seconds may
        // have a fraction, and a plain 1 will do for them.
        QTest::newRow("a time with a fraction")
            << QByteArray(R"({"stats":[{"id":"a","at":1.5,"words":2,"seconds":1,"failed":false}],"models":[]})")
            << -1;
        QTest::newRow("words as text")
            << QByteArray(R"({"stats":[{"id":"a","at":1,"words":"2","seconds":1,"failed":false}],"models":[]})")
            << -1;
        QTest::newRow("failed as a number")
            << QByteArray(R"({"stats":[{"id":"a","at":1,"words":2,"seconds":1,"failed":0}],"models":[]})") << -1;
        QTest::newRow("a mode that is no text") << R"({"stats":[)" + one + R"(,"mode":3}],"models":[]})" << -1;
        QTest::newRow("a version without firstSeen") << QByteArray(R"({"stats":[],"models":[{"label":"v"}]})") << -1;
        QTest::newRow("not JSON") << QByteArray(R"({"stats":[)") << -1;
    }

    void readingIsStrict()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, stats);
        const auto saved = InsightsStore::Saved::fromJson(json);
        QCOMPARE(saved ? int(saved->stats.size()) : -1, stats);
    }

    // A file that doesn't open starts an empty store; the first save keeps
    // it aside rather than overwriting it, and says so.
    void aFileThatDoesntOpenIsKeptAside_data()
    {
        QTest::addColumn<QString>("fault");
        // The row without a fault is the control: the same steps must then keep the old stat and
        // leave the older aside file alone.
        QTest::newRow("none") << "";
        QTest::newRow("sealed under another label") << "label";
        QTest::newRow("its last byte changed") << "byte";
        // The vault opens this one, but its JSON is refused. It has to end the same way as a seal
        // that doesn't open.
        QTest::newRow("without models") << "models";
    }

    void aFileThatDoesntOpenIsKeptAside()
    {
        QFETCH(QString, fault);
        Rig rig;
        const qint64 now = rig.clock.nowMillis();
        const InsightsStore::Saved old{{stat("old", now - 1000)}, {ModelSeen{"v1", {}, 1}}};
        if (fault == u"label")
            rig.seal(*old.toJson(), QStringLiteral("pemzo-local-words-v1"));
        else if (fault == u"models")
            rig.seal(R"({"stats":[]})");
        else
            rig.seal(old);
        // Done after sealing, on the finished bytes. Flipping one bit always gives another value,
        // and a single changed byte must be enough for the vault to refuse the file.
        if (fault == u"byte") {
            QByteArray bytes = contents(rig.file());
            bytes.back() = char(bytes.back() ^ 1);
            write(rig.file(), bytes);
        }
        // Taken after the fault is in, since these damaged bytes are what must turn up aside,
        // unchanged.
        const QByteArray before = contents(rig.file());
        write(rig.aside(), "an older one");

        auto store = rig.open();
        QCOMPARE(store->stats().isEmpty(), !fault.isEmpty());
        store->record(stat("new", now));
        store->save();

        if (fault.isEmpty()) {
            QCOMPARE(ids(rig.saved()->stats), QStringList({"old", "new"}));
            QCOMPARE(contents(rig.aside()), QByteArray("an older one"));
            QVERIFY(rig.problems.recent().isEmpty());
            return;
        }
        // The file that didn't open has taken the place of the older one set aside before; just
        // one is kept.
        QCOMPARE(contents(rig.aside()), before);
        QCOMPARE(ids(rig.saved()->stats), QStringList({"new"}));
        QCOMPARE(rig.problems.recent().size(), 1);
        QCOMPARE(rig.problems.recent().first().area, InsightsStore::problemArea);
        QCOMPARE(rig.problems.recent().first().message, InsightsStore::movedAsideProblem);
        // Moved once: the next save just writes.
        store->record(stat("newer", now));
        store->save();
        QCOMPARE(contents(rig.aside()), before);
        QCOMPARE(ids(rig.saved()->stats), QStringList({"new", "newer"}));
        QCOMPARE(rig.problems.recent().size(), 1);
    }

    // A file far past any real one is set aside unread, whatever it holds,
    // and counting goes on in a new one.
    void anOversizedFileIsSetAsideUnread()
    {
        Rig rig;
        // Sparse: 3 GB that take no room on the disk, and would take 3 GB of memory read.
        const qint64 size = qint64(3) << 30;
        {
            QFile file(rig.file());
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
        }
        auto store = rig.open();
        QVERIFY(store->stats().isEmpty());
        // Already moved by the load itself, before any save. A file that doesn't open waits for
        // the first save instead.
        QVERIFY(!QFile::exists(rig.file()));
        // Compares the size alone: reading the bytes here would need the 3 GB the store avoids.
        QCOMPARE(QFileInfo(rig.aside()).size(), size);
        QCOMPARE(rig.problems.recent().size(), 1);
        QCOMPARE(rig.problems.recent().first().message, InsightsStore::tooLargeProblem);

        store->record(stat("new", rig.clock.nowMillis()));
        store->save();
        QCOMPARE(ids(rig.saved()->stats), QStringList({"new"}));
        // The save wrote a new file and left the large one aside: it wasn't moved a second time or
        // replaced.
        QCOMPARE(QFileInfo(rig.aside()).size(), size);
    }

    // The file is read on the disk thread: the main thread goes on while the
    // key is slow to come. A take recorded meanwhile is newer than the file's
    // of the same id; a backfill asked for meanwhile counts against the file.
    void theFileIsReadWhileTheMainThreadGoesOn()
    {
        Rig rig;
        const qint64 now = rig.clock.nowMillis();
        rig.seal(InsightsStore::Saved{{stat("a", now - 300, 1), stat("b", now - 200, 1)}, {ModelSeen{"v1", {}, 1}}});
        // Put in after sealing. seal() needs the key too, and behind a closed gate it would wait
        // on this very thread.
        GatedKeychain gated(rig.memory);
        rig.keychain = &gated;

        auto store = rig.opening();
        // Declared after the store, so it runs before the store is destroyed. If a check fails
        // halfway, the waiting read is let go before the store goes away.
        const auto openAtTheEnd = qScopeGuard([&] { gated.open(); });
        int changes = 0;
        store->onChange = [&] { ++changes; };
        QVERIFY(gated.waitForRead());
        bool ticked = false;
        // Fires only if the event loop turns while the read is held, which shows that opening the
        // store didn't block this thread.
        QTimer::singleShot(0, [&] { ticked = true; });
        QTRY_VERIFY(ticked);
        QVERIFY(!store->isLoaded());
        store->record(stat("b", now - 200, 9));
        DictationRecord counted;
        counted.id = QStringLiteral("a");
        counted.created = now - 300;
        DictationRecord fresh;
        fresh.id = QStringLiteral("c");
        fresh.created = now - 100;
        store->backfill({counted, fresh});
        // Just the recorded take shows so far. The backfill is held until the file is in, because
        // until then the store can't tell that "a" is already counted.
        QCOMPARE(ids(store->stats()), QStringList({"b"}));

        gated.open();
        // Turns the event loop while it waits, so that the finished load can be taken over on this
        // thread.
        QTRY_VERIFY(store->isLoaded());
        // "a" comes from the file with its 1 word, "b" from the take recorded meanwhile with 9
        // instead of the file's 1, and "c" from the held backfill.
        QCOMPARE(ids(store->stats()), QStringList({"a", "b", "c"}));
        QCOMPARE(store->stats()[0].words, 1);
        QCOMPARE(store->stats()[1].words, 9);
        QCOMPARE(store->models().size(), 1);
        // A lower bound: record() reports once and the arriving file at least once more. How many
        // calls the load and the backfill share is left open.
        QVERIFY(changes >= 2);
        store->save();
        QCOMPARE(ids(rig.saved()->stats), QStringList({"a", "b", "c"}));
    }

    // A save asked for while the file is read waits for it: the file is
    // never written over before it was read.
    void aSaveWhileReadingWaitsForTheFile()
    {
        Rig rig;
        const qint64 now = rig.clock.nowMillis();
        rig.seal(InsightsStore::Saved{{stat("old", now - 300)}, {}});
        GatedKeychain gated(rig.memory);
        rig.keychain = &gated;
        auto store = rig.opening();
        QVERIFY(gated.waitForRead());
        store->record(stat("new", now));
        // save() blocks this thread until the file is read, so the gate has to be opened from
        // another one. The 50 milliseconds give save() time to start waiting first.
        std::thread opener([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            gated.open();
        });
        store->save();
        // Before the checks, because a thread still joinable when it is destroyed ends the
        // program.
        opener.join();
        // "old" is there because the save took the file in first. Written straight away, the file
        // would hold "new" alone.
        QCOMPARE(ids(rig.saved()->stats), QStringList({"old", "new"}));
    }

    void aLockedKeyringLeavesTheFileAndTheKey()
    {
        Rig rig;
        const qint64 now = rig.clock.nowMillis();
        rig.seal(InsightsStore::Saved{{stat("old", now - 1000)}, {ModelSeen{"v1", {}, 1}}});
        const QByteArray before = contents(rig.file());
        // Read before the lock, to show later that the same key is still there and no new one
        // replaced it.
        const QByteArray key = rig.memory.read(service, LocalVault::defaultAccount).data;
        rig.memory.setLocked(true);

        auto store = rig.open();
        QVERIFY(store->stats().isEmpty());
        int changes = 0;
        store->onChange = [&] { ++changes; };
        store->record(stat("new", now));
        rig.clock.advance(InsightsStore::saveDelay);
        // The delayed save fell due with the keyring locked. It must not write, set the file aside
        // or report a problem: a key out of reach for now doesn't mean a bad file.
        QCOMPARE(rig.onDisk(), before);
        QVERIFY(!QFile::exists(rig.aside()));
        QVERIFY(rig.problems.recent().isEmpty());

        rig.memory.setLocked(false);
        QCOMPARE(rig.memory.read(service, LocalVault::defaultAccount).data, key);
        // With the key back, save() first reads the file it couldn't open before, puts "new" after
        // "old", and then writes both.
        store->save();
        QCOMPARE(ids(store->stats()), QStringList({"old", "new"}));
        QCOMPARE(store->models().size(), 1);
        // One call for the recorded take and one when the file's contents came in during the save.
        QCOMPARE(changes, 2);
        QCOMPARE(ids(rig.saved()->stats), QStringList({"old", "new"}));
        QVERIFY(!QFile::exists(rig.aside()));
    }

    void aLockedKeyringMakesNoKey()
    {
        Rig rig;
        rig.memory.setLocked(true);
        auto store = rig.open();
        store->record(stat("new", rig.clock.nowMillis()));
        store->save();
        rig.settle();
        QVERIFY(!QFile::exists(rig.file()));
        // Unlocked before asking, so that the lock can't be what hides a key made meanwhile.
        rig.memory.setLocked(false);
        QVERIFY(!rig.memory.contains(service, LocalVault::defaultAccount));
    }

    void aLockedGnomeKeyringLeavesTheFile()
    {
        test::KeyringSession session;
        // Needs a keyring service that can be started here; where there is none the test is
        // skipped, not failed.
        if (!session.isRunning())
            QSKIP(qPrintable(session.failureReason()));
        SecretServiceKeychain keychain;
        Rig rig;
        rig.keychain = &keychain;
        const qint64 now = rig.clock.nowMillis();
        // Sealed while the collection is still open, since sealing needs the key as well. The lock
        // comes after it.
        rig.seal(InsightsStore::Saved{{stat("old", now - 1000)}, {}});
        const QByteArray before = contents(rig.file());
        QString error;
        QVERIFY2(session.lockDefaultCollection(&error), qPrintable(error));

        auto store = rig.open();
        QVERIFY(store->stats().isEmpty());
        store->record(stat("new", now));
        store->save();
        QCOMPARE(rig.onDisk(), before);
        QVERIFY(!QFile::exists(rig.aside()));
    }

    void typingSpeed_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("wpm");
        QTest::newRow("unset") << QVariant() << 40;
        // Below the least speed of 10 the value is raised to 10, not replaced by the default of
        // 40.
        QTest::newRow("5") << QVariant(qint64(5)) << 10;
        QTest::newRow("10") << QVariant(qint64(10)) << 10;
        QTest::newRow("75") << QVariant(qint64(75)) << 75;
        // No conversion: the text "60" counts as unset, and so does 60.5, which is not rounded.
        QTest::newRow("a text") << QVariant(QStringLiteral("60")) << 40;
        QTest::newRow("a fraction") << QVariant(60.5) << 40;
    }

    void typingSpeed()
    {
        QFETCH(QVariant, stored);
        Rig rig;
        rig.defaults.set(InsightsStore::typingWPMKey, stored);
        QTEST(rig.open()->typingWPM(), "wpm");
    }
};

// A QCoreApplication is enough: the tests need an event loop for their timers and waits, but no
// display.
QTEST_GUILESS_MAIN(TestInsightsStore)
#include "TestInsightsStore.moc"
