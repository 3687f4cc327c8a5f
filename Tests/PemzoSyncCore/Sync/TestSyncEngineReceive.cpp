// Clips from the phone: live receive, catch-up, backfill and ingest.

#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoSyncCore/Clips/ClipContent.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "Support/DamagedDatabase.h"
#include "Support/PhoneLink.h"
#include "Support/RunTask.h"

#include <QNetworkAccessManager>
#include <QtTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

std::optional<QString> pasteboardText(MemoryPasteboard& pasteboard)
{
    return pasteboard.string();
}

// Looks at the first item alone, and answers false for an empty pasteboard rather than calling
// first() on an empty list.
bool pasteboardHas(const MemoryPasteboard& pasteboard, const QString& type)
{
    return !pasteboard.items().isEmpty() && pasteboard.items().first().types().contains(type);
}

} // namespace

// The tests build their own link or rigs, so they share no engine, server or history;
// ProblemLog::shared() is the exception. The engine runs on the rig's clock, which the tests
// advance by hand, while network answers come through the real event loop and need the QTRY
// macros. lastSeq() is the usual sign that a clip has been dealt with, because it moves on for
// skipped clips as well as stored ones.
class TestSyncEngineReceive : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textAndImageReachHistoryAndPasteboard()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        int applied = 0;
        link.rig.engine->onApplied = [&](const HistoryItem&) { ++applied; };
        link.phone->sendText(QStringLiteral("from the phone"));
        QTRY_COMPARE(link.rig.texts(), QStringList{"from the phone"});
        QTRY_COMPARE(pasteboardText(link.rig.pasteboard), QStringLiteral("from the phone"));
        QCOMPARE(applied, 1);
        QCOMPARE(link.rig.engine->lastReceived()->device, QStringLiteral("Phone"));
        QCOMPARE(link.lastSeq(), 1);

        link.phone->sendImage(SyncEngineRig::png(12, 9), QStringLiteral("image/png"), 12, 9);
        // The history lists the newest clip first, so the image stands ahead of the text received
        // before it.
        QTRY_COMPARE(link.rig.texts(), (QStringList{"<image>", "from the phone"}));
        const HistoryItem image = link.rig.engine->history().first();
        QCOMPARE(image->kind.width, 12);
        QCOMPARE(image->kind.height, 9);
        QVERIFY(link.rig.engine->content(image).has_value());
        QTRY_VERIFY(pasteboardHas(link.rig.pasteboard, PasteboardType::png));
        QCOMPARE(link.lastSeq(), 2);
        // Nothing of it goes back up.
        QVERIFY(link.rig.engine->pendingUploads().isEmpty());
    }

    // The two rows sit on either side of the limit: at 599 s a code is still announced, at exactly
    // 600 s it no longer is.
    void codeClips_data()
    {
        QTest::addColumn<int>("age");
        QTest::addColumn<bool>("announced");
        QTest::newRow("599 s old") << 599 << true;
        QTest::newRow("600 s old") << 600 << false;
    }

    // A code reaches the history at either age. Its age decides whether onCode and onApplied run
    // and whether it is put on the pasteboard.
    void codeClips()
    {
        QFETCH(int, age);
        QFETCH(bool, announced);
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        const qint64 before = link.rig.pasteboard.changeCount();
        std::optional<std::pair<QString, std::optional<QString>>> code;
        int applied = 0;
        link.rig.engine->onCode = [&](const QString& text, const std::optional<QString>& app) { code = {text, app}; };
        link.rig.engine->onApplied = [&](const HistoryItem&) { ++applied; };
        // The creation time is counted back from the rig's clock, not the system's, so the age the
        // engine sees is exact.
        runTask(link.phone->postCode(QStringLiteral("123456"), QStringLiteral("Bank"),
                                     link.rig.clock.nowMillis() - qint64(age) * 1000));
        QTRY_COMPARE(link.rig.texts(), QStringList{"123456"});
        // The old code is tested by what does not happen, so the engine must have come to rest
        // first; otherwise a late announcement would slip past the checks.
        QVERIFY(link.waitIdle());
        if (announced) {
            QVERIFY(code.has_value());
            QCOMPARE(code->first, QStringLiteral("123456"));
            QCOMPARE(code->second, QStringLiteral("Bank"));
            QCOMPARE(applied, 1);
            QCOMPARE(pasteboardText(link.rig.pasteboard), QStringLiteral("123456"));
            // A code on the pasteboard also carries the concealed type beside its text.
            QVERIFY(pasteboardHas(link.rig.pasteboard, PasteboardType::concealed));
        } else {
            QVERIFY(!code.has_value());
            QCOMPARE(applied, 0);
            QCOMPARE(link.rig.pasteboard.changeCount(), before);
        }
    }

    // A link with no earlier position takes the newest 100 clips instead of the whole backlog, yet
    // its position ends at the server's latest number, 150.
    void backfillOfAFreshLink()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        for (int i = 1; i <= 150; ++i)
            link.phone->sendText(QStringLiteral("clip %1").arg(i));
        // Taken before the engine connects, so that a write at any moment of the backfill would
        // show.
        const qint64 count = link.rig.pasteboard.changeCount();
        QVERIFY(link.startConnected());
        QTRY_COMPARE(link.rig.engine->history().size(), 100);
        QCOMPARE(link.rig.texts().first(), QStringLiteral("clip 150"));
        QCOMPARE(link.rig.texts().last(), QStringLiteral("clip 51"));
        QCOMPARE(link.lastSeq(), 150);
        QVERIFY(link.rig.defaults.boolValue(SyncEngine::historyBackfilledKey));
        QCOMPARE(link.rig.pasteboard.changeCount(), count); // never onto the pasteboard
        QStringList asked;
        for (const auto& request : link.server.requests("GET", QStringLiteral("/v1/clips")))
            asked.append(request.query.toString());
        // The first request takes a single clip; the second starts after 50, which is the latest
        // number 150 less the 100 clips that are kept. One page of 200 covers the rest.
        QCOMPARE(asked.mid(0, 2), (QStringList{"since=0&limit=1", "since=50&limit=200"}));
    }

    // A clip whose number does not follow the last one is not taken alone: the engine asks the
    // server for everything after its own position, so the clips in between are not lost.
    void gapFillsByCatchUp()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        for (int i = 1; i <= 5; ++i)
            link.phone->sendText(QStringLiteral("clip %1").arg(i));
        link.linkedBefore(2);
        // The socket never opens: only what the test hands in arrives.
        link.server.addFault("GET", QStringLiteral("/v1/ws"), {0, {}, {}, 0, true});
        QVERIFY(link.rig.links->save(link.link));
        link.rig.start();
        const QList<RemoteClip> clips = link.serverClips();
        SocketMessage message;
        message.type = QStringLiteral("clip");
        message.clip = clips[3]; // seq 4 after 2: a gap
        // With the position at 2, number 3 was due and 4 arrives. The catch-up then brings 3, 4
        // and 5, although the message held just number 4.
        SyncEngineProbe::socketText(*link.rig.engine, QString::fromUtf8(message.toJson()));
        QTRY_COMPARE(link.lastSeq(), 5);
        QVERIFY(link.waitIdle());
        // Clips 1 and 2 lie before the position the link was given, so they are not fetched.
        QCOMPARE(link.rig.texts(), (QStringList{"clip 5", "clip 4", "clip 3"}));
        QCOMPARE(pasteboardText(link.rig.pasteboard), QStringLiteral("clip 5"));
        // The next one in order is taken alone.
        link.phone->sendText(QStringLiteral("clip 6"));
        message.clip = link.serverClips().last();
        const int asked = int(link.server.requests("GET", QStringLiteral("/v1/clips")).size());
        SyncEngineProbe::socketText(*link.rig.engine, QString::fromUtf8(message.toJson()));
        QTRY_COMPARE(link.lastSeq(), 6);
        // Number 6 follows 5 directly, so the message itself is enough and the count of list
        // requests stays the same.
        QCOMPARE(int(link.server.requests("GET", QStringLiteral("/v1/clips")).size()), asked);
    }

    // Rows lost to a damaged history come back from the server; the clips
    // that still read are not doubled, and nothing reaches the pasteboard.
    void rebuiltHistoryFetchesItsLostClipsAgain()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        // With the limit of 100 seen in the backfill test, 50 of the 150 clips would be trimmed,
        // and a trimmed row could not be told from one lost to the damage.
        link.rig.defaults.set(SyncEngine::historyLimitKey, 1000);
        QVERIFY(link.startConnected());
        QStringList sent;
        for (int i = 1; i <= 150; ++i) {
            // Prepended, so that the list has the newest clip first, as texts() returns it.
            sent.prepend(QStringLiteral("clip %1").arg(i));
            link.phone->sendText(sent.first());
        }
        QTRY_COMPARE_WITH_TIMEOUT(link.lastSeq(), 150, 20000);
        QVERIFY(link.waitIdle());
        QCOMPARE(link.rig.texts(), sent);
        link.rig.engine->stop();
        // The engine has to be gone before the file is damaged, so that the next start reads the
        // rows from disk and not from memory.
        link.rig.engine.reset();
        QVERIFY(DamagedDatabase::smashLeafPage(link.rig.directory + QStringLiteral("/history.sqlite")));

        // The catch-up of the socket's opening brings them.
        link.server.clearRequests();
        const qint64 count = link.rig.pasteboard.changeCount();
        link.rig.start();
        // Checked straight after the start, before the event loop runs again and the server's
        // answers can fill the gaps.
        QVERIFY(link.rig.engine->history().size() < 150);
        QVERIFY(link.rig.defaults.boolValue(SyncEngine::historyRefillKey));
        QTRY_COMPARE_WITH_TIMEOUT(link.rig.engine->history().size(), 150, 20000);
        QVERIFY(link.waitIdle());
        QStringList texts = link.rig.texts();
        QStringList expected = sent;
        // Both lists are sorted because this test asks for the same set of clips, with none
        // missing and none doubled, and not for their order.
        texts.sort();
        expected.sort();
        QCOMPARE(texts, expected);
        QCOMPARE(link.lastSeq(), 150);
        QCOMPARE(link.rig.pasteboard.changeCount(), count);
        // The refill mark is removed once the clips are back; left in place, it would ask for the
        // same refill again.
        QVERIFY(!link.rig.defaults.contains(SyncEngine::historyRefillKey));
        // The refill starts from 0 although the position is 150: a request from the position would
        // bring none of the lost rows. All 150 fit into one page of 200.
        QCOMPARE(link.server.requests("GET", QStringLiteral("/v1/clips")).first().query.toString(),
                 QStringLiteral("since=0&limit=200"));
    }

    // The window is open at its end: the same text 9.9 s later is dropped, at exactly 10 s it is
    // stored again.
    void repeatWithinTenSeconds_data()
    {
        QTest::addColumn<double>("after");
        QTest::addColumn<bool>("stored");
        QTest::newRow("9.9 s") << 9.9 << false;
        QTest::newRow("10 s") << 10.0 << true;
    }

    void repeatWithinTenSeconds()
    {
        QFETCH(double, after);
        QFETCH(bool, stored);
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.phone->sendText(QStringLiteral("same"));
        QTRY_COMPARE(link.lastSeq(), 1);
        // Gone from the history, so only the repeat window can stop it.
        link.rig.engine->deleteItem(link.rig.engine->history().first());
        link.rig.clock.advance(7); // the undo window
        // The rest of the wait after the 7 s above: 2.9 s more makes 9.9 s, 3 s more makes 10 s.
        link.rig.clock.advance(after - 7);
        link.phone->sendText(QStringLiteral("same"));
        // The position moves to 2 for a dropped repeat as well, so this wait works for both rows
        // and the history has to be checked separately.
        QTRY_COMPARE(link.lastSeq(), 2);
        QVERIFY(link.waitIdle());
        QCOMPARE(link.rig.engine->history().size(), stored ? 1 : 0);
    }

    // A restart resumes after the last number kept. Were the number stored before the row, a crash
    // between the two would lose the clip, since the next catch-up would start behind it.
    void handledClipIsOnDiskBeforeItsNumberIsKept()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        // A slow disk: every row takes a while to write.
        link.rig.engine->imageStore()->setSealHookForTesting([](const QString&) { QThread::msleep(150); });
        link.phone->sendText(QStringLiteral("kept across a crash"));
        // The wait ends as soon as the number is seen. With 150 ms spent on a write, a row still
        // on its way to disk at that point would be missing below.
        QVERIFY(QTest::qWaitFor([&] { return link.lastSeq() >= 1; }, 10000));

        // Read the folder as the next start would, before anything else runs.
        HistoryStore reader(link.rig.directory, ClipCrypto(*link.rig.localKey));
        QStringList texts;
        for (const HistoryItem& item : reader.load())
            texts.append(item.text().value_or(QString()));
        QVERIFY2(texts.contains(QStringLiteral("kept across a crash")), qPrintable(texts.join(", ")));
    }

    // Clips of this machine are passed over but still counted, so they neither appear twice nor
    // leave a gap in the numbers.
    void ownClipsAreSkipped()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.rig.copyText(QStringLiteral("mine"));
        link.rig.poll();
        QTRY_COMPARE(link.lastSeq(), 1); // its echo over the socket is passed over
        // This sender has the right token and key and its clip is not one the engine sent, so the
        // device name alone marks it as the machine's own.
        TestPhone alias(link.server.url(), PhoneLink::token, link.link.key, QStringLiteral("Mac"));
        alias.sendText(QStringLiteral("named like this machine"));
        QTRY_COMPARE(link.lastSeq(), 2);
        QVERIFY(link.waitIdle());
        QCOMPARE(link.rig.texts(), QStringList{"mine"});
    }

    // One or two unreadable clips may be strays and leave the status at connected; the third in a
    // row turns it into the key problem.
    void threeClipsThatDontOpenShowTheKeyProblem()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        // The token is the right one, so the server accepts these clips, but they are sealed with
        // another key and the engine cannot open them.
        TestPhone stranger(link.server.url(), PhoneLink::token, QByteArray(32, '\x07'));
        stranger.sendText(QStringLiteral("a"));
        stranger.sendText(QStringLiteral("b"));
        // Clips that do not open still move the position on, so they are not fetched again and
        // again.
        QTRY_COMPARE(link.lastSeq(), 2);
        QCOMPARE(link.rig.engine->status(), SyncEngine::Status::connected());
        stranger.sendText(QStringLiteral("c"));
        QTRY_COMPARE(link.rig.engine->status(), SyncEngine::Status::offline(SyncEngine::cantDecryptText));
        QVERIFY(link.rig.engine->history().isEmpty());
    }

    // A clip older than the last local copy goes into the history but leaves the pasteboard alone,
    // so that what the user has just copied is not replaced.
    void newerLocalCopyWins()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        // One millisecond ahead of the rig's clock is enough to make the clip sent below the older
        // of the two.
        SyncEngineProbe::setLastLocalCopyAt(*link.rig.engine, link.rig.clock.nowMillis() + 1);
        const qint64 count = link.rig.pasteboard.changeCount();
        link.phone->sendText(QStringLiteral("later"));
        QTRY_COMPARE(link.rig.texts(), QStringList{"later"});
        QVERIFY(link.waitIdle());
        QCOMPARE(link.rig.pasteboard.changeCount(), count);
    }

    // While incoming clips are held they are still stored and reported through onApplied; just the
    // pasteboard write waits. On release the latest one is written and those before it are left
    // out.
    void heldWhileTheAppTypes()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        int applied = 0;
        link.rig.engine->onApplied = [&](const HistoryItem&) { ++applied; };
        link.rig.engine->holdIncoming();
        const qint64 count = link.rig.pasteboard.changeCount();
        link.phone->sendText(QStringLiteral("first"));
        // Waiting here makes sure the first clip was handled under the hold before the second
        // replaces it.
        QTRY_COMPARE(applied, 1);
        link.phone->sendText(QStringLiteral("second"));
        QTRY_COMPARE(applied, 2);
        QCOMPARE(link.rig.pasteboard.changeCount(), count);
        link.rig.engine->releaseIncoming();
        QCOMPARE(pasteboardText(link.rig.pasteboard), QStringLiteral("second"));
        link.rig.engine->releaseIncoming(); // already 0: stays so
        // One write in all: "first" was not written before "second", and the extra release wrote
        // nothing.
        QCOMPARE(link.rig.pasteboard.changeCount(), count + 1);
    }

    // insertAll has to give the same history as insert called for the items one after another. The
    // single inserts serve as the reference, so no expected order is written down here.
    void batchInsertMatchesOneByOne()
    {
        const auto item = [](const QString& id, const QString& text, qint64 created) {
            HistoryItem made;
            made.edit().id = id;
            made.edit().kind = HistoryItem::Kind::makeText(text);
            made.edit().device = QStringLiteral("Phone");
            made.edit().created = created;
            // The fingerprint comes from the content alone, so items with the same text match
            // whatever their id or time.
            made.edit().fingerprint = ClipContent::makeText(text).fingerprint();
            return made;
        };
        QList<HistoryItem> base{item("a", "alpha", 300), item("b", "beta", 200), item("c", "gamma", 100)};
        base[1].edit().pinnedAt = 50;
        const QList<HistoryItem> batch{
            item("x", "beta", 250),   // same content as a pinned clip: moves and stays pinned
            item("y", "delta", 300),  // same time as an existing clip
            item("z", "delta", 150),  // same content as the one before it in the batch
            item("w", "omega", 300),
            item("v", "old", 10),
        };
        SyncEngineRig one(SyncEngineRig::EditionKind::publicEdition);
        SyncEngineRig all(SyncEngineRig::EditionKind::publicEdition);
        for (SyncEngineRig* rig : {&one, &all}) {
            // Three old items and five new ones stay below 20, so trimming to the limit plays no
            // part in the comparison.
            rig->defaults.set(SyncEngine::historyLimitKey, 20);
            rig->start();
            // Both rigs get the old items in the same way, so a difference at the end can come
            // from the batch alone.
            for (const HistoryItem& old : base)
                SyncEngineProbe::insert(*rig->engine, old);
        }
        for (const HistoryItem& added : batch)
            SyncEngineProbe::insert(*one.engine, added);
        SyncEngineProbe::insertAll(*all.engine, batch);
        QCOMPARE(all.engine->history(), one.engine->history());
    }

    // A picture above the bound must not block the line: its number counts as handled, the clips
    // after it still arrive, and the user gets an entry in the problem log.
    void oversizedBlobIsStoppedAndSkipped()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        // The server answers the blob with more than the bound.
        SyncTestServer::Fault huge;
        huge.status = 200;
        // One byte above the bound, the smallest body that has to be refused.
        huge.body = QByteArray(SyncAPI::maxBlobBytes + 1, '\x01');
        link.server.addFault("GET", QStringLiteral("/v1/blobs/.*"), huge);
        // Skipped, and said.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^the image of clip .* is larger than .*; skipped$")));
        link.phone->sendImage(SyncEngineRig::png(4, 4), QStringLiteral("image/png"), 4, 4);
        // The position moves past the picture although nothing was stored. The longer timeout
        // leaves room for the large body to arrive.
        QTRY_COMPARE_WITH_TIMEOUT(link.lastSeq(), 1, 20000);
        link.phone->sendText(QStringLiteral("after"));
        QTRY_COMPARE(link.rig.texts(), QStringList{"after"});
        // The user is told which picture never arrived.
        const QList<ProblemLog::Entry> problems = ProblemLog::shared().recent();
        // The log is shared by the whole process and may hold entries of other tests, so the
        // message is searched for and not expected at a fixed place.
        const auto named = std::find_if(problems.cbegin(), problems.cend(), [](const ProblemLog::Entry& entry) {
            return entry.message.startsWith(QStringLiteral("A picture of 4\u00D74 from "))
                && entry.message.endsWith(QStringLiteral(" was larger than 64 MB and wasn't kept."));
        });
        QVERIFY(named != problems.cend());
        QCOMPARE(named->area, QStringLiteral("history"));

        // The client itself stops such a download with its own error.
        link.server.addFault("GET", QStringLiteral("/v1/blobs/.*"), huge);
        QNetworkAccessManager session;
        SyncAPI api(link.link, QStringLiteral("Mac"), &session);
        try {
            // Calls the client without the engine, which turns the error into a skip. The id may
            // be anything, since the fault answers every blob path.
            runTask(api.getBlob(QStringLiteral("any")));
            QFAIL("no error");
        } catch (const SyncAPI::AnswerTooLarge& error) {
            QCOMPARE(error.message, QStringLiteral("The server's answer was too large."));
        }
    }

    // A failed catch-up is tried again after 2 s, then after 4 s, and a success sets the delay
    // back to the start.
    void catchUpRetriesWithBackoff()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        link.linkedBefore(1); // one request per run
        QVERIFY(link.startConnected());
        const auto asked = [&] { return int(link.server.requests("GET", QStringLiteral("/v1/clips")).size()); };
        link.server.addFault("GET", QStringLiteral("/v1/clips"), {503}, 2);
        const int before = asked();
        link.rig.engine->syncNow();
        QTRY_COMPARE(asked(), before + 1);
        // The failure has to be fully handled before the clock moves, as the retry is timed from
        // there.
        QVERIFY(link.waitIdle());
        // With two failures set up: 1.9 s after the first nothing is asked, at 2.1 s the second
        // request goes out and fails, 3.9 s later still nothing, at 4.1 s the third succeeds.
        for (const double delay : {2.0, 4.0}) {
            link.rig.clock.advance(delay - 0.1);
            QTest::qWait(30);
            QCOMPARE(asked(), before + (delay == 2.0 ? 1 : 2));
            link.rig.clock.advance(0.2);
            QTRY_COMPARE(asked(), before + (delay == 2.0 ? 2 : 3));
            QVERIFY(link.waitIdle());
        }
        QTRY_VERIFY(link.rig.engine->lastSync().has_value());
        // A success puts the next delay back to 2 s.
        link.server.addFault("GET", QStringLiteral("/v1/clips"), {503});
        const int now = asked();
        link.rig.engine->syncNow();
        QTRY_VERIFY(asked() >= now + 1);
        QVERIFY(link.waitIdle());
        const int failed = asked();
        // 2.1 s is enough for a delay of 2 s but not for one of 4 s or more, so a delay that was
        // not reset would fail here.
        link.rig.clock.advance(2.1);
        QTRY_VERIFY(asked() > failed);
    }

    // Guards against endless paging: if the server answers with clips at or before the position
    // asked from, the run ends after that one page.
    void pageThatDoesNotMoveForwardEndsThePaging()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        link.linkedBefore(300);
        QVERIFY(link.startConnected());
        ClipsPage stale;
        // A full page normally means that more may follow, so its length alone would call for
        // another request.
        for (int seq = 1; seq <= SyncEngine::catchUpPageSize; ++seq) {
            RemoteClip clip;
            clip.seq = seq;
            clip.id = QStringLiteral("old-%1").arg(seq);
            clip.iv = QStringLiteral("AAAAAAAAAAAAAAAA");
            clip.ct = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAA");
            clip.device = QStringLiteral("Phone");
            stale.clips.append(clip);
        }
        stale.latest = 300;
        SyncTestServer::Fault fault;
        fault.status = 200;
        fault.body = stale.toJson();
        fault.headers = {{"Content-Type", "application/json"}};
        // Good for 50 requests, so a loop would keep getting the same page and show up in the
        // request count.
        link.server.addFault("GET", QStringLiteral("/v1/clips"), fault, 50);
        const int before = int(link.server.requests("GET", QStringLiteral("/v1/clips")).size());
        link.rig.engine->syncNow();
        // catchingUp() is also false before the run begins, so the request count must have risen
        // too.
        QTRY_VERIFY(link.rig.engine->catchingUp() == false
                    && int(link.server.requests("GET", QStringLiteral("/v1/clips")).size()) > before);
        QTest::qWait(100);
        QCOMPARE(int(link.server.requests("GET", QStringLiteral("/v1/clips")).size()), before + 1);
        // The position is not pulled back to the lower numbers on the page.
        QCOMPARE(link.lastSeq(), 300);
        QVERIFY(link.rig.engine->history().isEmpty());
    }

    void deleteFromThePhone()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.phone->sendText(QStringLiteral("short-lived"));
        QTRY_COMPARE(link.rig.texts(), QStringList{"short-lived"});
        // The message goes straight to the engine's socket handler, and the history is checked
        // without waiting, so the removal has to be done when the call returns.
        SyncEngineProbe::socketText(*link.rig.engine,
                                    QStringLiteral("{\"type\":\"delete\",\"id\":\"%1\"}").arg(link.phone->lastId()));
        QVERIFY(link.rig.engine->history().isEmpty());
    }
};

QTEST_MAIN(TestSyncEngineReceive)
#include "TestSyncEngineReceive.moc"
