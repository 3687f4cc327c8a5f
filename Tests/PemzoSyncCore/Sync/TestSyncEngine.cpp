// The engine's lifecycle, the editions' start-up rules, polling and capture.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/System/ComputerName.h"
#include "PemzoSyncCore/Cloud/CloudAuth.h"
#include "PemzoSyncCore/Edition.h"
#include "Support/SyncEngineRig.h"

#include <QDir>
#include <QtTest>

#include <algorithm>

using namespace pemzo;
using namespace pemzo::test;

using Rig = SyncEngineRig;
using Kind = SyncEngineRig::EditionKind;

// Drives a SyncEngine through SyncEngineRig, which supplies its pasteboard, saved link, defaults,
// clock and system events. The usual path is to copy something, poll, settle, and then read the
// history through rig.texts() or the queue through pendingUploads(). The settle step matters
// because a poll may return before the clip it read is recorded. SyncEngineProbe reads and sets
// inner state, such as the poll timer and a held incoming clip. Where a test restarts the engine
// it resets rig.engine and starts again on the same rig, so history and link carry over.
Q_DECLARE_METATYPE(SyncEngineRig::EditionKind)
Q_DECLARE_METATYPE(SyncEngine::Status::Case)

namespace {

// Sets the flag once settle() has finished, so a caller can wait for it with a time limit. Both
// pointers must outlive the coroutine.
QCoro::Task<> settleAndMark(SyncEngine* engine, bool* done)
{
    co_await engine->settle();
    *done = true;
}

} // namespace

// The tests share no members: each builds what it needs as local variables, so there is no init or
// cleanup and their order doesn't matter.
class TestSyncEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void beforeStartNothingIsThere()
    {
        Rig rig(Kind::publicEdition);
        // make() builds the engine without starting it; start() does both. The tests use make()
        // where something has to be checked or set first.
        SyncEngine& engine = rig.make();
        QCOMPARE(engine.status(), SyncEngine::Status::notLinked());
        QVERIFY(engine.history().isEmpty());
        QVERIFY(engine.devices().isEmpty());
        QVERIFY(!engine.imageStore());
    }

    void startRules_data()
    {
        QTest::addColumn<Kind>("edition");
        QTest::addColumn<bool>("keptLink");
        QTest::addColumn<bool>("paused");
        // The public edition records with or without a link and also while paused. The personal
        // edition records in none of these rows; it needs a link that isn't paused.
        QTest::addColumn<bool>("records");
        QTest::addColumn<SyncEngine::Status::Case>("status");

        QTest::newRow("public, no link") << Kind::publicEdition << false << false << true
                                         << SyncEngine::Status::Case::notLinked;
        QTest::newRow("personal, no link") << Kind::personal << false << false << false
                                           << SyncEngine::Status::Case::notLinked;
        QTest::newRow("public, kept link, paused") << Kind::publicEdition << true << true << true
                                                   << SyncEngine::Status::Case::paused;
        QTest::newRow("personal, kept link, paused") << Kind::personal << true << true << false
                                                     << SyncEngine::Status::Case::paused;
        // The pause setting stays on without a link, but the status then says notLinked, not
        // paused.
        QTest::newRow("paused without a link") << Kind::publicEdition << false << true << true
                                               << SyncEngine::Status::Case::notLinked;
    }

    void startRules()
    {
        QFETCH(Kind, edition);
        QFETCH(bool, keptLink);
        QFETCH(bool, paused);
        QFETCH(bool, records);
        QFETCH(SyncEngine::Status::Case, status);

        Rig rig(edition);
        // The link and the pause setting must be in place before start(), which takes the engine's
        // first state from them.
        if (keptLink)
            QVERIFY(rig.links->save(Rig::link(1)));
        rig.defaults.set(SyncEngine::pausedKey, paused);
        SyncEngine& engine = rig.start();
        QCOMPARE(engine.status().type, status);
        QCOMPARE(SyncEngineProbe::recording(engine), records);
        // A history store needs a key. The public edition has a local one, the personal edition
        // only the link's, and a pause makes no difference.
        QCOMPARE(engine.imageStore() != nullptr, edition == Kind::publicEdition || keptLink);

        // A real copy confirms the flag: it reaches the history exactly where recording is
        // expected.
        rig.copyText(QStringLiteral("hello"));
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), records ? QStringList{"hello"} : QStringList{});
    }

    void personalEditionWithLinkRecords()
    {
        Rig rig(Kind::personal);
        QVERIFY(rig.links->save(Rig::link(1)));
        SyncEngine& engine = rig.start();
        QVERIFY(engine.isLinked());
        rig.copyText(QStringLiteral("linked"));
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), QStringList{"linked"});
        // The engine is stopped and destroyed first, so that the second HistoryStore has the
        // directory to itself.
        engine.stop();
        rig.engine.reset();
        // Sealed with the link key.
        HistoryStore same(rig.directory, ClipCrypto(Rig::link(1).key));
        QCOMPARE(same.load().size(), 1);
    }

    void repeatsAreDropped()
    {
        Rig rig(Kind::publicEdition);
        rig.start();
        rig.copyText(QStringLiteral("same"));
        rig.poll();
        QVERIFY(rig.settle());
        // This is a new change on the pasteboard, so the poll does read it. It is dropped because
        // its text equals the newest clip's.
        rig.copyText(QStringLiteral("same"));
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), QStringList{"same"});
    }

    void copyingAgainMovesUpAndKeepsThePin()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        // Each copy is settled before the next, so the history reads B, A and last() is A.
        for (const char* text : {"A", "B"}) {
            rig.copyText(QString::fromLatin1(text));
            rig.poll();
            QVERIFY(rig.settle());
        }
        const HistoryItem firstA = engine.history().last();
        engine.setPinned(firstA, true);
        // Read before A is copied again, to compare with the pin on the item that takes its place.
        const qint64 pinnedAt = *engine.history().last()->pinnedAt;

        rig.copyText(QStringLiteral("A"));
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), (QStringList{"A", "B"}));
        const HistoryItem newA = engine.history().first();
        // The repeated copy is a new item with a new id, not the old one moved. The old item
        // disappears from the list and its pin time passes to the new one.
        QVERIFY(newA->id != firstA->id);
        QCOMPARE(newA->pinnedAt, std::optional<qint64>(pinnedAt));
    }

    void slowImageThenTextRecordsTheImageFirst()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        QStringList recorded;
        // Notes the newest clip at each change, so the list shows the order of recording and would
        // also show a change reported twice.
        engine.onChange = [&] {
            if (!engine.history().isEmpty())
                recorded.append(engine.history().first().isImage() ? "image" : engine.history().first()->kind.text);
        };
        // Large and noisy, so its sealing takes a while; the text is polled
        // before the image could possibly be recorded.
        rig.copyImage(Rig::png(1200, 900));
        // Both polls run with no wait between them, so the short text is read while the image is
        // still in work. The engine has to finish them in the order they were copied.
        rig.poll();
        rig.copyText(QStringLiteral("after the image"));
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(recorded, (QStringList{"image", "after the image"}));
        QCOMPARE(rig.texts(), (QStringList{"after the image", "<image>"}));
        const HistoryItem image = engine.history().last();
        QCOMPARE(image->kind.width, 1200);
        QCOMPARE(image->kind.height, 900);
        QCOMPARE(image->format, std::optional<QString>("png"));
        // The times must differ and follow the copying order, although the two clips were read
        // right after each other.
        QVERIFY(engine.history().first()->created > image->created);
        // The image comes back byte for byte, not encoded anew.
        QCOMPARE(engine.content(image)->data, Rig::png(1200, 900));
    }

    void copiedLinkCodeIsHandedOnNeverRecorded()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        QList<LinkCode> handed;
        // A link code carries the link's key, so it goes to this callback and must stay out of the
        // history.
        engine.onLinkCodeCopied = [&](const LinkCode& link) { handed.append(link); };
        rig.copyText(Rig::link(3).encoded());
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(handed.size(), 1);
        QCOMPARE(handed.first().key, Rig::link(3).key);
        QVERIFY(engine.history().isEmpty());
    }

    void linkCodeOnThePasteboardAtStartIsLeftAlone()
    {
        Rig rig(Kind::publicEdition);
        rig.copyText(Rig::link(3).encoded());
        // The callback has to be set before start(), or a code handed on during the start would go
        // unnoticed.
        SyncEngine& engine = rig.make();
        int handed = 0;
        engine.onLinkCodeCopied = [&](const LinkCode&) { ++handed; };
        engine.start();
        // The start has already passed over the code, so this poll must not find it as a new copy
        // either.
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(handed, 0);
        QVERIFY(engine.history().isEmpty());
    }

    void startupCapture_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("onPasteboard");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("queued");

        // An empty history is what makes this a first start: the engine has already run once on
        // the rig, with nothing to record.
        QTest::newRow("first start: recorded, not sent") << QStringList{} << "first" << QStringList{"first"} << 0;
        QTest::newRow("new content: recorded and sent") << QStringList{"old"} << "new" << QStringList{"new", "old"} << 1;
        // The text counts as kept anywhere in the history, here in second place, and the order
        // stays as it was. Copying it while the engine runs would move it to the top.
        QTest::newRow("content already kept: nothing") << QStringList{"kept", "older"} << "older"
                                                       << QStringList{"kept", "older"} << 0;
    }

    void startupCapture()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, onPasteboard);
        QFETCH(QStringList, after);
        QFETCH(int, queued);

        Rig rig(Kind::publicEdition);
        // The link makes queueing possible, so the 0 in the queued column comes from the start-up
        // rules and not from a missing link.
        QVERIFY(rig.links->save(Rig::link(1)));
        rig.start();
        // Oldest first, so the history reads as listed.
        for (auto it = before.crbegin(); it != before.crend(); ++it) {
            rig.copyText(*it);
            rig.poll();
            QVERIFY(rig.settle());
        }
        // Filling the history queued those clips as well. Both the queue in memory and the saved
        // one are emptied, so that only what the second start adds is counted.
        SyncEngineProbe::setPending(*rig.engine, {});
        rig.engine->imageStore()->savePending({});
        rig.engine->stop();
        rig.engine.reset();
        // Moves the clock on, so that a clip recorded at the next start is later than the ones
        // before it.
        rig.clock.advance(5);

        // On the pasteboard before the engine starts, so the start itself has to deal with it and
        // not a poll.
        rig.copyText(onPasteboard);
        SyncEngine& engine = rig.start();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), after);
        QCOMPARE(int(engine.pendingUploads().size()), queued);
        // The start consumed the change: the first poll records nothing more.
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), after);
    }

    void copyWhileNotRecordingIsConsumed()
    {
        Rig rig(Kind::personal);
        SyncEngine& engine = rig.start();
        rig.copyText(QStringLiteral("before the link"));
        // The personal edition doesn't record without a link, yet this poll still counts the
        // change as seen. Otherwise the polls after setLink would record a text copied before
        // there was a link.
        rig.poll();
        QVERIFY(engine.setLink(Rig::link(1)));
        rig.poll();
        rig.poll();
        QVERIFY(rig.settle());
        QVERIFY(engine.history().isEmpty());
        // A new copy shows that recording did begin with the link, so the empty history above
        // isn't just an engine that records nothing.
        rig.copyText(QStringLiteral("after the link"));
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), QStringList{"after the link"});
    }

    void copyDuringThePauseIsNotRecordedAfterIt()
    {
        // The personal edition is used because the public one goes on recording while paused.
        Rig rig(Kind::personal);
        QVERIFY(rig.links->save(Rig::link(1)));
        rig.defaults.set(SyncEngine::pausedKey, true);
        SyncEngine& engine = rig.start();
        rig.copyText(QStringLiteral("during the pause"));
        rig.poll();
        // Unlike a start, ending the pause doesn't take up what is on the pasteboard. Two polls
        // follow, to show that the text isn't found later either.
        engine.setPaused(false);
        rig.poll();
        rig.poll();
        QVERIFY(rig.settle());
        QVERIFY(engine.history().isEmpty());
    }

    void pausedPublicEditionRecordsWithoutQueueing()
    {
        Rig rig(Kind::publicEdition);
        QVERIFY(rig.links->save(Rig::link(1)));
        SyncEngine& engine = rig.start();
        engine.setPaused(true);
        rig.copyText(QStringLiteral("kept, not sent"));
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), QStringList{"kept, not sent"});
        // The pause stops the queueing, not the recording.
        QVERIFY(engine.pendingUploads().isEmpty());

        engine.setPaused(false);
        rig.copyText(QStringLiteral("sent"));
        rig.poll();
        QVERIFY(rig.settle());
        // Just one upload waits, the clip copied after the pause. The clip from during the pause
        // isn't added afterwards.
        QCOMPARE(engine.pendingUploads().size(), 1);
        QCOMPARE(engine.pendingUploads().first().id, engine.history().first()->id);
    }

    void fileListIsRecordedNeverQueued()
    {
        Rig rig(Kind::publicEdition);
        // With a link and no pause a text would be queued, so the empty queue at the end is due to
        // the clip being a file list.
        QVERIFY(rig.links->save(Rig::link(1)));
        SyncEngine& engine = rig.start();
        PasteboardItem item;
        item.setData(PasteboardType::fileURL, QUrl::fromLocalFile("/tmp/report.txt").toEncoded());
        rig.copyItem(item);
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(engine.history().size(), 1);
        // The pasteboard holds an encoded file URL, while the history keeps the plain local path.
        QCOMPARE(engine.history().first()->kind.paths, QStringList{"/tmp/report.txt"});
        QVERIFY(engine.pendingUploads().isEmpty());
    }

    void queueKeepsTheNewest100()
    {
        Rig rig(Kind::publicEdition);
        QVERIFY(rig.links->save(Rig::link(1)));
        SyncEngine& engine = rig.start();
        // Held, so the failing uploads to the absent server don't change the queue.
        // A run started while the rig was filled must end first, or it drops one of them.
        QVERIFY(QTest::qWaitFor([&] { return !engine.uploading(); }, 10000));
        // Makes the engine take an upload to be running already, so it starts none of its own
        // while the queue fills.
        SyncEngineProbe::setUploading(engine, true);
        // Copies clip 0 to clip 100, one more than the queue holds. The history keeps them all;
        // the queue is left with clip 1 to clip 100.
        for (int i = 0; i < 101; ++i) {
            rig.copyText(QStringLiteral("clip %1").arg(i));
            rig.poll();
        }
        QVERIFY(rig.settle());
        QCOMPARE(engine.history().size(), 101);
        QCOMPARE(engine.pendingUploads().size(), 100);
        // The oldest clip is the one left out.
        QCOMPARE(engine.pendingUploads().first().id, engine.history()[99]->id);
        QCOMPARE(engine.pendingUploads().last().id, engine.history()[0]->id);
        // The saved queue has to match the one in memory, or a restart would bring back a
        // different set.
        QCOMPARE(rig.engine->imageStore()->loadPending(), engine.pendingUploads());
    }

    void sourceApp_data()
    {
        QTest::addColumn<QString>("declared");
        QTest::addColumn<QString>("frontmost");
        // An empty text in this table stands for no app at all, in all three columns.
        QTest::addColumn<QString>("stored");

        QTest::newRow("declared wins over the front app") << "org.example.editor" << "org.example.front"
                                                          << "org.example.editor";
        QTest::newRow("front app when none is declared") << "" << "org.example.front" << "org.example.front";
        // The app's own identifier is stored as none, and the front app isn't put in its place
        // although one is there.
        QTest::newRow("own identifier, personal") << "app.pemzo.mac" << "org.example.front" << "";
        QTest::newRow("own identifier, public") << "app.pemzo.desktop" << "" << "";
        QTest::newRow("front app is this app") << "" << "app.pemzo.mac" << "";
    }

    void sourceApp()
    {
        QFETCH(QString, declared);
        QFETCH(QString, frontmost);
        QFETCH(QString, stored);

        Rig rig(Kind::publicEdition);
        // Captures the row's value by copy, and turns the table's empty text into an absent app.
        rig.frontmostApp = [frontmost]() -> std::optional<QString> {
            return frontmost.isEmpty() ? std::nullopt : std::optional<QString>(frontmost);
        };
        SyncEngine& engine = rig.start();
        rig.copyText(QStringLiteral("from an app"),
                     declared.isEmpty() ? std::nullopt : std::optional<QString>(declared));
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(engine.history().size(), 1);
        QCOMPARE(engine.history().first()->app, stored.isEmpty() ? std::nullopt : std::optional<QString>(stored));
    }

    // Steps: "suspend", "resume", "own" (the app writes and says so),
    // "other" (another app writes), "poll".
    void suspension_data()
    {
        QTest::addColumn<QStringList>("steps");
        // Has one entry for each step, so both lists in a row must be equally long.
        QTest::addColumn<QStringList>("appliedAfter"); // the step after which the held clip is on the pasteboard
        QTest::addColumn<QStringList>("recorded");

        // Suspensions are counted: the first resume only undoes the inner one, and the held clip
        // is written at the second.
        QTest::newRow("nested, own write: held clip at the outer resume")
            << QStringList{"suspend", "suspend", "own", "resume", "resume", "poll"}
            << QStringList{"no", "no", "no", "no", "yes", "yes"} << QStringList{};
        // The other app's copy is newer than the held clip, so the clip is dropped instead of
        // written over it. The earlier own write was reported and isn't recorded.
        QTest::newRow("another app between the resumes: dropped, its copy captured")
            << QStringList{"suspend", "suspend", "own", "resume", "other", "resume", "poll"}
            << QStringList{"no", "no", "no", "no", "no", "no", "no"} << QStringList{"other app"};
        QTest::newRow("another app while suspended")
            << QStringList{"suspend", "other", "resume", "poll"} << QStringList{"no", "no", "no", "no"}
            << QStringList{"other app"};
        // Nothing changed during the suspension, so the held clip goes onto the pasteboard at the
        // resume, and the poll after it doesn't record the clip as a copy.
        QTest::newRow("no write at all") << QStringList{"suspend", "resume", "poll"}
                                         << QStringList{"no", "yes", "yes"} << QStringList{};
        QTest::newRow("polls while suspended do nothing")
            << QStringList{"suspend", "own", "poll", "poll", "resume", "poll"}
            << QStringList{"no", "no", "no", "no", "yes", "yes"} << QStringList{};
    }

    void suspension()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, appliedAfter);
        QFETCH(QStringList, recorded);

        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        const ClipContent held = ClipContent::makeText(QStringLiteral("from the phone"));
        // Puts a clip in waiting as if it had come from another device, without a server.
        SyncEngineProbe::setHeldIncoming(engine, held, held.fingerprint(), false);
        const auto heldOnPasteboard = [&] {
            return rig.pasteboard.string() == std::optional<QString>(QStringLiteral("from the phone"));
        };

        for (int i = 0; i < steps.size(); ++i) {
            const QString& step = steps[i];
            if (step == "suspend") {
                engine.suspendCapture();
            } else if (step == "resume") {
                engine.resumeCapture();
            } else if (step == "own") {
                rig.copyText(QStringLiteral("typed by the app"));
                // Has to follow the app's own write: it tells the engine that this change isn't a
                // user's copy. The "other" step makes the same kind of change without saying so.
                engine.wroteWhileSuspended();
            } else if (step == "other") {
                rig.copyText(QStringLiteral("other app"));
            } else if (step == "poll") {
                rig.poll();
            }
            // Checked after each step, so a clip written too early fails at that step and not just
            // at the end.
            QVERIFY2(heldOnPasteboard() == (appliedAfter[i] == "yes"), qPrintable(QString("after step %1").arg(i)));
        }
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), recorded);
        // A clip that was written must no longer be held, or a later resume would write it again.
        // For rows that end in "no" this line checks nothing.
        QVERIFY(!SyncEngineProbe::hasHeldIncoming(engine) || appliedAfter.last() == "no");
    }

    void userCopyDiscardsTheHeldClip()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        const ClipContent held = ClipContent::makeText(QStringLiteral("from the phone"));
        SyncEngineProbe::setHeldIncoming(engine, held, held.fingerprint(), false);
        rig.copyText(QStringLiteral("mine"));
        // Reading the user's copy is what discards the held clip. The suspend and resume that
        // follow would otherwise put the phone's text over "mine".
        rig.poll();
        QVERIFY(!SyncEngineProbe::hasHeldIncoming(engine));
        engine.suspendCapture();
        engine.resumeCapture();
        QCOMPARE(rig.pasteboard.string(), std::optional<QString>("mine"));
    }

    // Copies closer together than the poll interval: each is read when the
    // pasteboard tells of it; without a word the poll still finds the change.
    void changeNotification_data()
    {
        QTest::addColumn<bool>("told");
        QTest::addColumn<QStringList>("recorded");
        QTest::newRow("told of each copy") << true << QStringList{"one", "two", "three"};
        // The pasteboard holds one content at a time, so without notices the first two texts are
        // gone before the poll looks.
        QTest::newRow("nothing told: the poll reads the last") << false << QStringList{"three"};
    }

    void changeNotification()
    {
        QFETCH(bool, told);
        QFETCH(QStringList, recorded);
        Rig rig(Kind::publicEdition);
        rig.start();
        for (const QString& text : {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}) {
            rig.copyText(text);
            if (told)
                rig.pasteboard.announceChange();
        }
        QVERIFY(rig.settle());
        // Checked before the poll: three clips already there show that the notices alone recorded
        // them, and none that nothing was read without a notice.
        QCOMPARE(rig.texts().size(), told ? 3 : 0);
        rig.poll();
        QVERIFY(rig.settle());
        // The table lists the copies in the order they were made, while texts() gives the newest
        // first.
        QStringList newestFirst = recorded;
        std::reverse(newestFirst.begin(), newestFirst.end());
        QCOMPARE(rig.texts(), newestFirst);
    }

    void changeToldWhileSuspendedOrAfterStopIsLeftToThePoll()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        engine.suspendCapture();
        rig.copyText(QStringLiteral("during a delivery"));
        // A notice during a suspension records nothing, but it must not mark the change as seen
        // either: the poll after the resume still has to find it.
        rig.pasteboard.announceChange();
        QVERIFY(rig.settle());
        QVERIFY(engine.history().isEmpty());
        engine.resumeCapture();
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), QStringList{"during a delivery"});

        engine.stop();
        rig.copyText(QStringLiteral("after stop"));
        // The engine is stopped but not destroyed, so a notice can still be sent and must leave
        // the history alone.
        rig.pasteboard.announceChange();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), QStringList{"during a delivery"});
    }

    void idlePollReadsOnlyTheChangeCount()
    {
        Rig rig(Kind::publicEdition);
        rig.start();
        rig.copyText(QStringLiteral("once"));
        rig.poll();
        QVERIFY(rig.settle());
        // Taken once the copy has been recorded, so reads that belong to that clip don't count
        // against the idle polls.
        const int reads = rig.pasteboard.readCount();
        for (int i = 0; i < 25; ++i)
            rig.poll();
        QCOMPARE(rig.pasteboard.readCount(), reads);

        rig.copyText(QStringLiteral("twice"));
        rig.poll();
        // Shows that the counter does move when there is something new, so the equal count above
        // means something.
        QVERIFY(rig.pasteboard.readCount() > reads);
    }

    void ownWritesAreNotRecorded()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        rig.copyText(QStringLiteral("first"));
        rig.poll();
        rig.copyText(QStringLiteral("second"));
        rig.poll();
        QVERIFY(rig.settle());
        // The last item is "first". Copying it from the history moves it to the top at once, and
        // the poll that follows must not add it as a third clip.
        QVERIFY(engine.copy(engine.history().last(), false));
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), (QStringList{"first", "second"}));

        // Unlike copy(), this text isn't in the history beforehand, and it must not get there.
        engine.copyWithoutSync(QStringLiteral("secret link"));
        rig.poll();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), (QStringList{"first", "second"}));
    }

    void copyWithoutSyncMarksTheTextForOtherTools()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        engine.copyWithoutSync(QStringLiteral("pemzo1:secret"));
        const QStringList types = rig.pasteboard.types();
        // These types go beside the text, which stays readable as an ordinary string, so that
        // other clipboard tools can tell it isn't meant to be kept.
        QVERIFY(types.contains(PasteboardType::synced));
        QVERIFY(types.contains(PasteboardType::concealed));
        QVERIFY(types.contains(PasteboardType::transient));
        QCOMPARE(rig.pasteboard.string(), std::optional<QString>("pemzo1:secret"));
        QVERIFY(engine.history().isEmpty());
    }

    void screensAndSessionStopAndRestartPolling()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        QCOMPARE(rig.events->observerCount(), 1);

        rig.events->screensSlept();
        QVERIFY(!SyncEngineProbe::pollTimerRuns(engine));
        rig.copyText(QStringLiteral("while asleep"));
        // A poll called directly does nothing either while the screens sleep, so the change stays
        // unread and is found on waking.
        rig.poll();
        QVERIFY(rig.settle());
        QVERIFY(engine.history().isEmpty());
        // Waking polls at once.
        rig.events->screensWoke();
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), QStringList{"while asleep"});

        // Leaving the login session stops the timer just as sleep does, and coming back starts it
        // again.
        rig.events->sessionResigned();
        QVERIFY(!SyncEngineProbe::pollTimerRuns(engine));
        rig.events->sessionActivated();
        QVERIFY(SyncEngineProbe::pollTimerRuns(engine));
    }

    void afterStopNothingIsObserved()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        engine.stop();
        // With its observer gone the engine can't hear the wake and session events below, which
        // would otherwise start the timer again.
        QCOMPARE(rig.events->observerCount(), 0);
        rig.events->screensWoke();
        rig.events->sessionActivated();
        QVERIFY(!SyncEngineProbe::pollTimerRuns(engine));
        rig.copyText(QStringLiteral("after stop"));
        rig.poll();
        QVERIFY(rig.settle());
        QVERIFY(engine.history().isEmpty());
        // After a stop the status is the same as before the first start.
        QCOMPARE(engine.status(), SyncEngine::Status::notLinked());
    }

    void stopWaitsForACopyBeingPrepared()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        rig.copyImage(Rig::png(800, 600, 7));
        rig.poll();
        rig.copyText(QStringLiteral("just before quitting"));
        rig.poll();
        // No event loop between the copies and the stop.
        engine.stop();
        // There is no settle here: stop() itself has to wait until the image and the text are both
        // recorded, in that order.
        QCOMPARE(rig.texts(), (QStringList{"just before quitting", "<image>"}));
        // A new engine reads the history from disk, which shows that the clips were saved and not
        // just held in memory.
        rig.engine.reset();
        rig.start();
        QCOMPARE(rig.texts(), (QStringList{"just before quitting", "<image>"}));
        QCOMPARE(rig.engine->content(rig.engine->history().last())->data, Rig::png(800, 600, 7));
    }

    void settleWaitsForTheChain()
    {
        Rig rig(Kind::publicEdition);
        SyncEngine& engine = rig.start();
        rig.copyText(QStringLiteral("settled"));
        rig.poll();
        bool done = false;
        // The coroutine waits in settle() while qWaitFor runs the event loop. done is declared
        // before it, since the coroutine writes to it.
        auto settling = settleAndMark(&engine, &done);
        QVERIFY(QTest::qWaitFor([&] { return done; }, 10000));
        QCOMPARE(rig.texts(), QStringList{"settled"});
    }

    void unusableLocalKeyRunsWithoutHistory()
    {
        Rig rig(Kind::publicEdition);
        // Five bytes are too short for a key; setupForEdition uses 32. It has to be set before the
        // start, when the history store is opened.
        rig.localKey = QByteArray(5, 'k');
        SyncEngine& engine = rig.start();
        QVERIFY(!engine.imageStore());
        rig.copyText(QStringLiteral("nowhere to go"));
        rig.poll();
        QVERIFY(rig.settle());
        // Without a store the copy is dropped and the engine keeps running, with an empty history
        // and no disk use.
        QVERIFY(engine.history().isEmpty());
        QCOMPARE(engine.historyDiskUsage(), 0);
    }

    void setupForEdition()
    {
        UserDefaults defaults{QString()};
        MemoryPasteboard pasteboard;
        MemoryKeychain keychain;
        // Counts how often the local key is asked for. Both setups get the same function, and the
        // final count of 1 shows that the personal edition never calls it.
        int keyAsks = 0;
        const auto key = [&]() -> std::optional<QByteArray> {
            ++keyAsks;
            return QByteArray(32, 'k');
        };

        const Edition publicEdition = Edition::publicEdition(Edition::publicBundleID);
        const SyncEngine::Setup open = SyncEngine::Setup::forEdition(publicEdition, defaults, pasteboard, key, keychain);
        // The account lists this computer by the name its sign-in gives.
        QCOMPARE(open.deviceName, CloudAuth::deviceName(ComputerName::current().value_or(QStringLiteral("Mac"))));
        // The public edition's setup uses a link store in memory, which is empty at first. The
        // personal edition's uses a LinkStore under the edition's keychain service.
        QVERIFY(dynamic_cast<MemoryLinkStore*>(open.store.get()));
        QVERIFY(!open.store->load());
        QCOMPARE(open.localHistoryKey, std::optional<QByteArray>(QByteArray(32, 'k')));
        QCOMPARE(open.historyDirectory, HistoryStore::defaultDirectory());
        QVERIFY(open.systemEvents);

        const Edition personal = Edition::personal();
        const SyncEngine::Setup mine = SyncEngine::Setup::forEdition(personal, defaults, pasteboard, key, keychain);
        const auto* store = dynamic_cast<LinkStore*>(mine.store.get());
        QVERIFY(store);
        QCOMPARE(store->service(), personal.keychainService);
        QCOMPARE(store->account(), QString("link-code"));
        // The personal edition has no local key, which is why its history has to wait for a link.
        QVERIFY(!mine.localHistoryKey);
        QCOMPARE(mine.deviceName, QString("Mac"));
        QCOMPARE(keyAsks, 1);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "TestSyncEngine.moc"
