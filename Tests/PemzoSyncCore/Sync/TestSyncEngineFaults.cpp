// A hostile network and a hostile server: nothing lost, nothing doubled, and
// the main thread keeps answering.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "Support/MainThreadProbe.h"
#include "Support/PhoneLink.h"
#include "Support/RunTask.h"
#include "Support/ServerThread.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <limits>

#include <sys/resource.h>
#include <unistd.h>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Fault = SyncTestServer::Fault;

// Both probes are held to this: the main thread may answer at most this late while 10,000 clips
// pour in, or while answers of 1.5 and 4 GiB are streamed at the engine.
constexpr qint64 lateBoundMs = 100;
// 48 MiB of growth at peak. The streamed answers are many times larger, so an engine that gathered
// one whole before judging its size would break this bound.
constexpr qint64 memoryBound = 48 * 1024 * 1024;

// A clip as the server hands it out, sealed with the link key.
RemoteClip sealedClip(const QByteArray& key, qint64 seq, const QString& id, const QString& text, qint64 created)
{
    // The id goes into the seal as well as into the clip below, so both must come from the same
    // argument. The payload carries its own copy of the device name and creation time.
    const ClipPayload payload = ClipPayload::textClip(text, QStringLiteral("Phone"), created);
    const ClipCrypto::Wire wire = ClipCrypto(key).seal(payload.toJson(), id);
    return RemoteClip{seq, id, wire.iv, wire.ct, false, QStringLiteral("Phone"), created, std::nullopt};
}

// Puts a clip into the JSON text of a live "clip" message, so that tests hand the engine the same
// form it reads from the socket.
QString clipMessage(const RemoteClip& clip)
{
    SocketMessage message;
    message.type = QStringLiteral("clip");
    message.clip = clip;
    return QString::fromUtf8(message.toJson());
}

// The history's texts, oldest first.
QStringList oldestFirst(const SyncEngine& engine)
{
    // The engine lists its newest item first; prepending while walking that list turns it round.
    QStringList texts;
    for (const HistoryItem& item : engine.history())
        texts.prepend(item->kind.text);
    return texts;
}

// Looks for an entry of this area whose message contains the text. Without a text the area alone
// decides, since any string contains the empty one. The log is shared by the whole process, so
// init() has to empty it between tests.
bool problemLogged(const QString& area, const QString& text = QString())
{
    for (const ProblemLog::Entry& entry : ProblemLog::shared().recent())
        if (entry.area == area && entry.message.contains(text))
            return true;
    return false;
}

// An engine linked to a stand-in server on a thread of its own, so that the
// server's work (a flood, a huge answer) costs the engine's thread nothing.
struct ThreadedLink {
    // Tokens are added through run(), on the server's side of the thread boundary. The link must
    // carry the same token, and tests seal their clips with link.key, so that the engine can open
    // them.
    ThreadedLink()
    {
        server.run([](SyncTestServer& s) { s.addToken(PhoneLink::token); });
        link.url = server.url();
        link.token = PhoneLink::token;
        link.key = QByteArray(32, '\x42');
        link.api = 1;
    }

    // The link is saved before the engine starts, so that it finds one. Being connected is not
    // enough to begin: the first catch-up and the inbox must be finished too, or their requests
    // and settings writes would be counted in the test that follows.
    [[nodiscard]] bool startConnected()
    {
        if (!server.ok() || !rig.links->save(link))
            return false;
        rig.start();
        return QTest::qWaitFor(
            [this] {
                return rig.engine->status() == SyncEngine::Status::connected() && !rig.engine->catchingUp()
                    && rig.engine->inboxIdle();
            },
            10000);
    }

    // Read from the saved settings and not from the engine, so it shows what a restart would go on
    // from.
    qint64 lastSeq() const { return rig.defaults.integer(SyncEngine::lastSeqKey); }

    // Members are destroyed in reverse order, so the rig and its engine go before the server they
    // talk to. Keep the server declared first.
    ServerThread server;
    SyncEngineRig rig{SyncEngineRig::EditionKind::publicEdition};
    LinkCode link;
};

} // namespace

// Tests that measure stalls or memory use ThreadedLink, where the server's own work stays out of
// the figures; the others drive a PhoneLink. Retry delays run on the rig's clock, which tests move
// forward by hand instead of waiting.
class TestSyncEngineFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each test function and each data row, so problemLogged() can't be
    // satisfied by a problem from an earlier one.
    void init() { ProblemLog::shared().clear(); }

    void burstOfLiveClipsIsStoredWithoutStalling()
    {
        constexpr int count = 10000;
        ThreadedLink t;
        // Room for twice the flood, so that no clip is trimmed and the full list can be compared.
        t.rig.defaults.set(SyncEngine::historyLimitKey, 2 * count);
        QVERIFY(t.startConnected());
        const qint64 created = t.rig.clock.nowMillis();
        // All 10,000 messages are sealed before the probe exists. Sealing them on this thread
        // later would be measured as lateness of the engine.
        QStringList messages;
        QStringList expected;
        for (int i = 1; i <= count; ++i) {
            const QString text = QStringLiteral("flood %1").arg(i);
            messages.append(clipMessage(sealedClip(t.link.key, i, QStringLiteral("FLOOD-%1").arg(i), text, created + i)));
            expected.append(text);
        }
        const qint64 writesBefore = t.rig.defaults.writeCount();

        MainThreadProbe probe;
        // The lambda holds its own copy of the list, so the server's thread doesn't lean on this
        // function's locals.
        t.server.post([messages](SyncTestServer& s) { s.sendTexts(messages); });
        QTRY_COMPARE_WITH_TIMEOUT(t.lastSeq(), qint64(count), 60000);
        QVERIFY2(probe.maxLateMs() <= lateBoundMs, qPrintable(QString::number(probe.maxLateMs()) + " ms late"));
        QCOMPARE(oldestFirst(*t.rig.engine), expected);
        // One save of "lastSeq" per batch, not one per clip.
        const qint64 writes = t.rig.defaults.writeCount() - writesBefore;
        // 100 writes for 10,000 clips means batches of at least 100 on average.
        QVERIFY2(writes <= 100, qPrintable(QString::number(writes) + " settings writes"));

        // And all of it on disk.
        t.rig.restart();
        // After a restart the history is loaded in the background; comparing before that ends
        // would see a part of it.
        QTRY_VERIFY_WITH_TIMEOUT(!t.rig.engine->historyLoading(), 20000);
        QCOMPARE(oldestFirst(*t.rig.engine), expected);
    }

    void oversizedAnswersLeaveTheEngineRunning()
    {
        ThreadedLink t;
        QVERIFY(t.startConnected());
        t.server.run([](SyncTestServer& s) {
            // Two endless-looking answers that begin as valid JSON: 1.5 GiB for the devices (3 <<
            // 29) with no length declared, so that the size can only be noticed while reading, and
            // 4 GiB for the clips. The qint64 casts matter, as 4 << 30 doesn't fit an int.
            s.addFault("GET", "/v1/devices",
                       Fault{.streamBytes = qint64(3) << 29, .streamHead = R"({"devices":[)", .declareLength = false});
            s.addFault("GET", "/v1/clips", Fault{.streamBytes = qint64(4) << 30, .streamHead = R"({"clips":[)"});
            // Drops the requests made while connecting, so that asked() counts from syncNow() on.
            s.clearRequests();
        });
        // Counts on the server's thread and writes into a local by reference, which relies on
        // run() returning only after the lambda has finished.
        const auto asked = [&](const char* path) {
            int n = 0;
            t.server.run([&](SyncTestServer& s) { n = int(s.requests("GET", QLatin1String(path)).size()); });
            return n;
        };

        MainThreadProbe probe;
        t.rig.engine->syncNow(); // a catch-up and the device list
        QTRY_VERIFY(problemLogged(QStringLiteral("sync"), QStringLiteral("The server's answer was too large.")));
        // Exactly one: the refused device list isn't asked for again at once.
        QTRY_COMPARE(asked("/v1/devices"), 1);
        QTRY_VERIFY(!t.rig.engine->catchingUp());
        // A little more time under the probe, so that work left over from the refused answers
        // still counts against the bounds.
        QTest::qWait(100);
        QVERIFY2(probe.maxLateMs() <= lateBoundMs, qPrintable(QString::number(probe.maxLateMs()) + " ms late"));
        QVERIFY2(probe.peakGrowthBytes() <= memoryBound,
                 qPrintable(QString::number(probe.peakGrowthBytes() >> 20) + " MiB more"));
        // A refused answer must not cost the engine its connection.
        QCOMPARE(t.rig.engine->status(), SyncEngine::Status::connected());

        // The retry finds a sound server again.
        t.rig.clock.advance(2.1);
        QTRY_VERIFY(asked("/v1/clips") >= 2);
        QTRY_VERIFY(!t.rig.engine->catchingUp());
    }

    void catchUpAlwaysEnds_data()
    {
        // Each row names a page shape, the exact number of requests allowed, and where "lastSeq"
        // must end. The rows start at 5, so an expected 5 means the bad page moved nothing.
        QTest::addColumn<QString>("pages");
        QTest::addColumn<int>("requests");
        QTest::addColumn<qint64>("lastSeqAfter"); // -1: whatever ingest reached
        // 200 clips that all carry "since" + 1, new ones at every request.
        QTest::newRow("a full page of one number") << QStringLiteral("shared") << 1 << qint64(5);
        QTest::newRow("numbers going back") << QStringLiteral("backwards") << 1 << qint64(5);
        QTest::newRow("a number twice") << QStringLiteral("twice") << 1 << qint64(5);
        // Full pages of new clips for ever, while the server says it holds 450 more.
        QTest::newRow("pages that never run short") << QStringLiteral("endless") << 3 << qint64(-1);
        // 100,000 behind: more than the history keeps.
        QTest::newRow("far behind") << QStringLiteral("far") << 2 << qint64(5 + 100000);
    }

    // Whatever the pages hold, a run ends, and asks no more than the gap needs.
    void catchUpAlwaysEnds()
    {
        QFETCH(QString, pages);
        QFETCH(int, requests);
        QFETCH(qint64, lastSeqAfter);
        PhoneLink link;
        QVERIFY(link.ok);
        link.linkedBefore(5);
        const QByteArray key = link.link.key;
        // For "endless" the gap is 455 - 5 = 450, and full pages of 200 lead from 5 to 205, 405
        // and 605: three requests, then the run must stop although the last page was full. For
        // "far" the end is 100005, reached in two requests, so the engine has to jump over most of
        // the gap.
        const qint64 latest = pages == QLatin1String("far") ? 5 + 100000 : 5 + 450;
        link.server.addFault(
            "GET", QStringLiteral("/v1/clips"),
            Fault{.bodyFor =
                      [key, pages, latest](const SyncTestServer::Request& request) {
                          // The page is built from the number asked for, so a run that moves on
                          // gets fresh clips each time and the server never comes to a short page
                          // by itself.
                          const qint64 since = request.query.queryItemValue(QStringLiteral("since")).toLongLong();
                          ClipsPage page;
                          for (int i = 0; i < SyncEngine::catchUpPageSize; ++i) {
                              // With since = 5 and pages of 200, a sound page runs from 6 to 205.
                              // "shared" gives 6 throughout, "backwards" runs from 205 down to 6,
                              // and "twice" gives 105 at i = 100, the number i = 99 already had.
                              qint64 seq = since + 1 + i;
                              if (pages == QLatin1String("shared"))
                                  seq = since + 1;
                              else if (pages == QLatin1String("backwards"))
                                  seq = since + SyncEngine::catchUpPageSize - i;
                              else if (pages == QLatin1String("twice") && i == 100)
                                  seq = since + i;
                              const QString id = QStringLiteral("C%1-%2").arg(since).arg(i);
                              page.clips.append(sealedClip(key, seq, id, id, 1000 + i));
                          }
                          page.latest = latest;
                          return page.toJson();
                      }},
            1000);
        QVERIFY(link.startConnected());
        QVERIFY(link.waitIdle(20000));
        // Time for one request too many to arrive, since the count below must be exact.
        QTest::qWait(200);
        QVERIFY(!link.rig.engine->catchingUp());
        QCOMPARE(link.server.requests("GET", QStringLiteral("/v1/clips")).size(), requests);
        if (lastSeqAfter >= 0)
            QCOMPARE(link.lastSeq(), lastSeqAfter);
    }

    void wireSequenceNumbersAtTheEdges_data()
    {
        // "stored" is the "lastSeq" the clip meets, "literal" the digits put on the wire, and
        // "nextReceived" whether clip 4 is then taken.
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<QString>("literal");
        QTest::addColumn<bool>("nextReceived");
        QTest::newRow("int64 max") << qint64(3) << QStringLiteral("9223372036854775807") << true;
        // A double can't hold 2^53 + 1; a parser that goes through one would read
        // 9007199254740992.
        QTest::newRow("2^53 + 1") << qint64(3) << QStringLiteral("9007199254740993") << true;
        QTest::newRow("int64 min") << qint64(3) << QStringLiteral("-9223372036854775808") << true;
        QTest::newRow("minus one") << qint64(3) << QStringLiteral("-1") << true;
        QTest::newRow("2^53, a gap") << qint64(3) << QStringLiteral("9007199254740992") << true;
        // Adding one to this "lastSeq" would overflow. Clip 4 lies below it, so it counts as
        // already seen and the stored value stays.
        QTest::newRow("lastSeq stored as int64 max") << std::numeric_limits<qint64>::max() << QStringLiteral("4") << false;
    }

    // An odd sequence number is refused or held to range; the next clip is
    // taken as ever, and nothing overflows.
    void wireSequenceNumbersAtTheEdges()
    {
        QFETCH(qint64, stored);
        QFETCH(QString, literal);
        QFETCH(bool, nextReceived);
        PhoneLink link;
        QVERIFY(link.ok);
        link.linkedBefore(3);
        QVERIFY(link.startConnected());
        // Written while the engine is running, so the last row depends on the engine reading the
        // setting when a clip arrives. In the other rows it is the 3 it already had.
        link.rig.defaults.set(SyncEngine::lastSeqKey, stored);
        // The 0 is only a placeholder for the literal. The replacement below matches compact JSON
        // exactly; if toJson() wrote a space after the colon, nothing would be replaced and the
        // rows would all test 0.
        const RemoteClip odd = sealedClip(link.link.key, 0, QStringLiteral("ODD"), QStringLiteral("odd"), 1000);
        QString text = clipMessage(odd);
        text.replace(QStringLiteral("\"seq\":0"), QStringLiteral("\"seq\":") + literal);
        // Handed straight to the engine, past the server, which therefore doesn't hold these
        // clips.
        SyncEngineProbe::socketText(*link.rig.engine, text);
        QVERIFY(link.waitIdle());
        SyncEngineProbe::socketText(
            *link.rig.engine, clipMessage(sealedClip(link.link.key, 4, QStringLiteral("NEXT"), QStringLiteral("next"), 2000)));
        QVERIFY(link.waitIdle());
        QTest::qWait(50);
        // The odd clip is missing from the history in all rows, whether or not the next one is
        // taken.
        QCOMPARE(oldestFirst(*link.rig.engine), nextReceived ? QStringList{"next"} : QStringList());
        QCOMPARE(link.lastSeq(), nextReceived ? qint64(4) : stored);
    }

    void overflowingLatestIsMalformed()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        // A fresh link: the first page's "latest" can't be counted from.
        link.server.addFault("GET", QStringLiteral("/v1/clips"),
                             Fault{.status = 200, .body = R"({"clips":[],"latest":-9223372036854775808})"});
        // Gives the server clip 1 before the engine first connects, so that the retry has
        // something to find.
        link.phone->sendText(QStringLiteral("on the server"));
        QVERIFY(link.rig.links->save(link.link));
        link.rig.start();
        QTRY_VERIFY(problemLogged(QStringLiteral("sync"), QStringLiteral("The sync server sent something unexpected.")));
        // Still 0, so the retry asks from the beginning and can't miss the clip.
        QCOMPARE(link.lastSeq(), qint64(0));
        // The retry reads a sound page.
        link.rig.clock.advance(2.1);
        QTRY_COMPARE(link.lastSeq(), qint64(1));
    }

    void receivedClipWaitsForTheDisk_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("rows can't be sealed") << QStringLiteral("seal");
        QTest::newRow("the disk is full") << QStringLiteral("full");
        QTest::newRow("the folder is read-only") << QStringLiteral("read-only");
    }

    // "lastSeq" moves only past clips that are on disk; a failed write is
    // said, and the clip is stored once writing works again.
    void receivedClipWaitsForTheDisk()
    {
        QFETCH(QString, fault);
        if (fault == QLatin1String("read-only") && ::geteuid() == 0)
            QSKIP("root writes into read-only folders");
        PhoneLink link;
        QVERIFY(link.ok);
        link.linkedBefore(1);
        // The phone's clip gets number 2, right after the 1 the engine has seen, so it arrives as
        // the next live clip and not as a gap.
        link.server.setNextSequence(PhoneLink::token, 2);
        QVERIFY(link.startConnected());
        HistoryStore& store = *link.rig.engine->imageStore();
        const QString folder = store.directory();

        // Breaks writing in the way the row names, and with false puts it right again. The file
        // size limit holds for the whole process, so it must be lifted before anything else has to
        // write.
        const auto breakWrites = [&](bool broken) {
            if (fault == QLatin1String("seal")) {
                store.setSealHookForTesting(broken ? std::function<void(const QString&)>([](const QString&) {
                    throw std::runtime_error("sealing fails");
                })
                                                   : std::function<void(const QString&)>());
            } else if (fault == QLatin1String("full")) {
                // Files can't grow: what a full disk does to the database's log.
                struct rlimit limit {};
                ::getrlimit(RLIMIT_FSIZE, &limit);
                // Only the soft limit drops to 0. The hard limit stays as it was, so the soft one
                // can be raised back to it without privileges.
                limit.rlim_cur = broken ? 0 : limit.rlim_max;
                ::setrlimit(RLIMIT_FSIZE, &limit);
            } else {
                // Without the write bit the folder can still be listed and entered, but no file
                // can be created in it.
                QFile::setPermissions(folder, broken ? QFile::ReadOwner | QFile::ExeOwner
                                                     : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        };
        ::signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ is ignored by now; otherwise a write beyond the size limit would end the process
        // instead of returning an error. Writing breaks only after the engine has connected, so
        // its start isn't affected.
        breakWrites(true);
        link.phone->sendText(QStringLiteral("to disk"));
        // The clip is shown at once, from memory, although it couldn't be saved.
        QTRY_COMPARE(oldestFirst(*link.rig.engine), QStringList{"to disk"});
        QTRY_VERIFY(link.rig.engine->historyProblem().has_value());
        QVERIFY(link.waitIdle());
        QTest::qWait(100);
        // Staying at 1 is what saves the clip: the next catch-up asks from there and gets number 2
        // again.
        QCOMPARE(link.lastSeq(), qint64(1));
        QVERIFY(problemLogged(QStringLiteral("history")));
        QCOMPARE(*link.rig.engine->historyProblem(), SyncEngine::historyUnsavedText);

        breakWrites(false);
        link.rig.clock.advance(2.1); // the catch-up retry
        QTRY_COMPARE(link.lastSeq(), qint64(2));
        QTRY_VERIFY(!link.rig.engine->historyProblem().has_value());
        link.rig.restart();
        // One entry, not two, although the clip came once live and was still unsaved when the
        // catch-up ran.
        QCOMPARE(oldestFirst(*link.rig.engine), QStringList{"to disk"});
    }

    void everyClipExactlyOnceInOrder()
    {
        constexpr int phoneClips = 500;
        constexpr int macClips = 20;
        PhoneLink link;
        QVERIFY(link.ok);
        // Well above the 521 clips of this test, so none is trimmed.
        link.rig.defaults.set(SyncEngine::historyLimitKey, 2000);
        QVERIFY(link.startConnected());
        // One live clip, so that the engine is past the fresh-link fill and
        // what follows is a catch-up by sequence number.
        link.phone->sendText(QStringLiteral("seed"));
        QTRY_COMPARE(link.lastSeq(), 1);
        QVERIFY(link.waitIdle());

        // The phone's 500 clips are posted while no engine exists, so they take numbers 2 to 501
        // behind the seed and can only come by catch-up.
        link.rig.engine->stop();
        link.rig.engine.reset();
        for (int i = 1; i <= phoneClips; ++i)
            runTask(link.phone->postText(QStringLiteral("p%1").arg(i)));

        // Set after the phone's posts, so that these all succeed and the expected list is known.
        link.server.failEvery(3);
        link.rig.start();
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] { link.server.closeSockets(1001); });
        // Closes the sockets every 1.5 seconds for as long as the loop below lets the event loop
        // run.
        closer.start(1500);

        QElapsedTimer elapsed;
        elapsed.start();
        int copied = 0;
        bool dropped = false;
        bool killed = false;
        // True once both directions are complete: the seed and 500 phone clips here, 20 distinct
        // copies on the server, and no upload pending.
        const auto done = [&] {
            int phoneInHistory = 0;
            int macInHistory = 0;
            for (const HistoryItem& item : link.rig.engine->history()) {
                phoneInHistory += item->device == QStringLiteral("Phone");
                macInHistory += item->device == QStringLiteral("Mac");
            }
            // Distinct ids: a clip sent again after a lost answer counts once.
            QSet<QString> macOnServer;
            for (const RemoteClip& clip : link.serverClips()) {
                if (clip.device == QStringLiteral("Mac"))
                    macOnServer.insert(clip.id);
            }
            return copied == macClips && phoneInHistory == phoneClips + 1 && macInHistory == macClips
                && macOnServer.size() == macClips && link.rig.engine->pendingUploads().isEmpty();
        };
        while (!done() && elapsed.elapsed() < 60'000) {
            const qint64 seq = link.lastSeq();
            // The phone's clips end at 501, so 60 and 250 both fall inside the catch-up. The flags
            // let each fault happen once.
            if (!dropped && seq > 60) {
                // The network goes in the middle of the catch-up, and comes back.
                dropped = true;
                link.rig.events->networkChanged(false);
                link.server.dropSockets();
                QTest::qWait(200);
                link.rig.events->networkChanged(true);
            }
            if (!killed && seq > 250) {
                // Killed without stopping, then started again on the same folder.
                killed = true;
                link.rig.engine.reset();
                link.rig.start();
            }
            // Copy n + 1 is due after n * 150 ms: the first at once, the twentieth after 2850 ms.
            // This spreads the copies over the faults instead of queueing them all before.
            if (copied < macClips && elapsed.elapsed() > copied * 150) {
                link.rig.copyText(QStringLiteral("m%1").arg(++copied));
            }
            // Half a second on the rig's clock for about 10 ms of real time, so that retry delays
            // pass quickly.
            link.rig.clock.advance(0.5);
            QTest::qWait(10);
        }
        closer.stop();
        QVERIFY2(done(), qPrintable(QStringLiteral("lastSeq %1 after %2 ms").arg(link.lastSeq()).arg(elapsed.elapsed())));
        // Without both faults the comparisons below would prove much less.
        QVERIFY(dropped && killed);

        // This machine: every phone clip once, newest first.
        QStringList phoneTexts;
        QSet<QString> ids;
        for (const HistoryItem& item : link.rig.engine->history()) {
            QVERIFY(!ids.contains(item->id));
            ids.insert(item->id);
            if (item->device == QStringLiteral("Phone"))
                phoneTexts.prepend(item->kind.text);
        }
        QStringList expected{QStringLiteral("seed")};
        for (int i = 1; i <= phoneClips; ++i)
            expected.append(QStringLiteral("p%1").arg(i));
        // A single comparison finds a lost, a doubled and a misplaced clip alike.
        QCOMPARE(phoneTexts, expected);

        // The server: every copy of this machine, in copy order. An upload whose
        // answer was lost (the engine killed while it waited) goes again under
        // the same id, so the phone can drop the second; nothing else repeats.
        QStringList macTexts;
        QHash<QString, QString> serverIds;
        const QStringList texts = link.serverTexts();
        const QList<RemoteClip> clips = link.serverClips();
        // Texts and clips are paired by index, so both lists must come from the same state of the
        // server. For a repeated id, the text must equal the first one; it is then skipped, which
        // leaves macTexts in order of first arrival.
        for (int i = 0; i < clips.size(); ++i) {
            if (serverIds.contains(clips[i].id)) {
                QCOMPARE(texts[i], serverIds.value(clips[i].id));
                QCOMPARE(clips[i].device, QStringLiteral("Mac"));
                continue;
            }
            serverIds.insert(clips[i].id, texts[i]);
            if (clips[i].device == QStringLiteral("Mac"))
                macTexts.append(texts[i]);
        }
        QStringList copiedTexts;
        for (int i = 1; i <= macClips; ++i)
            copiedTexts.append(QStringLiteral("m%1").arg(i));
        QCOMPARE(macTexts, copiedTexts);
    }
};

QTEST_MAIN(TestSyncEngineFaults)
#include "TestSyncEngineFaults.moc"
