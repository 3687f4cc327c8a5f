// Link changes, the key that seals the history in each edition, and the pause switch.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "Support/SyncEngineRig.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QtTest>

using namespace pemzo;
using namespace pemzo::test;

using Rig = SyncEngineRig;
using Kind = SyncEngineRig::EditionKind;

// Takes a SyncEngine through link changes, unlinking and pausing, and checks what survives in
// memory, in the defaults, in the link store and on disk. Tests that need recorded clips call
// linkAndRecord first, make one change, then compare the history, the upload queue and the stored
// position with their earlier values. Several restart the rig at the end, because only a new
// engine shows that the files agree with what the old one held. The two editions part ways on a
// different link or an unlink: the public one keeps its history, the personal one wipes it. The
// metatype declarations let these types travel through the QTest data columns.
Q_DECLARE_METATYPE(SyncEngineRig::EditionKind)
Q_DECLARE_METATYPE(SyncEngine::Status)
Q_DECLARE_METATYPE(LinkCode)

namespace {

// Lists bare file names from both folders together. A folder that does not exist adds nothing, so
// an empty result covers both "never created" and "emptied". After linkAndRecord the list holds
// one name, the image's, as the short text needs no side file.
QStringList sideFiles(const Rig& rig)
{
    QStringList files;
    for (const char* folder : {"images", "rich"})
        files += QDir(rig.directory + QLatin1Char('/') + QLatin1String(folder)).entryList(QDir::Files);
    return files;
}

} // namespace

class TestSyncEngineLink : public QObject {
    Q_OBJECT

    // A started engine linked to link 1 with two recorded clips, both queued.
    void linkAndRecord(Rig& rig)
    {
        // The link goes straight into the store before the start, so the engine comes up already
        // linked. Going through setLink would count as a link change and reset the values set
        // below.
        QVERIFY(rig.links->save(Rig::link(1)));
        rig.start();
        rig.copyText(QStringLiteral("one"));
        rig.poll();
        rig.copyImage(Rig::png(16, 16));
        rig.poll();
        // An image is prepared in the background after the poll, so its entry and its file are
        // only certain once the rig has settled.
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), (QStringList{"<image>", "one"}));
        QCOMPARE(rig.engine->pendingUploads().size(), 2);
        // Neither value is what a reset leaves (0 and false), so a later check can tell "kept"
        // from "reset".
        rig.defaults.set(SyncEngine::lastSeqKey, 42);
        rig.defaults.set(SyncEngine::historyBackfilledKey, true);
    }

private Q_SLOTS:
    void fingerprint_data()
    {
        QTest::addColumn<LinkCode>("a");
        QTest::addColumn<LinkCode>("b");
        QTest::addColumn<bool>("same");

        // Each variant starts as a copy of a base link and changes one field, so a row that fails
        // names the field at fault. The second argument of Rig::link is the api level.
        LinkCode base = Rig::link(1);
        LinkCode otherToken = base;
        otherToken.token = QStringLiteral("changed");
        LinkCode otherKey = base;
        otherKey.key = QByteArray(32, 'q');
        LinkCode otherUrl = base;
        otherUrl.url = QUrl(QStringLiteral("https://other.example"));
        LinkCode account = Rig::link(1, 2);
        LinkCode accountNewToken = account;
        accountNewToken.token = QStringLiteral("fresh");
        LinkCode account3 = Rig::link(1, 3);

        QTest::newRow("same link") << base << base << true;
        QTest::newRow("token counts below api 2") << base << otherToken << false;
        QTest::newRow("key counts") << base << otherKey << false;
        QTest::newRow("url counts") << base << otherUrl << false;
        // From api 2 on the token can be renewed while the link stays the same. If it counted, a
        // renewal would look like a different link and cost the personal edition its history.
        QTest::newRow("account token does not count") << account << accountNewToken << true;
        QTest::newRow("api counts from 2 on") << account << account3 << false;
        // Both links come from the same number and differ in api level, which is enough to make
        // them different links.
        QTest::newRow("api 1 and 2 differ") << base << account << false;
    }

    void fingerprint()
    {
        QFETCH(LinkCode, a);
        QFETCH(LinkCode, b);
        QFETCH(bool, same);
        const QString fa = SyncEngine::fingerprint(a);
        // SHA-256 gives 32 bytes, written as 64 hex digits.
        QCOMPARE(fa.size(), 64);
        QVERIFY(QRegularExpression("^[0-9a-f]{64}$").match(fa).hasMatch());
        // Comparing the equality itself with the expected flag lets one line serve the rows that
        // must match and those that must not.
        QCOMPARE(fa == SyncEngine::fingerprint(b), same);
    }

    void fingerprintIsTheHashOfItsParts()
    {
        LinkCode link;
        link.url = QUrl(QStringLiteral("https://sync.example"));
        link.token = QStringLiteral("tok");
        link.key = QByteArray(32, '\0');
        // The hashed text is written out here instead of being built by the engine's own helpers,
        // which pins the order url, token, key and the '|' between them. Any change to that format
        // would make a fingerprint saved earlier differ from the one computed for the very same
        // link.
        const QByteArray text = "https://sync.example|tok|AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
        QCOMPARE(SyncEngine::fingerprint(link),
                 QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
    }

    void sameLinkAgainKeepsTheHistory_data()
    {
        QTest::addColumn<Kind>("edition");
        QTest::newRow("public") << Kind::publicEdition;
        QTest::newRow("personal") << Kind::personal;
    }

    void sameLinkAgainKeepsTheHistory()
    {
        // Both editions must treat an equal link as no change, though they react differently to a
        // new one.
        QFETCH(Kind, edition);
        Rig rig(edition);
        linkAndRecord(rig);
        SyncEngine& engine = *rig.engine;
        const QList<HistoryItem> before = engine.history();
        QVERIFY(engine.setLink(Rig::link(1)));
        QCOMPARE(engine.history(), before);
        QCOMPARE(engine.pendingUploads().size(), 2);
        // The position stays at 42; a reset here would start the sync from 0 again for a link that
        // never changed.
        QCOMPARE(rig.defaults.integer(SyncEngine::lastSeqKey), 42);
        QVERIFY(rig.defaults.boolValue(SyncEngine::historyBackfilledKey));
        QVERIFY(engine.isCurrentLink(Rig::link(1)));
        // Reading the image back goes further than comparing entries: the side file must still
        // exist and still open with the key in use.
        QCOMPARE(engine.content(engine.history().first())->data, Rig::png(16, 16));
    }

    void sameLinkAgainKeepsACopyBeingPrepared()
    {
        Rig rig(Kind::personal);
        linkAndRecord(rig);
        SyncEngine& engine = *rig.engine;
        // There is no settle between this copy and setLink, so the link is set while the image is
        // still being prepared. Saving the same link must not replace the store that the
        // preparation is going to write to.
        rig.copyImage(Rig::png(600, 400, 8));
        rig.poll();
        QVERIFY(engine.setLink(Rig::link(1)));
        QVERIFY(rig.settle());
        QCOMPARE(rig.texts(), (QStringList{"<image>", "<image>", "one"}));
        // Its sealed file is still there.
        const std::optional<ClipContent> image = engine.content(engine.history().first());
        QVERIFY(image);
        QCOMPARE(image->data, Rig::png(600, 400, 8));
        // After a restart the image can only come from disk, so this also proves that the entry
        // and its file were written under a key the new engine has.
        rig.restart();
        const std::optional<ClipContent> reloaded = rig.engine->content(rig.engine->history().first());
        QVERIFY(reloaded);
        QCOMPARE(reloaded->data, Rig::png(600, 400, 8));
    }

    // The personal edition seals its history with the link's key, so a different link leaves no
    // place for the old clips: entries, queue, side files and position all go.
    void differentLinkPersonalWipesTheHistory()
    {
        Rig rig(Kind::personal);
        linkAndRecord(rig);
        SyncEngine& engine = *rig.engine;
        int changes = rig.changes;
        QVERIFY(engine.setLink(Rig::link(2)));
        QVERIFY(rig.changes > changes);
        QVERIFY(engine.history().isEmpty());
        QVERIFY(engine.pendingUploads().isEmpty());
        QCOMPARE(rig.defaults.integer(SyncEngine::lastSeqKey), 0);
        QVERIFY(!rig.defaults.boolValue(SyncEngine::historyBackfilledKey));
        // The new fingerprint must be stored with the wipe. It is what identifies the link the
        // remaining data belongs to.
        QCOMPARE(rig.defaults.string(SyncEngine::linkFingerprintKey),
                 std::optional<QString>(SyncEngine::fingerprint(Rig::link(2))));
        QVERIFY(sideFiles(rig).isEmpty());

        // Copies go on under the new key, and the old link's clips are gone for good.
        rig.copyText(QStringLiteral("new link"));
        rig.poll();
        QVERIFY(rig.settle());
        // Only the clip copied after the change comes back, which shows that the old rows left the
        // database and not just the list in memory.
        rig.restart();
        QCOMPARE(rig.texts(), QStringList{"new link"});
        QVERIFY(rig.engine->isCurrentLink(Rig::link(2)));
    }

    // The public edition seals with a local key that does not depend on the link, so the clips
    // stay readable. What belongs to the old connection is still dropped: the queue, the position
    // and the backfill mark.
    void differentLinkPublicKeepsTheHistory()
    {
        Rig rig(Kind::publicEdition);
        linkAndRecord(rig);
        SyncEngine& engine = *rig.engine;
        const QList<HistoryItem> before = engine.history();
        const int changes = rig.changes;
        // Taken before the change, as the number of announcements expected below depends on
        // whether the status moves: one more if it does, none if it stays.
        const SyncEngine::Status status = engine.status();
        QVERIFY(engine.setLink(Rig::link(2)));
        QCOMPARE(engine.history(), before);
        QVERIFY(engine.pendingUploads().isEmpty());
        // The stored queue is checked besides the one in memory; otherwise a restart could bring
        // back uploads meant for the old link.
        QVERIFY(engine.imageStore()->loadPending().isEmpty());
        QCOMPARE(rig.defaults.integer(SyncEngine::lastSeqKey), 0);
        QVERIFY(!rig.defaults.boolValue(SyncEngine::historyBackfilledKey));
        // The history did not change, so nothing is announced for it; only
        // the new connection's status is.
        QCOMPARE(rig.changes, changes + (engine.status() == status ? 0 : 1));
        rig.restart();
        QCOMPARE(rig.texts(), (QStringList{"<image>", "one"}));
    }

    void firstLinkCountsAsAChange()
    {
        Rig rig(Kind::publicEdition);
        // Leftover values without any saved link. With nothing to compare against, the first link
        // is treated as a different one, so 9 and true go back to 0 and false.
        rig.defaults.set(SyncEngine::lastSeqKey, 9);
        rig.defaults.set(SyncEngine::historyBackfilledKey, true);
        SyncEngine& engine = rig.start();
        QVERIFY(engine.setLink(Rig::link(1)));
        QCOMPARE(rig.defaults.integer(SyncEngine::lastSeqKey), 0);
        QVERIFY(!rig.defaults.boolValue(SyncEngine::historyBackfilledKey));
    }

    void failedSaveChangesNothing_data()
    {
        QTest::addColumn<Kind>("edition");
        QTest::newRow("public") << Kind::publicEdition;
        QTest::newRow("personal") << Kind::personal;
    }

    void failedSaveChangesNothing()
    {
        QFETCH(Kind, edition);
        Rig rig(edition);
        MemoryKeychain keychain;
        // The store must be swapped before linkAndRecord, which saves the link through it and then
        // starts the engine.
        rig.links = std::make_shared<LinkStore>("service", "link-code", keychain);
        linkAndRecord(rig);
        SyncEngine& engine = *rig.engine;
        const QList<HistoryItem> before = engine.history();
        // Writes fail only from here on, so link 1 is safely stored and just the change to link 2
        // is refused.
        keychain.setWritesFail(true);
        // The link has to be saved before anything is reset or wiped. In the other order a refused
        // write would leave the personal edition with its old link and no history.
        QVERIFY(!engine.setLink(Rig::link(2)));
        QVERIFY(engine.isCurrentLink(Rig::link(1)));
        QCOMPARE(engine.history(), before);
        QCOMPARE(engine.pendingUploads().size(), 2);
        QCOMPARE(rig.defaults.integer(SyncEngine::lastSeqKey), 42);
        QCOMPARE(rig.links->load(), std::optional<LinkCode>(Rig::link(1)));
        QCOMPARE(sideFiles(rig).size(), 1);
    }

    void setLinkWhilePausedStaysPaused()
    {
        Rig rig(Kind::personal);
        // The switch is read from the defaults at start, so it has to be set before the engine
        // exists.
        rig.defaults.set(SyncEngine::pausedKey, true);
        SyncEngine& engine = rig.start();
        // Saving the link succeeds, but a new link alone must not lift the pause and connect.
        QVERIFY(engine.setLink(Rig::link(1)));
        QCOMPARE(engine.status(), SyncEngine::Status::paused());
    }

    void unlink_data()
    {
        QTest::addColumn<Kind>("edition");
        QTest::newRow("public keeps the history") << Kind::publicEdition;
        QTest::newRow("personal removes it") << Kind::personal;
    }

    void unlink()
    {
        QFETCH(Kind, edition);
        Rig rig(edition);
        linkAndRecord(rig);
        SyncEngine& engine = *rig.engine;
        const QList<HistoryItem> before = engine.history();
        const int changes = rig.changes;
        QVERIFY(engine.unlink());

        QVERIFY(!engine.isLinked());
        QVERIFY(!rig.links->load());
        QCOMPARE(engine.status(), SyncEngine::Status::notLinked());
        QVERIFY(rig.changes > changes);
        // These two keys are removed outright, not set to an empty value, while the position only
        // has to read as 0.
        QVERIFY(!rig.defaults.contains(SyncEngine::linkFingerprintKey));
        QVERIFY(!rig.defaults.contains(SyncEngine::historyBackfilledKey));
        QCOMPARE(rig.defaults.integer(SyncEngine::lastSeqKey), 0);
        QVERIFY(engine.pendingUploads().isEmpty());
        if (edition == Kind::publicEdition) {
            QCOMPARE(engine.history(), before);
            QVERIFY(engine.imageStore()->loadPending().isEmpty());
            // The image kept in the history still needs its one side file.
            QCOMPARE(sideFiles(rig).size(), 1);
        } else {
            QVERIFY(engine.history().isEmpty());
            // Without a link the personal edition has no key to seal with, and so no store at all.
            QVERIFY(!engine.imageStore());
            QVERIFY(sideFiles(rig).isEmpty());
            // Opens the folder with the old link's key. An empty load then means the clips are
            // gone, not merely that the engine has lost the key to them.
            HistoryStore leftover(rig.directory, ClipCrypto(Rig::link(1).key));
            QVERIFY(leftover.load().isEmpty());
        }
        rig.restart();
        QVERIFY(!rig.engine->isLinked());
        QCOMPARE(rig.engine->history().size(), edition == Kind::publicEdition ? 2 : 0);
    }

    void unlinkThatTheKeychainRefusesChangesNothing()
    {
        Rig rig(Kind::personal);
        MemoryKeychain keychain;
        rig.links = std::make_shared<LinkStore>("service", "link-code", keychain);
        linkAndRecord(rig);
        SyncEngine& engine = *rig.engine;
        const QList<HistoryItem> before = engine.history();
        const SyncEngine::Status status = engine.status();
        // A locked keychain refuses to remove the link. Unlink must find that out before it
        // touches the history, or a wiped list would be left beside a link that still exists.
        keychain.setLocked(true);

        QVERIFY(!engine.unlink());
        QVERIFY(engine.isLinked());
        QCOMPARE(engine.status(), status);
        QCOMPARE(engine.history(), before);
        QCOMPARE(rig.defaults.integer(SyncEngine::lastSeqKey), 42);
        // Unlocked before the restart, as the new engine has to read the link from this keychain.
        keychain.setLocked(false);
        // What the next start sees agrees with what the engine showed.
        rig.restart();
        QVERIFY(rig.engine->isLinked());
        QCOMPARE(rig.engine->history().size(), 2);
    }

    void deletesAroundLinkChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("completed");
        QTest::newRow("setLink completes it") << "setLink" << true;
        QTest::newRow("stop completes it") << "stop" << true;
        QTest::newRow("unlink drops it") << "unlink" << false;
    }

    // A deleted clip stays open to undo for a while and its image file stays with it. Each row
    // ends that wait in another way: setLink and stop finish the delete and remove the file,
    // unlink forgets it and leaves the file in place.
    void deletesAroundLinkChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, completed);
        Rig rig(Kind::publicEdition);
        linkAndRecord(rig);
        SyncEngine& engine = *rig.engine;
        // The copy is taken before the delete, since the file name is needed after the entry has
        // left the history.
        const HistoryItem image = engine.history().first();
        engine.deleteItem(image);
        if (change == "setLink")
            QVERIFY(engine.setLink(Rig::link(2)));
        else if (change == "stop")
            engine.stop();
        else
            QVERIFY(engine.unlink());
        // Whichever way the wait ended, nothing may be left to undo: a clip restored now could
        // point to a file that is gone.
        QVERIFY(!engine.lastDeleted());
        QVERIFY(!engine.undoDelete());
        const bool fileGone = !QFile::exists(rig.directory + "/images/" + image->kind.file);
        QCOMPARE(fileGone, completed);
        // Nothing fires later either.
        rig.clock.advance(10);
        // The file's state is the same as before the clock moved, so no timer of the delete
        // outlived the change.
        QCOMPARE(!QFile::exists(rig.directory + "/images/" + image->kind.file), completed);
        QCOMPARE(rig.texts(), QStringList{"one"});
    }

    void relinkDropsACopyPreparedForTheOldStore()
    {
        Rig rig(Kind::personal);
        linkAndRecord(rig);
        SyncEngine& engine = *rig.engine;
        // Being prepared, or waiting, when the link changes.
        rig.copyImage(Rig::png(600, 400, 5));
        rig.poll();
        rig.copyText(QStringLiteral("also for the old link"));
        rig.poll();
        // The image is still being prepared and the text copied after it may be waiting its turn.
        // Both were taken under link 1, so neither may land in the store of link 2, however late
        // the preparation ends.
        QVERIFY(engine.setLink(Rig::link(2)));
        QVERIFY(rig.settle());
        QVERIFY(engine.history().isEmpty());
        QVERIFY(sideFiles(rig).isEmpty());
        rig.restart();
        QVERIFY(rig.engine->history().isEmpty());
    }

    void pauseSwitch_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<SyncEngine::Status>("status");
        // Having no link outranks the pause: without one the status is notLinked whether the
        // switch is on or off.
        QTest::newRow("pause with a link") << true << true << SyncEngine::Status::paused();
        QTest::newRow("pause without a link") << false << true << SyncEngine::Status::notLinked();
        QTest::newRow("resume without a link") << false << false << SyncEngine::Status::notLinked();
    }

    void pauseSwitch()
    {
        QFETCH(bool, linked);
        QFETCH(bool, paused);
        QFETCH(SyncEngine::Status, status);
        Rig rig(Kind::publicEdition);
        if (linked)
            QVERIFY(rig.links->save(Rig::link(1)));
        SyncEngine& engine = rig.start();
        const int changes = rig.changes;
        engine.setPaused(paused);
        QCOMPARE(engine.paused(), paused);
        QCOMPARE(engine.status(), status);
        // Moving the switch is announced even where the status stays the same, as in the rows
        // without a link.
        QVERIFY(rig.changes > changes);
        // Syncing needs a link and no pause. All three rows expect false: the first is paused, the
        // other two have no link.
        QCOMPARE(SyncEngineProbe::syncing(engine), linked && !paused);
        rig.restart();
        // The switch outlives the engine, so a paused program comes back paused.
        QCOMPARE(rig.engine->paused(), paused);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngineLink)
#include "TestSyncEngineLink.moc"
