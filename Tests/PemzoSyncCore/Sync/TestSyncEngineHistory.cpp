// The history operations: copy, send, delete and undo, pins, clearing, the
// limit and its trim, and the backup hooks.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoSyncCore/Clips/ClipIndex.h"
#include "PemzoSyncCore/Clips/HistoryVersions.h"

#include "PemzoSyncCore/Store/BackupArchive.h"
#include "PemzoSyncCore/Store/ClipCodec.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "Support/DamagedDatabase.h"
#include "Support/MemoryArchive.h"
#include "Support/SyncEngineRig.h"
#include "Support/SyncTestServer.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

using namespace pemzo;
using namespace pemzo::test;

using Rig = SyncEngineRig;
using Kind = SyncEngineRig::EditionKind;

// The insertAndTrim table has columns of these two types, and QTest keeps a cell by its meta type.
// The macro has to stand at global scope, outside the namespaces.
Q_DECLARE_METATYPE(HistoryItem)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Builds a text clip without a pasteboard. The id doubles as text and as the source of the
// fingerprint, so two items with one id also match by content; a test that wants just one of the
// two to match overwrites the other. A pinned item gets its creation time as pin time:
// textItem("c2", 2000, true) is pinned at 2000.
HistoryItem textItem(const QString& id, qint64 created, bool pinned = false)
{
    // edit() gives write access to the fields, while -> reads them.
    HistoryItem item;
    item.edit().id = id;
    item.edit().kind = HistoryItem::Kind::makeText(id);
    item.edit().device = QStringLiteral("Mac");
    item.edit().created = created;
    item.edit().fingerprint = ClipContent::makeText(id).fingerprint();
    if (pinned)
        item.edit().pinnedAt = created;
    return item;
}

// Keeps the order of the list, so comparing the result checks places as well as which clips are
// there.
QStringList ids(const QList<HistoryItem>& items)
{
    QStringList list;
    for (const HistoryItem& item : items)
        list.append(item->id);
    return list;
}

// Holds for image clips, whose kind names the file. The path is built from the item alone, so it
// can still be asked for after the clip has left the history.
QString imagePath(const Rig& rig, const HistoryItem& item)
{
    return rig.directory + QStringLiteral("/images/") + item->kind.file;
}

// The item must have a rich form, because the field is dereferenced unchecked. fill() verifies
// that for its newest clip.
QString richPath(const Rig& rig, const HistoryItem& item)
{
    return rig.directory + QStringLiteral("/rich/") + *item->rich;
}

// A file that cannot be opened and an empty file both give an empty array, so a caller comparing
// contents first checks that it got some bytes.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QTest runs the private slots as tests, and a slot ending in _data supplies the rows for the slot
// of the same name. fill() and runningCountsAfterRestart() stand outside the slots section so that
// they are not run by themselves. A test builds its own Rig, so no history passes from one to the
// next.
class TestSyncEngineHistory : public QObject {
    Q_OBJECT

    // A started public engine holding, newest first: rich text "styled", an
    // image and plain text "plain".
    void fill(Rig& rig)
    {
        // Tests that call this rely on the places: index 0 is "styled", 1 the image, 2 "plain". A
        // link has to be saved before the call if the clips are to be queued for upload.
        rig.start();
        rig.copyText(QStringLiteral("plain"));
        // Poll after each copy: the next copy replaces what is on the pasteboard, and a clip not
        // yet polled would be missed.
        rig.poll();
        rig.copyImage(Rig::png(40, 30));
        rig.poll();
        // One pasteboard item with two forms makes one clip: the string is its text and the html
        // becomes its rich form.
        PasteboardItem styled;
        styled.setData(PasteboardType::string, "styled");
        styled.setData(PasteboardType::html, "<b>styled</b>");
        rig.copyItem(styled);
        rig.poll();
        // The history is read after settling, so that the three clips are in it before their order
        // is checked.
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), (QStringList{"styled", "<image>", "plain"}));
        QVERIFY(rig.engine->history().first()->rich);
    }

private Q_SLOTS:
    // A damaged history is repaired with what still reads, and said: in the
    // problem log, and in the windows' status until it has been seen.
    void damagedHistoryIsSaidOnce()
    {
        Rig rig(Kind::publicEdition);
        // Well above the 300 clips inserted below, so trimming takes none and a lower count after
        // the repair comes from the damage.
        rig.defaults.set(SyncEngine::historyLimitKey, 1000);
        rig.start();
        QList<HistoryItem> items;
        // Numbers are padded to three digits and the times rise with them: i = 7 gives "clip-007",
        // created at 1007.
        for (int i = 0; i < 300; ++i)
            items.append(textItem(QStringLiteral("clip-%1").arg(i, 3, 10, QLatin1Char('0')), 1000 + i));
        SyncEngineProbe::insertAll(*rig.engine, items);
        // The engine is stopped and destroyed before the file is damaged, so that the next start
        // has to read the history from disk.
        rig.engine->stop();
        rig.engine.reset();
        QVERIFY(DamagedDatabase::smashLeafPage(rig.directory + QStringLiteral("/history.sqlite")));

        // The log is shared by the whole process; entries left from earlier would spoil the count
        // of one below.
        ProblemLog::shared().clear();
        rig.start();
        const qsizetype kept = rig.engine->history().size();
        // Fewer than 300 shows that the damage cost some clips, more than 200 that the repair
        // saved the larger part. The exact number depends on what the smashed page held, so later
        // checks compare with kept.
        QVERIFY2(kept > 200 && kept < 300, qPrintable(QString::number(kept)));
        const QList<ProblemLog::Entry> problems = ProblemLog::shared().recent();
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems.first().area, QStringLiteral("history"));
        // Only the start of the name given to the damaged file is checked; what follows the dash
        // is left open.
        QVERIFY(problems.first().message.contains(QStringLiteral("history.sqlite.damaged-")));
        QCOMPARE(rig.engine->historyProblem(), SyncEngine::historyRepairedText.arg(kept));
        // The notice stays in the status until it is dismissed; the log entry is separate and
        // remains.
        rig.engine->dismissHistoryNotice();
        QCOMPARE(rig.engine->historyProblem(), std::nullopt);

        // Once: the next start finds a sound history.
        rig.restart();
        QCOMPARE(rig.engine->history().size(), kept);
        QCOMPARE(rig.engine->historyProblem(), std::nullopt);
        // The log was not cleared again, so a count of still one means that the second start added
        // nothing.
        QCOMPARE(ProblemLog::shared().recent().size(), 1);
    }

    // Undo has to give back the clip as it was at the moment of deletion, pin included, at its old
    // place and with its image file still readable.
    void deleteThenUndoWithinTheWindow()
    {
        Rig rig(Kind::publicEdition);
        fill(rig);
        SyncEngine& engine = *rig.engine;
        const HistoryItem image = engine.history()[1];
        engine.setPinned(image, true);
        // Read again after pinning: the copy held in image was taken before and lacks the pin
        // time.
        const HistoryItem pinned = engine.history()[1];

        engine.deleteItem(pinned);
        QCOMPARE(rig.texts(), (QStringList{"styled", "plain"}));
        QCOMPARE(engine.lastDeleted(), std::optional<HistoryItem>(pinned));
        // Just short of the end of the window. The image file has to outlast the delete until
        // then, or undo would bring back a clip without content.
        rig.clock.advance(5.9);
        QVERIFY(QFile::exists(imagePath(rig, pinned)));

        QCOMPARE(engine.undoDelete(), std::optional<HistoryItem>(pinned));
        QCOMPARE(rig.texts(), (QStringList{"styled", "<image>", "plain"}));
        // Equality covers the whole item, so the pin time has survived along with the place.
        QCOMPARE(engine.history()[1], pinned);
        QCOMPARE(engine.content(engine.history()[1])->data, Rig::png(40, 30));
        QVERIFY(!engine.lastDeleted());
        // The cancelled window removes nothing later.
        rig.clock.advance(10);
        QVERIFY(QFile::exists(imagePath(rig, pinned)));
    }

    // Each delete has a window of its own. A later delete neither extends nor cuts short an
    // earlier one.
    void afterTheWindowTheFilesGo()
    {
        Rig rig(Kind::publicEdition);
        fill(rig);
        SyncEngine& engine = *rig.engine;
        const HistoryItem image = engine.history()[1];
        const HistoryItem styled = engine.history()[0];
        engine.deleteItem(image);
        // The image goes at 0 and "styled" at 1. After the next advance the clock stands at 6.5:
        // the image was deleted 6.5 ago, "styled" 5.5 ago.
        rig.clock.advance(1);
        engine.deleteItem(styled);
        rig.clock.advance(5.5);
        // The first window has passed, the second has not.
        QVERIFY(!QFile::exists(imagePath(rig, image)));
        QVERIFY(QFile::exists(richPath(rig, styled)));
        // The delete still in its window remains the one undo offers, although the older one has
        // been completed.
        QCOMPARE(engine.lastDeleted(), std::optional<HistoryItem>(styled));
        // Now at 7.5, "styled" is 6.5 past its delete, so its file goes too and nothing is left to
        // undo.
        rig.clock.advance(1);
        QVERIFY(!QFile::exists(richPath(rig, styled)));
        QVERIFY(!engine.lastDeleted());
        QVERIFY(!engine.undoDelete());
        QCOMPARE(rig.texts(), QStringList{"plain"});
    }

    // Deletes are undone last first. The clips return to their places by time, so undoing both
    // gives the original order whichever was deleted first.
    void undoWalksBackThroughDeletions()
    {
        Rig rig(Kind::publicEdition);
        fill(rig);
        SyncEngine& engine = *rig.engine;
        // Both items are taken before the first delete, because deleting shifts the indexes of
        // what follows.
        const HistoryItem first = engine.history()[2];
        const HistoryItem second = engine.history()[0];
        engine.deleteItem(first);
        engine.deleteItem(second);
        QCOMPARE((*engine.undoDelete())->id, second->id);
        QCOMPARE((*engine.undoDelete())->id, first->id);
        QCOMPARE(rig.texts(), (QStringList{"styled", "<image>", "plain"}));
    }

    // A deleted clip that still waits for upload must not be sent, so it leaves the queue at the
    // delete itself and not at the end of the window.
    void deleteTakesTheClipOutOfTheQueue()
    {
        Rig rig(Kind::publicEdition);
        QVERIFY(rig.links->save(Rig::link(1)));
        fill(rig);
        SyncEngine& engine = *rig.engine;
        // The link was saved before fill() started the engine, so the three clips were queued as
        // they were recorded.
        QCOMPARE(engine.pendingUploads().size(), 3);
        const HistoryItem image = engine.history()[1];
        engine.deleteItem(image);
        QCOMPARE(engine.pendingUploads().size(), 2);
        // Undo brings the clip back but does not send it again.
        QVERIFY(engine.undoDelete());
        QCOMPARE(engine.pendingUploads().size(), 2);
    }

    // Stopping does not wait for the window and does not drop the delete: it completes it at once.
    // The clock is not moved here, so the file can have gone through stop() alone.
    void stopCompletesDeletesInTheirWindow()
    {
        Rig rig(Kind::publicEdition);
        fill(rig);
        SyncEngine& engine = *rig.engine;
        const HistoryItem image = engine.history()[1];
        engine.deleteItem(image);
        engine.stop();
        QVERIFY(!QFile::exists(imagePath(rig, image)));
        QVERIFY(!engine.lastDeleted());
        // The history read back after the stop lacks the image, so the delete had reached the
        // store.
        rig.start();
        QCOMPARE(rig.texts(), (QStringList{"styled", "plain"}));
    }

    // The ending says how the window closes, and deletes how many DELETE requests the server
    // should see. A window that runs out and a stop both complete the delete, giving one request;
    // undo and unlink give none.
    void finishedDeletesReachTheServerOnce_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("deletes");
        QTest::newRow("window passes") << "window" << 1;
        QTest::newRow("stop") << "stop" << 1;
        QTest::newRow("undo") << "undo" << 0;
        QTest::newRow("unlink") << "unlink" << 0;
    }

    void finishedDeletesReachTheServerOnce()
    {
        QFETCH(QString, ending);
        QFETCH(int, deletes);
        SyncTestServer server;
        // The server has to run before the link is made, because the link takes its address.
        QVERIFY(server.start());
        server.addToken(QStringLiteral("token-1"));
        Rig rig(Kind::publicEdition);
        LinkCode link = Rig::link(1);
        link.url = server.url();
        QVERIFY(rig.links->save(link));
        fill(rig);
        SyncEngine& engine = *rig.engine;
        const HistoryItem image = engine.history()[1];
        engine.deleteItem(image);
        if (ending == "window")
            rig.clock.advance(6);
        else if (ending == "stop")
            engine.stop();
        else if (ending == "undo")
            QVERIFY(engine.undoDelete());
        else
            QVERIFY(engine.unlink());
        // Goes past the window in each row. After an undo or unlink, a window left running would
        // fire here and send its request.
        rig.clock.advance(10);
        const QString path = QStringLiteral("/v1/clips/") + image->id;
        // Requests arrive through the event loop, so an expected one is waited for. Zero cannot be
        // waited for, as it holds from the start.
        if (deletes)
            QTRY_COMPARE(server.requests("DELETE", path).size(), deletes);
        // Gives a second or unwanted request time to arrive before the final count.
        QTest::qWait(100);
        QCOMPARE(server.requests("DELETE", path).size(), deletes);
    }

    // Copying a clip from the history puts it back on the pasteboard and stamps its time of use,
    // which moves it to the top. It keeps its id.
    void copyMovesTheClipUpWithoutRecordingIt()
    {
        Rig rig(Kind::publicEdition);
        fill(rig);
        SyncEngine& engine = *rig.engine;
        // Moves on so that the time of use is later than the times of the other two clips.
        rig.clock.advance(30);
        const HistoryItem plain = engine.history()[2];
        QVERIFY(engine.copy(plain, false));
        QCOMPARE(rig.texts(), (QStringList{"plain", "styled", "<image>"}));
        QCOMPARE(engine.history().first()->usedAt, std::optional<qint64>(rig.clock.nowMillis()));
        QCOMPARE(engine.history().first()->id, plain->id);
        // The copy has changed the pasteboard, and this poll sees that change. The engine must
        // recognise its own copy, or the history would grow to four.
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(engine.history().size(), 3);
    }

    // The same value serves as the argument of copy() and as the expectation: html is on the
    // pasteboard exactly when plain is false.
    void copyPlainLeavesTheRichFormsOut_data()
    {
        QTest::addColumn<bool>("plain");
        QTest::newRow("rich") << false;
        QTest::newRow("plain") << true;
    }

    void copyPlainLeavesTheRichFormsOut()
    {
        QFETCH(bool, plain);
        Rig rig(Kind::publicEdition);
        fill(rig);
        QVERIFY(rig.engine->copy(rig.engine->history().first(), plain));
        QCOMPARE(rig.pasteboard.types().contains(PasteboardType::html), !plain);
        // The text is there in both rows; leaving out the rich forms must not lose it.
        QCOMPARE(rig.pasteboard.string(), std::optional<QString>("styled"));
    }

    // copy() has to find the content before it touches the pasteboard or the clip. Otherwise a
    // failure would empty the one or move the other.
    void copyOfAMissingImageChangesNothing()
    {
        Rig rig(Kind::publicEdition);
        fill(rig);
        SyncEngine& engine = *rig.engine;
        const HistoryItem image = engine.history()[1];
        // The file is removed behind the engine's back, so the history still lists the image.
        QVERIFY(QFile::remove(imagePath(rig, image)));
        const qint64 count = rig.pasteboard.changeCount();
        QVERIFY(!engine.copy(image, false));
        // An unchanged count shows that the pasteboard was not even cleared.
        QCOMPARE(rig.pasteboard.changeCount(), count);
        QCOMPARE(engine.history()[1], image);
    }

    // Sending records the content afresh under a new id. As the fingerprint is the same, the new
    // clip replaces the old one and takes over its pin.
    void sendRecordsANewClipAndQueuesIt()
    {
        Rig rig(Kind::publicEdition);
        QVERIFY(rig.links->save(Rig::link(1)));
        fill(rig);
        SyncEngine& engine = *rig.engine;
        // fill() has queued its three clips; emptying the queue leaves the sent one alone in it at
        // the end.
        SyncEngineProbe::setPending(engine, {});
        const HistoryItem image = engine.history()[1];
        engine.setPinned(image, true);
        rig.clock.advance(60);

        // Passes the item as it now stands in the history, with the pin set above.
        engine.send(engine.history()[1]);
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), (QStringList{"<image>", "styled", "plain"}));
        const HistoryItem sent = engine.history().first();
        QVERIFY(sent->id != image->id);
        QCOMPARE(sent->fingerprint, image->fingerprint);
        QCOMPARE(sent->created, rig.clock.nowMillis());
        QVERIFY(sent->pinnedAt);
        QCOMPARE(engine.content(sent)->data, Rig::png(40, 30));
        // The old clip's file went with it; the new clip has its own.
        QVERIFY(!QFile::exists(imagePath(rig, image)));
        QCOMPARE(engine.pendingUploads().size(), 1);
        QCOMPARE(engine.pendingUploads().first().id, sent->id);
    }

    // The two rows fail for different reasons: a text clip without a link, and a file list with
    // one.
    void sendChangesNothingWhenItCannot_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("files");
        QTest::newRow("not linked") << false << false;
        QTest::newRow("file list") << true << true;
    }

    void sendChangesNothingWhenItCannot()
    {
        QFETCH(bool, linked);
        QFETCH(bool, files);
        Rig rig(Kind::publicEdition);
        if (linked)
            QVERIFY(rig.links->save(Rig::link(1)));
        fill(rig);
        SyncEngine& engine = *rig.engine;
        if (files) {
            PasteboardItem item;
            // The file list is copied after fill(), so it is the newest clip and the one that
            // before.first() sends.
            item.setData(PasteboardType::fileURL, QUrl::fromLocalFile("/tmp/a.txt").toEncoded());
            rig.copyItem(item);
            rig.poll();
            QVERIFY(rig.settle());
        }
        // Emptied after the last copy, so anything in the queue at the end would come from send().
        SyncEngineProbe::setPending(engine, {});
        const QList<HistoryItem> before = engine.history();
        engine.send(before.first());
        QVERIFY(rig.settle());
        QCOMPARE(engine.history(), before);
        QVERIFY(engine.pendingUploads().isEmpty());
    }

    // The queue holds at most 100. Here queued-0 to queued-99 fill it and the sent clip is number
    // 101, so queued-0 drops off the front and queued-1 comes first.
    void sendKeepsTheNewest100Queued()
    {
        Rig rig(Kind::publicEdition);
        QVERIFY(rig.links->save(Rig::link(1)));
        fill(rig);
        SyncEngine& engine = *rig.engine;
        QList<HistoryStore::PendingUpload> full;
        for (int i = 0; i < 100; ++i)
            full.append({QStringLiteral("queued-%1").arg(i), i, 0});
        // The queued ids are not in the history: a run would drop them.
        // A run started while the rig was filled must end first, or it drops one of them.
        QVERIFY(QTest::qWaitFor([&] { return !engine.uploading(); }, 10000));
        // With the flag set the engine takes a run to be under way and starts none on send(), so
        // the made-up queue stays as it is. The flag goes in after the wait, or the end of a real
        // run could clear it.
        SyncEngineProbe::setUploading(engine, true);
        SyncEngineProbe::setPending(engine, full);
        engine.send(engine.history().last());
        QVERIFY(rig.settle());
        QCOMPARE(engine.pendingUploads().size(), 100);
        QCOMPARE(engine.pendingUploads().first().id, QString("queued-1"));
        // The clip sent was the oldest. Its new copy is at the top of the history and at the end
        // of the queue.
        QCOMPARE(engine.pendingUploads().last().id, engine.history().first()->id);
    }

    // Clearing removes the unpinned clips with their files at once, without the undo window of a
    // single delete, and the result holds after a restart.
    void clearHistoryKeepsPins()
    {
        Rig rig(Kind::publicEdition);
        fill(rig);
        SyncEngine& engine = *rig.engine;
        const HistoryItem image = engine.history()[1];
        const HistoryItem styled = engine.history()[0];
        engine.setPinned(image, true);
        engine.clearHistory();
        QCOMPARE(rig.texts(), QStringList{"<image>"});
        QVERIFY(QFile::exists(imagePath(rig, engine.history().first())));
        QVERIFY(!QFile::exists(richPath(rig, styled)));
        rig.restart();
        QCOMPARE(rig.texts(), QStringList{"<image>"});
    }

    // An image goes if it is unpinned and was last used, or made if not used since, before the
    // cut-off. Of the three images one is pinned and one is used later, which leaves one to clear.
    void clearImagesBefore()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        // The seeds give the images different pixels. Equal images would share a fingerprint and
        // replace one another.
        for (unsigned seed : {1u, 2u, 3u}) {
            rig.copyImage(Rig::png(8, 8, seed));
            rig.poll();
        }
        QVERIFY(rig.settle());
        const QList<HistoryItem> images = engine.history(); // newest first: 3, 2, 1
        engine.setPinned(images[2], true);
        rig.clock.advance(100);
        const QDateTime cutoff = QDateTime::fromMSecsSinceEpoch(rig.clock.nowMillis());
        // Used after the cut-off, though made before it.
        rig.clock.advance(1);
        QVERIFY(engine.copy(images[1], false));

        const int changes = rig.changes;
        QCOMPARE(engine.clearImages(cutoff), 1);
        // Using images[1] has put it on top, ahead of the older, pinned images[2].
        QCOMPARE(ids(engine.history()), (QStringList{images[1]->id, images[2]->id}));
        QVERIFY(!QFile::exists(imagePath(rig, images[0])));
        // The clearing is told as one change.
        QCOMPARE(rig.changes, changes + 1);
        // Nothing left to clear: no save, no change.
        QCOMPARE(engine.clearImages(cutoff), 0);
        QCOMPARE(rig.changes, changes + 1);
    }

    // The rows cover placing, replacing and trimming. Place follows a clip's time of use, or its
    // creation time if it has none, newest first. insertedPin is the pin time the new clip should
    // end with.
    void insertAndTrim_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QList<HistoryItem>>("history");
        QTest::addColumn<HistoryItem>("inserted");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<std::optional<qint64>>("insertedPin");

        // Lists clips newest first with times in thousands: list(3, {2}) gives c3 at 3000, c2 at
        // 2000 and pinned, c1 at 1000.
        const auto list = [](int count, QSet<int> pinned) {
            QList<HistoryItem> items;
            for (int i = count; i >= 1; --i)
                items.append(textItem(QStringLiteral("c%1").arg(i), i * 1000, pinned.contains(i)));
            return items;
        };

        QTest::newRow("plain insert goes first") << 500 << list(3, {}) << textItem("new", 9000)
                                                 << QStringList{"new", "c3", "c2", "c1"} << std::optional<qint64>();
        // Made as "c2" for its fingerprint, then given another id, so it matches the old clip by
        // content alone. The old pin time, 2000, passes to it.
        HistoryItem sameFingerprint = textItem("c2", 9000);
        sameFingerprint.edit().id = QStringLiteral("again");
        QTest::newRow("same fingerprint replaces and inherits the pin")
            << 500 << list(3, {2}) << sameFingerprint << QStringList{"again", "c3", "c1"}
            << std::optional<qint64>(2000);
        QTest::newRow("same id replaces") << 500 << list(3, {}) << textItem("c1", 9000)
                                          << QStringList{"c1", "c3", "c2"} << std::optional<qint64>();
        // Made at 3000 but used at 8000, so c3 stays ahead of a clip made at 5000.
        HistoryItem used = textItem("c3", 3000);
        used.edit().usedAt = 8000;
        QList<HistoryItem> usedFirst = list(3, {});
        usedFirst[0] = used;
        QTest::newRow("a clip used later stays ahead")
            << 500 << usedFirst << textItem("new", 5000) << QStringList{"c3", "new", "c2", "c1"}
            << std::optional<qint64>();
        // c3 has the same time, 3000; on a tie the clip inserted last goes in front.
        QTest::newRow("equal sort time goes first") << 500 << list(3, {}) << textItem("new", 3000)
                                                    << QStringList{"new", "c3", "c2", "c1"} << std::optional<qint64>();
        // Of the 21 clips c1 is pinned, so c2 to c21 fill the limit of 20. The new clip makes 21
        // unpinned and c2, the oldest of them, goes. The result has 21 clips: 20 unpinned and c1.
        QTest::newRow("full limit drops the oldest unpinned")
            << 20 << list(21, {1}) << textItem("new", 99000)
            << [] {
                   QStringList expected{"new"};
                   for (int i = 21; i >= 3; --i)
                       expected.append(QStringLiteral("c%1").arg(i));
                   expected.append("c1"); // pinned, whatever its age
                   return expected;
               }()
            << std::optional<qint64>();
    }

    void insertAndTrim()
    {
        QFETCH(int, limit);
        QFETCH(QList<HistoryItem>, history);
        QFETCH(HistoryItem, inserted);
        QFETCH(QStringList, expected);
        QFETCH(std::optional<qint64>, insertedPin);

        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        // 500 is what an unset limit reads as, so those rows run on the default.
        if (limit != 500)
            engine.setHistoryLimit(limit);
        // Inserted from the oldest on, so each clip lands on top of those before it.
        for (auto it = history.crbegin(); it != history.crend(); ++it)
            SyncEngineProbe::insert(engine, *it);
        // Checks the starting point. With the limit of 20 it also shows that the pinned clip is
        // not counted, as 21 clips fit.
        QCOMPARE(ids(engine.history()), ids(history));

        SyncEngineProbe::insert(engine, inserted);
        QCOMPARE(ids(engine.history()), expected);
        // In these rows the inserted clip ends up first or, behind a clip used later, second. A
        // new row has to keep to that or widen this check.
        QCOMPARE(engine.history().first()->id == inserted->id ? engine.history().first()->pinnedAt
                                                            : engine.history()[1]->pinnedAt,
                 insertedPin);
    }

    void trimWithPinsRemovesFilesAndUploads()
    {
        Rig rig(Kind::publicEdition);
        QVERIFY(rig.links->save(Rig::link(1)));
        SyncEngine& engine = rig.start();
        // 30 images, the 5 oldest but one pinned.
        for (unsigned i = 1; i <= 30; ++i) {
            rig.copyImage(Rig::png(4, 4, i));
            rig.poll();
        }
        QVERIFY(rig.settle());
        // This list was taken before the trim and keeps naming the clips that go, so their ids and
        // files can be checked later.
        const QList<HistoryItem> all = engine.history();
        for (int i = 24; i <= 28; ++i)
            engine.setPinned(all[i], true);
        // The limit is set after the pins. The other way round, the ten oldest images would be
        // gone before they could be pinned.
        engine.setHistoryLimit(20);

        // Of the 25 unpinned the 20 newest stay; the 5 oldest go with their files.
        QCOMPARE(engine.history().size(), 25);
        QStringList expected;
        for (int i = 0; i <= 28; ++i)
            if (i < 20 || i >= 24)
                expected.append(all[i]->id);
        QCOMPARE(ids(engine.history()), expected);
        // The five that go are the four oldest above the pinned block and the one below it. They
        // leave the upload queue too, which shrinks from 30 to 25.
        for (int i : {20, 21, 22, 23, 29}) {
            QVERIFY(!QFile::exists(imagePath(rig, all[i])));
            for (const HistoryStore::PendingUpload& upload : engine.pendingUploads())
                QVERIFY(upload.id != all[i]->id);
        }
        QCOMPARE(engine.pendingUploads().size(), 25);

        // Unpinning one when the unpinned fill the limit drops the oldest unpinned at once.
        engine.setPinned(engine.history()[20], false);
        QCOMPARE(engine.history().size(), 24);
        QVERIFY(!ids(engine.history()).contains(all[24]->id));
        QVERIFY(!QFile::exists(imagePath(rig, all[24])));
    }

    // Reading replaces an unset, zero or negative value with 500. Other values are taken as
    // stored: 7 reads as 7, although setHistoryLimit() would not store less than 20.
    void historyLimit_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("reads");
        QTest::newRow("unset") << QVariant() << 500;
        QTest::newRow("zero") << QVariant(0) << 500;
        QTest::newRow("negative") << QVariant(-3) << 500;
        QTest::newRow("small, stored as is") << QVariant(7) << 7;
        QTest::newRow("set") << QVariant(800) << 800;
        QTest::newRow("unlimited") << QVariant(qint64(std::numeric_limits<int>::max())) << std::numeric_limits<int>::max();
    }

    void historyLimit()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, reads);
        Rig rig(Kind::publicEdition);
        // Stored before the engine is made, so the value reaches it through the settings and not
        // through the setter.
        rig.defaults.set(SyncEngine::historyLimitKey, stored);
        QCOMPARE(rig.make().historyLimit(), reads);
    }

    // The setter raises anything under 20 to 20 before it stores it, so 5 and 0 both end as 20,
    // while 20 and 1000 pass unchanged.
    void settingTheLimit_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("stored");
        QTest::newRow("5 becomes 20") << 5 << 20;
        QTest::newRow("0 becomes 20") << 0 << 20;
        QTest::newRow("20 stays") << 20 << 20;
        QTest::newRow("1000 stays") << 1000 << 1000;
    }

    void settingTheLimit()
    {
        QFETCH(int, value);
        QFETCH(int, stored);
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        const int changes = rig.changes;
        engine.setHistoryLimit(value);
        // Checks the stored value and the one the engine reports, then that setting it was told
        // once.
        QCOMPARE(rig.defaults.integer(SyncEngine::historyLimitKey), stored);
        QCOMPARE(engine.historyLimit(), stored);
        QCOMPARE(rig.changes, changes + 1);
    }

    // Carries a history through an archive into a second engine. Ids, pins, images and rich text
    // have to arrive, and a second import of the same archive has to add nothing.
    void exportThenImportRestoresClipsAndImages()
    {
        Rig source(Kind::publicEdition);
        fill(source);
        // A pin on "plain" gives the import a pin time to carry over.
        source.engine->setPinned(source.engine->history()[2], true);
        const QList<HistoryItem> exported = source.engine->history();
        MemoryArchive archive;
        // The counts are clips first, then images: three clips, of which one is an image.
        QCOMPARE(source.engine->backUpHistory(archive), (SyncEngine::ExportCounts{3, 1}));
        QCOMPARE(archive.names("clips/").size(), 3);
        // The archive holds the image as the original PNG bytes, so a restore does not depend on
        // how the source engine stored it.
        QCOMPARE(archive.data("images/" + exported[1]->kind.file, test::anyEntrySize), std::optional<QByteArray>(Rig::png(40, 30)));

        Rig target(Kind::publicEdition);
        // The key has to be set before start. The content checks below, before and after the
        // restart, show that the target can read back what it restored.
        target.localKey = QByteArray(32, 'T');
        SyncEngine& engine = target.start();
        // Puts the target's own clip later than the exported ones, so it sorts above them and the
        // restored clips start at index 1.
        target.clock.advance(100);
        target.copyText(QStringLiteral("already here"));
        target.poll();
        QVERIFY(target.settle());

        QCOMPARE(engine.restoreHistory(archive), 3);
        QCOMPARE(target.texts(), (QStringList{"already here", "styled", "<image>", "plain"}));
        for (int i = 0; i < 3; ++i) {
            const HistoryItem& restored = engine.history()[i + 1];
            QCOMPARE(restored->id, exported[i]->id);
            QCOMPARE(restored->pinnedAt, exported[i]->pinnedAt);
        }
        QCOMPARE(engine.content(engine.history()[2])->data, Rig::png(40, 30));
        QCOMPARE(engine.richText(engine.history()[1])->html, std::optional<QByteArray>("<b>styled</b>"));
        // Restored clips are not sent.
        QVERIFY(engine.pendingUploads().isEmpty());

        // Again: everything is there already.
        QCOMPARE(engine.restoreHistory(archive), 0);
        target.restart();
        QCOMPARE(target.texts(), (QStringList{"already here", "styled", "<image>", "plain"}));
        QCOMPARE(target.engine->content(target.engine->history()[2])->data, Rig::png(40, 30));
    }

    // The id decides whether a clip is already there. If it is, the import must write none of its
    // files, since the archive's image has the same file name and would replace the one in use.
    void importLeavesAPresentClipsFilesAlone()
    {
        Rig rig(Kind::publicEdition);
        fill(rig);
        SyncEngine& engine = *rig.engine;
        const HistoryItem image = engine.history()[1];
        // The bytes as they lie on disk, so the check below shows that the file was not written
        // again with other content.
        const QByteArray sealedBefore = fileBytes(imagePath(rig, image));
        QVERIFY(!sealedBefore.isEmpty());

        // An archive whose clip has this clip's id but other image bytes.
        MemoryArchive archive;
        HistoryItem clash = image;
        clash.edit().fingerprint = QStringLiteral("other content");
        archive.add("clips/" + image->id, ClipCodec::encode(clash, 1));
        archive.add("images/" + image->kind.file, Rig::png(40, 30, 99));
        QCOMPARE(engine.restoreHistory(archive), 0);
        QCOMPARE(fileBytes(imagePath(rig, image)), sealedBefore);
        QCOMPARE(engine.content(image)->data, Rig::png(40, 30));
    }

    // An entry that cannot be used is passed over without ending the import. Of the four clips the
    // good text alone joins the history.
    void importSkipsWhatItCannotTake()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        MemoryArchive archive;
        HistoryItem text = textItem("good-text", 1000);
        archive.add("clips/good-text", ClipCodec::encode(text, 3));
        archive.add("clips/broken", QByteArray("not a record"));
        HistoryItem image = textItem("lost-image", 2000);
        // Names an image file that the archive does not hold, so the clip would have no content.
        image.edit().kind = HistoryItem::Kind::makeImage("lost-image.bin", 4, 4);
        archive.add("clips/lost-image", ClipCodec::encode(image, 2));
        HistoryItem escaping = textItem("escape", 3000);
        // The record itself is well formed; it is the path in the entry's name that rules it out.
        archive.add("clips/../../escape", ClipCodec::encode(escaping, 1));
        QCOMPARE(engine.restoreHistory(archive), 1);
        QCOMPARE(ids(engine.history()), QStringList{"good-text"});
    }

    // An error from the archive has to reach the caller as it is, and a failed restore must leave
    // the history as it was.
    void backupAndRestoreFailuresPassOn()
    {
        Rig rig(Kind::publicEdition);
        fill(rig);
        SyncEngine& engine = *rig.engine;
        MemoryArchive writer;
        // Two entries are accepted and the next one throws, which stops the backup part way. The
        // two already written remain in the writer.
        writer.failAfter(2);
        QVERIFY_THROWS_EXCEPTION(MemoryArchive::Failure, engine.backUpHistory(writer));
        QCOMPARE(writer.entries().size(), 2);

        MemoryArchive reader;
        QCOMPARE(engine.backUpHistory(reader), (SyncEngine::ExportCounts{3, 1}));
        // Switched on after the backup, so the archive is complete and the failure comes from
        // reading it.
        reader.failReads(true);
        const QList<HistoryItem> before = engine.history();
        QVERIFY_THROWS_EXCEPTION(MemoryArchive::Failure, engine.restoreHistory(reader));
        QCOMPARE(engine.history(), before);
    }

    // Both rows change the engine between read() and finishRestore(): one by a copy of the same
    // image, the other by a new link.
    void restoreMeetsAHistoryThatChanged_data()
    {
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("the image copied here") << "copied";
        QTest::newRow("another link") << "relinked";
    }

    // The clips are read apart from the history, which may change before
    // they join it: a clip it took meanwhile goes with its files, and clips
    // read into a store that closed meanwhile never join the new one.
    void restoreMeetsAHistoryThatChanged()
    {
        QFETCH(QString, meanwhile);
        Rig source(Kind::publicEdition);
        fill(source);
        MemoryArchive archive;
        (void)source.engine->backUpHistory(archive);

        Rig rig(Kind::personal);
        QVERIFY(rig.links->save(Rig::link(1)));
        SyncEngine& engine = rig.start();
        // A restore has three steps: begin ties it to the store now open, read takes in the
        // archive, and finish joins the clips to the history.
        SyncEngine::HistoryRestore restore = engine.beginRestore();
        restore.read(archive);
        const QString images = rig.directory + QStringLiteral("/images");
        // read() has already written the image file, although its clip is not in the history yet.
        // That is why finishing has to clean up after clips it leaves out.
        QCOMPARE(QDir(images).entryList(QDir::Files).size(), 1);
        if (meanwhile == u"copied") {
            rig.copyImage(Rig::png(40, 30));
            rig.poll();
            QVERIFY(rig.settle());
            // The image copied meanwhile has the same content, so the restored one is left out and
            // "plain" and "styled" are the two that join.
            QCOMPARE(engine.finishRestore(std::move(restore)), 2);
            // Sorted because this test is about which clips are there, not about their order.
            QStringList texts = rig.texts();
            texts.sort();
            QCOMPARE(texts, (QStringList{"<image>", "plain", "styled"}));
            const HistoryItem image = *std::find_if(engine.history().cbegin(), engine.history().cend(),
                                                    [](const HistoryItem& item) { return item.isImage(); });
            // One file remains, and it belongs to the clip that was kept; the file read() wrote
            // for the other has gone.
            QCOMPARE(QDir(images).entryList(QDir::Files), QStringList{image->kind.file});
            QCOMPARE(engine.content(image)->data, Rig::png(40, 30));
        } else {
            // The new link closes the store the clips were read into, so finishing throws and the
            // new history stays empty.
            QVERIFY(engine.setLink(Rig::link(2)));
            QVERIFY(rig.settle());
            QVERIFY_THROWS_EXCEPTION(SyncEngine::HistoryClosed, engine.finishRestore(std::move(restore)));
            QVERIFY(engine.history().isEmpty());
        }
    }

    // A personal engine without a link has no store, unlike the public one, which records without
    // a link in the tests above. Backup and restore then do nothing and count zero; they do not
    // fail.
    void withoutAStoreBackupsAreEmpty()
    {
        Rig rig(Kind::personal);
        SyncEngine& engine = rig.start();
        MemoryArchive archive;
        QCOMPARE(engine.backUpHistory(archive), (SyncEngine::ExportCounts{0, 0}));
        QVERIFY(archive.entries().isEmpty());
        QCOMPARE(engine.restoreHistory(archive), 0);
    }

    // The pinned and image counts the engine keeps equal a count over the
    // history after every step of a random run of history operations.
    void runningCountsMatchARecount()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        // Low enough for the inserts to bring the history to its limit, so trimming takes part in
        // the run.
        engine.setHistoryLimit(60);
        // A fixed seed, so a failing run can be repeated step for step.
        QRandomGenerator random(59);
        qint64 time = 10'000;
        int made = 0;
        // The id and the time rise with each call, so a made clip matches no earlier one unless a
        // step gives it another's fingerprint.
        const auto makeClip = [&](bool image, bool pinned) {
            HistoryItem item = textItem(QStringLiteral("r%1").arg(made++), ++time, pinned);
            if (image)
                item.edit().kind = HistoryItem::Kind::makeImage(item->id + QStringLiteral(".bin"), 4, 2);
            return item;
        };
        // Returns nothing for an empty history, because a random index needs at least one clip to
        // choose from.
        const auto any = [&]() -> std::optional<HistoryItem> {
            if (engine.history().isEmpty())
                return std::nullopt;
            return engine.history()[random.bounded(int(engine.history().size()))];
        };
        for (int step = 0; step < 600; ++step) {
            // One draw out of 100 picks the operation, and the bounds set the weights: 0 to 34
            // inserts one clip, 35 to 41 copies a clip again, 48 to 65 turns a pin, and 98 and 99
            // restart.
            const int kind = random.bounded(100);
            rig.clock.advance(1);
            if (kind < 35) {
                SyncEngineProbe::insert(engine, makeClip(random.bounded(4) == 0, random.bounded(6) == 0));
            } else if (kind < 42) {
                // Copied again: same content as an older clip, pinned or not.
                if (const auto old = any()) {
                    // Made unpinned on purpose: if the old clip was pinned, the new one takes over
                    // the pin, and the pinned count has to stay right through the exchange.
                    HistoryItem again = makeClip(old->isImage(), false);
                    again.edit().fingerprint = (*old)->fingerprint;
                    SyncEngineProbe::insert(engine, again);
                }
            } else if (kind < 48) {
                QList<HistoryItem> batch;
                // The upper bound is exclusive, so a batch has one to four clips.
                for (int k = random.bounded(1, 5); k > 0; --k)
                    batch.append(makeClip(random.bounded(3) == 0, random.bounded(5) == 0));
                SyncEngineProbe::insertAll(engine, batch);
            } else if (kind < 66) {
                if (const auto item = any())
                    engine.setPinned(*item, !item->isPinned());
            } else if (kind < 78) {
                if (const auto item = any())
                    engine.deleteItem(*item);
            } else if (kind < 82) {
                [[maybe_unused]] const auto restored = engine.undoDelete();
            } else if (kind < 88) {
                if (const auto item = any())
                    engine.copy(*item, false);
            } else if (kind < 93) {
                engine.setHistoryLimit(random.bounded(20, 90));
            } else if (kind < 97) {
                engine.clearImages(QDateTime::fromMSecsSinceEpoch(time - random.bounded(40)));
            } else if (kind < 98) {
                engine.clearHistory();
            } else {
                rig.restart();
            }
            // Taken from the rig again at each step, because a restart may have put another engine
            // there.
            SyncEngine& now = *rig.engine;
            qsizetype pinned = 0, images = 0;
            for (const HistoryItem& item : now.history()) {
                pinned += item.isPinned() ? 1 : 0;
                images += item.isImage() ? 1 : 0;
            }
            QCOMPARE(now.pinnedCount(), pinned);
            QCOMPARE(now.imageCount(), images);
            // Checked by itself first, since the next line dereferences the index. The index has
            // to equal one built afresh from the history.
            QVERIFY(SyncEngineProbe::index(now));
            QVERIFY(*SyncEngineProbe::index(now) == ClipIndex::of(now.history()));
            // Trimming goes by the count: never more unpinned clips than the limit.
            QVERIFY(now.history().size() - pinned <= now.historyLimit());
            // After a restart the reference and the lambdas above still belong to the former
            // engine, so the run goes on in a function that takes the engine from the rig anew.
            if (&now != &engine)
                return runningCountsAfterRestart(rig, random);
        }
    }

    // A copy placed through the index gives the very history a pass over
    // every clip gives: same clips replaced, pins kept, places and trims;
    // and a list handed out earlier never changes.
    void indexedInsertAgreesWithAPass()
    {
        // Two engines get the same operations: a inserts through its index, b by a pass over the
        // history. A difference between them points at the index.
        Rig indexed(Kind::publicEdition);
        Rig passed(Kind::publicEdition);
        SyncEngine& a = indexed.start();
        SyncEngine& b = passed.start();
        QRandomGenerator random(1959);
        int made = 0;
        qint64 time = 50'000;
        // Pairs a list the engine gave out with a separate copy of its clips' fields, so a later
        // change to a shared clip would show as a difference.
        QList<std::pair<QList<HistoryItem>, QList<HistoryItem::Fields>>> handedOut;
        int stepped = 0;
        for (int step = 0; step < 800; ++step) {
            // Both engines get the same new limit, 20 to 69, at step 0 and each hundredth step
            // after it, so trims come at different sizes.
            if (step % 100 == 0) {
                const int limit = random.bounded(20, 70);
                a.setHistoryLimit(limit);
                b.setHistoryLimit(limit);
            }
            const int kind = random.bounded(100);
            HistoryItem item = textItem(QStringLiteral("n%1").arg(made++), ++time, random.bounded(8) == 0);
            const QList<HistoryItem>& history = a.history();
            if (!history.isEmpty() && kind < 30) {
                const HistoryItem& old = history[random.bounded(int(history.size()))];
                // May be the same clip as old. If not, the new item matches one clip by id and
                // another by content, and both have to give way to it.
                const HistoryItem& other = history[random.bounded(int(history.size()))];
                // Copied again: its content, its id, or the id of one and the content of another.
                if (kind < 15)
                    item.edit().fingerprint = old->fingerprint;
                if (kind >= 15)
                    item.edit().id = old->id;
                if (kind >= 25)
                    item.edit().fingerprint = other->fingerprint;
            } else if (kind < 40) {
                // Arrived late: placed among older clips.
                item.edit().created = time - random.bounded(1, 200);
            } else if (!history.isEmpty() && kind < 50) {
                // Copied, not referenced: setPinned() changes the list it comes from, and the item
                // is needed again for the second engine.
                const HistoryItem old = history[random.bounded(int(history.size()))];
                a.setPinned(old, !old.isPinned());
                b.setPinned(old, !old.isPinned());
                // Pin changes are not compared here; the next insert compares the whole histories
                // and would show a difference.
                continue;
            }
            // A copy of the list before the insert. The engine is asked for the steps that lead
            // from exactly this list to the new one.
            const QList<HistoryItem> earlier = a.history();
            SyncEngineProbe::insert(a, item);
            SyncEngineProbe::insertWithoutIndex(b, item);
            QCOMPARE(a.history(), b.history());
            // The steps it tells make the new list from the one before.
            if (const auto* steps = a.historyStepsAfter(earlier)) {
                QList<HistoryItem> replayed = earlier;
                // The replayed list must hold the very same shared clips, not just equal ones,
                // which the check below asks of each place.
                HistoryVersions::apply(replayed, *steps);
                QCOMPARE(replayed.size(), a.history().size());
                for (qsizetype k = 0; k < replayed.size(); ++k)
                    QVERIFY(replayed[k].sharesFieldsWith(a.history()[k]));
                ++stepped;
            }
            QCOMPARE(a.pinnedCount(), b.pinnedCount());
            if (step % 7 == 0) {
                QList<HistoryItem::Fields> fields;
                for (const HistoryItem& clip : a.history())
                    fields.append(clip.fields());
                handedOut.append({a.history(), fields});
            }
            // Keeps four lists at most and drops one at random, so that both early and recent ones
            // can last to the final check.
            if (handedOut.size() > 4)
                handedOut.removeAt(random.bounded(int(handedOut.size())));
        }
        // About a tenth of the 800 rounds turn pins and insert nothing. Asking for more than 500
        // replays keeps the test from passing because steps were hardly ever told.
        QVERIFY2(stepped > 500, qPrintable(QString::number(stepped)));
        for (const auto& [list, fields] : std::as_const(handedOut)) {
            QCOMPARE(list.size(), fields.size());
            for (qsizetype k = 0; k < list.size(); ++k)
                QVERIFY(list[k].fields() == fields[k]);
        }
    }

    // Clearing the history lets go of the older versions kept for small
    // changes: the cleared clips stay in no list of the engine's.
    void clearingKeepsNoOlderHistory()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        for (int n = 0; n < 5; ++n)
            SyncEngineProbe::insert(engine, textItem(QStringLiteral("kept%1").arg(n), 1000 + n));
        // Shows that older versions are there before the clearing; without this the last check
        // could pass for want of anything to let go.
        QVERIFY(SyncEngineProbe::keepsOlderHistories(engine));
        engine.clearHistory();
        QVERIFY(engine.history().isEmpty());
        QVERIFY(!SyncEngineProbe::keepsOlderHistories(engine));
    }

private:
    // Goes on after a restart with 50 pin changes. The counts now start from a history loaded from
    // the store, so they have to be right on loading as well as after each change.
    static void runningCountsAfterRestart(Rig& rig, QRandomGenerator& random)
    {
        SyncEngine& engine = *rig.engine;
        for (int step = 0; step < 50; ++step) {
            if (!engine.history().isEmpty()) {
                // Held by value because setPinned() changes the history it was taken from.
                // Unpinning may also trim, so the size is asked for again in each round.
                const HistoryItem item = engine.history()[random.bounded(int(engine.history().size()))];
                engine.setPinned(item, !item.isPinned());
            }
            qsizetype pinned = 0, images = 0;
            for (const HistoryItem& item : engine.history()) {
                pinned += item.isPinned() ? 1 : 0;
                images += item.isImage() ? 1 : 0;
            }
            QCOMPARE(engine.pinnedCount(), pinned);
            QCOMPARE(engine.imageCount(), images);
        }
    }
};

// Runs without a GUI application but with an event loop, which the waits and the test server need.
// The moc output is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSyncEngineHistory)
#include "TestSyncEngineHistory.moc"
