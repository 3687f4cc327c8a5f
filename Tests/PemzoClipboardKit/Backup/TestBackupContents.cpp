/*
 * Checks that a backup archive written on one machine and applied on another carries the right
 * settings, clips, dictations, recordings, words and key. Machine a fills its stores and writes an
 * archive file; the tests then read its entries directly or let machine b apply it, and compare
 * the returned counts with what b holds. Both machines are rebuilt for each run in folders
 * numbered by a run counter, which also names the archive. Damaged archives are put together by
 * hand or cut after writing, to pin down which entry the failure names and what had been applied
 * before it.
 */
#include "PemzoClipboardKit/Backup/BackupContents.h"

#include "PemzoClipboardKit/Backup/BackupMachine.h"
#include "PemzoSyncCore/Backup/ArchiveFile.h"
#include "PemzoSyncCore/Backup/BackupFailure.h"
#include "PemzoSyncCore/Backup/PropertyList.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/FileError.h"
#include "Support/BackupFailures.h"
#include "Support/MemoryArchive.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace pemzo;
using namespace pemzo::test;
using Restored = BackupContents::Restored;

// The macro specializes a template of Qt's metatype system, so it has to stand at global scope,
// outside the unnamed namespace that follows.
Q_DECLARE_METATYPE(Restored)

namespace {

// The two machines get different 32-byte keys, as two separate computers would, so a restore has
// to work without sharing the first machine's key.
const QByteArray keyA = QByteArray(32, 'a');
const QByteArray keyB = QByteArray(32, 'b');
constexpr qint64 day = 86'400'000;
// A fixed moment in milliseconds since the epoch. Items are placed at offsets before it, so their
// order is the same on each run and doesn't hang on the real clock.
constexpr qint64 now = 1'750'000'000'000;

// Both machines are built with this same link. The archives here pass between them as files on
// disk, so no server is started for it.
LinkCode link()
{
    return LinkCode{QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("token"), QByteArray(32, 'k'), 1};
}

// A keyring that can't be read but takes writes, as a Secret Service may
// while its collection is locked: the one where a key would be lost.
class UnreadableKeychain final : public Keychain {
public:
    // Reports an error, not a missing item. Code that took the two for the same would conclude
    // that no key is stored and go on to write one.
    ReadResult read(const QString&, const QString&) override
    {
        return {Status::error, {}, QStringLiteral("locked")};
    }
    // Lets the write through to a second keychain and reports its result, so that a write which
    // should not have happened leaves a trace.
    bool write(const QString& service, const QString& account, const QByteArray& data) override
    {
        return written.write(service, account, data);
    }
    Status remove(const QString&, const QString&) override { return Status::error; }
    // Holds what got through write(). aiKey() opens a key store on it afterwards, since reading
    // through the outer class gives an error whatever was written.
    MemoryKeychain written;
};

// Reads the settings entry back out of an archive. A missing entry or one that doesn't parse falls
// back to an empty value at its step, so the caller compares against an empty map and no empty
// optional is dereferenced.
QVariantMap settingsIn(const BackupArchiveReader& reader)
{
    return PropertyList::fromBinary(reader.data(BackupContents::settingsEntry, test::anyEntrySize).value_or(QByteArray()))
        .value_or(QVariant())
        .toMap();
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, not just around each function, so a row
// can't see what an earlier one stored. The temporary directory is shared by the whole run and
// goes with the object.
class TestBackupContents : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // m_a is the computer that is backed up, m_b the one that is restored to. They differ in
    // folder and key and share the link.
    std::unique_ptr<BackupMachine> m_a;
    std::unique_ptr<BackupMachine> m_b;
    // Counts the rows run so far. It is part of both machines' folder names and of the archive's
    // name, which keeps a row from finding files of the row before.
    int m_run = 0;

    QString archive() const { return m_dir.filePath(QStringLiteral("backup-%1.archive").arg(m_run)); }

private Q_SLOTS:
    // Raises the counter first, as the folder names are made from it and archive() reads it later
    // in the same row.
    void init()
    {
        ++m_run;
        m_a = std::make_unique<BackupMachine>(m_dir.filePath(QStringLiteral("a%1").arg(m_run)), link(), keyA);
        m_b = std::make_unique<BackupMachine>(m_dir.filePath(QStringLiteral("b%1").arg(m_run)), link(), keyB);
    }

    // Runs after a failed row too. Clearing the edition override matters for retention(), which
    // sets the public edition: without this the rows after it would run under that edition.
    void cleanup()
    {
        m_a.reset();
        m_b.reset();
        Edition::setCurrentForTesting(std::nullopt);
    }

    void settingsThatTravel_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("travels");
        QTest::newRow("an exact key") << "appearance" << true;
        QTest::newRow("under a prefix") << "dictation.keepWarm" << true;
        // This key and the next share the "dictation." beginning with the row above and still stay
        // behind, so the prefix rule has exceptions that must win over it.
        QTest::newRow("the noisy hint's day") << "dictation.noisyHintDay" << false;
        QTest::newRow("the closer hint's day") << "dictation.closerHintDay" << false;
        QTest::newRow("historyLimit") << "historyLimit" << true;
        QTest::newRow("a longer key beginning with historyLimit") << "historyLimitOld" << false;
        QTest::newRow("modes.list") << "modes.list" << true;
        // The prefix counts with its dot: "modes.list" travels and the bare "modes" doesn't.
        QTest::newRow("a prefix without its dot") << "modes" << false;
        QTest::newRow("the backup switch") << "backup.auto" << true;
        QTest::newRow("the last backup's time") << "backup.lastSuccess" << false;
        QTest::newRow("the engine's pause") << "paused" << false;
        QTest::newRow("another voice key") << "voice.modelFolder" << false;
        QTest::newRow("the typing speed") << "insights.typingWPM" << true;
    }

    // Only what the user set travels: a registered default that was never
    // changed stays out, whatever its key.
    void settingsThatTravel()
    {
        QFETCH(QString, key);
        QFETCH(bool, travels);
        QCOMPARE(BackupContents::backedUp(key), travels);
        m_a->defaults.registerDefaults({{QStringLiteral("pasteDirectly"), true}});
        m_a->defaults.set(key, QStringLiteral("set"));
        const QVariantMap kept = m_a->contents().settingsToBackUp();
        // The one key or nothing at all. "pasteDirectly" was only registered as a default above,
        // so it must be missing in both cases.
        QCOMPARE(kept.keys(), travels ? QStringList{key} : QStringList{});
        const MacBackup::Stats stats = m_a->contents().write(archive(), false);
        // Compares the entry as read back from the file with the map handed out before, so a value
        // that changed in the property list's encoding would show.
        QCOMPARE(settingsIn(ArchiveFileReader(archive())), kept);
        // None of the keys in the rows is a shortcut, so a setting that travels must not raise
        // this count.
        QCOMPARE(stats.shortcuts, 0);
    }

    void counts_data()
    {
        QTest::addColumn<QVariantMap>("stored");
        // Qt Test wants a row's values to have the column's exact type, hence qint64(0) in the
        // rows where a plain 0 would be an int.
        QTest::addColumn<qint64>("shortcuts");
        QTest::addColumn<qint64>("modes");
        QTest::newRow("nothing changed") << QVariantMap{} << qint64(0) << qint64(0);
        QTest::newRow("two shortcuts beside another key")
            << QVariantMap{{"hotKey", "Super+V"}, {"rewrite.pickerShortcut", "Ctrl+Alt+R"}, {"appearance", "dark"}}
            << qint64(2) << qint64(0);
        // Built from the list of shortcut keys itself. The fixed 9 in the row makes the test fail
        // when the list grows or shrinks without this row being looked at.
        QVariantMap all;
        for (const QString& key : BackupContents::shortcutKeys)
            all.insert(key, QByteArray("{}"));
        QTest::newRow("all nine") << all << qint64(9) << qint64(0);
        // Modes are counted as the elements of a JSON array kept as bytes, so three objects give
        // 3. The rows after it give 0 without failing the backup: an object, an array that breaks
        // off, and a valid array that is stored as a string instead of bytes.
        QTest::newRow("three modes") << QVariantMap{{"modes.list", QByteArray(R"([{"a":1},{"b":2},{"c":3}])")}}
                                     << qint64(0) << qint64(3);
        QTest::newRow("modes as an object") << QVariantMap{{"modes.list", QByteArray(R"({"a":1})")}} << qint64(0)
                                            << qint64(0);
        QTest::newRow("modes that aren't JSON") << QVariantMap{{"modes.list", QByteArray("[1,")}} << qint64(0)
                                                << qint64(0);
        QTest::newRow("modes kept as text") << QVariantMap{{"modes.list", "[1,2]"}} << qint64(0) << qint64(0);
    }

    void counts()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(qint64, shortcuts);
        QFETCH(qint64, modes);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            m_a->defaults.set(it.key(), it.value());
        // The counts come out of write() itself, so the test needs no look into the archive.
        const MacBackup::Stats stats = m_a->contents().write(archive(), false);
        QCOMPARE(stats.shortcuts, shortcuts);
        QCOMPARE(stats.modes, modes);
    }

    void entriesInOrder_data()
    {
        QTest::addColumn<bool>("recordings");
        QTest::newRow("with recordings") << true;
        QTest::newRow("without recordings") << false;
    }

    // Every entry in its place, and the counts of what was written; a
    // recording that can't be opened leaves its record without one.
    void entriesInOrder()
    {
        QFETCH(bool, recordings);
        BackupMachine& a = *m_a;
        // The items lie one second apart, each older than the one before. The expected order
        // further down, newest first, is therefore the order of these calls.
        const HistoryItem text = a.addStyledText(QStringLiteral("styled"), RichText{QByteArray("{\\rtf1 x}"), {}},
                                                 now - 1000);
        const HistoryItem image = a.addImage(SyncEngineRig::png(20, 10), now - 2000);
        const DictationRecord kept = a.addDictation(QStringLiteral("one"), now - 3000, DictationAudio::encode(
            QList<float>(16000, 0.1f), DictationAudio::Codec::aac(DictationAudio::bitRate)));
        const DictationRecord lost = a.addDictation(QStringLiteral("two"), now - 4000, DictationAudio::encode(
            QList<float>(8000, 0.2f), DictationAudio::Codec::aac(DictationAudio::bitRate)));
        const DictationRecord plain = a.addDictation(QStringLiteral("three"), now - 5000);
        QVERIFY(kept.audio && lost.audio);
        // Takes away the file while the record goes on naming it, so write() meets a recording it
        // can't open and has to carry on with the record alone.
        QVERIFY(QFile::remove(QDir(a.history->audioDirectory()).filePath(*lost.audio)));
        a.words->set(QStringLiteral("Pemzo"), {QStringLiteral("pem so")});
        a.words->set(QStringLiteral("gone"), {});
        // A removed word still travels as an entry of its own: words.json holds two elements at
        // the end of this test, while the stats count one word.
        a.words->remove(QStringLiteral("gone"));
        a.defaults.set(QStringLiteral("hotKey"), QStringLiteral("Super+V"));
        QVERIFY(a.keyStore().save(QStringLiteral("gsk-secret")));

        const MacBackup::Stats stats = a.contents().write(archive(), recordings);
        const ArchiveFileReader reader(archive());
        // A clip's rich text or image follows directly after the clip. The recordings come before
        // the JSON entries, and backup.json closes the archive with the counts of what precedes
        // it.
        QStringList expected{"clips/" + text->id, "rich/" + *text->rich, "clips/" + image->id,
                             "images/" + image->kind.file};
        // Of the three dictations just one adds an entry here: the second lost its file and the
        // third never had a recording.
        if (recordings)
            expected << BackupContents::audioPrefix + kept.id;
        expected << "dictations.json" << "words.json" << "settings.plist" << "groq-key" << "backup.json";
        QCOMPARE(reader.names(), expected);

        // Dictations counts records and recordings counts audio entries, so they part ways: 3 and
        // 1 with recordings, 3 and 0 without.
        MacBackup::Stats counted;
        counted.clips = 2;
        counted.images = 1;
        counted.dictations = 3;
        counted.words = 1;
        counted.shortcuts = 1;
        counted.recordings = recordings ? 1 : 0;
        QCOMPARE(stats, counted);
        // The counts are stored in the archive as well as returned. Both must agree, since a
        // restoring computer has just the stored ones.
        QCOMPARE(MacBackup::Stats::fromWire(*WireJson::parse(*reader.data("backup.json", test::anyEntrySize))), counted);
        QCOMPARE(*reader.data("groq-key", test::anyEntrySize), QByteArray("gsk-secret"));
        if (recordings)
            QCOMPARE(reader.data(BackupContents::audioPrefix + kept.id, test::anyEntrySize), a.history->audioData(*kept.audio));

        // The records go in the history's order, without file names, with their peaks.
        const QJsonArray records = QJsonDocument::fromJson(*reader.data("dictations.json", test::anyEntrySize)).array();
        QCOMPARE(records.size(), 3);
        QStringList ids;
        for (const QJsonValue& record : records) {
            ids << record["id"].toString();
            QVERIFY(!record.toObject().contains("audio"));
        }
        // The record whose recording is lost keeps its place between the others; it isn't dropped
        // along with the audio.
        QCOMPARE(ids, (QStringList{kept.id, lost.id, plain.id}));
        QCOMPARE(DictationRecord::fromJson(records[0].toObject())->peaks, kept.peaks);
        const QJsonArray words = QJsonDocument::fromJson(*reader.data("words.json", test::anyEntrySize)).array();
        QCOMPARE(words.size(), 2);
    }

    void aiKey_data()
    {
        QTest::addColumn<QString>("here");      // the key on the backed-up computer; "locked"
        QTest::addColumn<QString>("there");     // the key where it is restored; "locked"
        QTest::addColumn<bool>("withKeyStore");
        QTest::addColumn<bool>("travels");
        QTest::addColumn<QString>("after");     // the key there afterwards ("locked": what was written)
        QTest::newRow("the key lands where none is") << "gsk-A" << "" << true << true << "gsk-A";
        QTest::newRow("no key, no entry") << "" << "" << true << false << "";
        QTest::newRow("a locked keyring sends none") << "locked" << "" << true << false << "";
        QTest::newRow("a key already there stays") << "gsk-A" << "gsk-B" << true << true << "gsk-B";
        QTest::newRow("nothing written into a keyring that can't be read")
            << "gsk-A" << "locked" << true << true << "";
        QTest::newRow("without a key store") << "gsk-A" << "" << false << false << "";
    }

    // Writes a backup with the key state `here`, applies it to a machine with the key state
    // `there`, and looks at the key afterwards. "locked" stands for a keyring that holds or takes
    // a key but can't be read, which both sides have to tell apart from having no key.
    void aiKey()
    {
        QFETCH(QString, here);
        QFETCH(QString, there);
        QFETCH(bool, withKeyStore);
        QFETCH(bool, travels);
        QFETCH(QString, after);
        m_a->addText(QStringLiteral("a clip"), now);
        if (here == u"locked") {
            // The key is saved before the lock closes, so it exists and can't be read. The archive
            // must then leave the entry out, just as it does when there is no key.
            QVERIFY(m_a->keyStore().save(QStringLiteral("gsk-A")));
            m_a->keychain.setLocked(true);
        } else if (!here.isEmpty()) {
            QVERIFY(m_a->keyStore().save(here));
        }
        (void)m_a->contents(withKeyStore).write(archive(), false);
        m_a->keychain.setLocked(false);
        const ArchiveFileReader reader(archive());
        QCOMPARE(reader.data("groq-key", test::anyEntrySize).has_value(), travels);

        // Stands before the key store and the contents built on it, and so outlives both.
        UnreadableKeychain unreadable;
        if (!there.isEmpty() && there != u"locked")
            QVERIFY(m_b->keyStore().save(there));
        const GroqKeyStore target = there == u"locked"
            ? GroqKeyStore(BackupMachine::service, GroqKeyStore::defaultAccount, unreadable)
            : m_b->keyStore();
        // Put together by hand, not through m_b->contents(), so that the key store can be the one
        // on the unreadable keychain.
        const BackupContents contents(*m_b->engine, *m_b->history, *m_b->words, m_b->defaults,
                                      withKeyStore ? std::optional<GroqKeyStore>(target) : std::nullopt);
        (void)contents.apply(reader);
        // The unreadable keychain can't tell what it was given, so the look goes to the keychain
        // behind its writes. An empty result means that apply() wrote nothing.
        if (there == u"locked")
            QCOMPARE(GroqKeyStore(BackupMachine::service, GroqKeyStore::defaultAccount, unreadable.written)
                         .load()
                         .value_or(QString()),
                     after);
        else
            QCOMPARE(m_b->keyStore().load().value_or(QString()), after);
    }

    void retention_data()
    {
        QTest::addColumn<bool>("publicEdition");
        QTest::addColumn<bool>("migrated");
        QTest::addColumn<bool>("written");
        QTest::newRow("personal, chosen here") << false << true << true;
        QTest::newRow("personal, never chosen") << false << false << false;
        QTest::newRow("public, never chosen") << true << false << true;
    }

    // A retention value travels in the archive in all three rows; what differs is whether apply()
    // accepts it. In the personal edition it needs the "retentionMigrated" mark beside it, while
    // the public edition takes it without.
    void retention()
    {
        QFETCH(bool, publicEdition);
        QFETCH(bool, migrated);
        QFETCH(bool, written);
        m_a->defaults.set(QStringLiteral("dictation.retention"), QStringLiteral("week"));
        m_a->defaults.set(QStringLiteral("appearance"), QStringLiteral("dark"));
        if (migrated)
            m_a->defaults.set(QStringLiteral("dictation.retentionMigrated"), true);
        (void)m_a->contents().write(archive(), false);
        // Switched after the backup is written, so the archive comes from the same edition in each
        // row and just the restore sees the change.
        if (publicEdition)
            Edition::setCurrentForTesting(Edition::publicEdition(Edition::publicBundleID));
        const Restored restored = m_b->contents().apply(ArchiveFileReader(archive()));
        QCOMPARE(m_b->defaults.string(QStringLiteral("dictation.retention")).has_value(), written);
        QCOMPARE(m_b->defaults.string(QStringLiteral("appearance")), QStringLiteral("dark"));
        // One for "appearance", one for the mark when it was set, one for the retention when it
        // was accepted: 3, 1 and 2 for the three rows.
        QCOMPARE(restored.settings, 1 + int(migrated) + int(written));
    }

    // The second time, only the settings are written again.
    void applyingTwiceAddsNothing()
    {
        BackupMachine& a = *m_a;
        a.addText(QStringLiteral("first"), now - 1000);
        a.addImage(SyncEngineRig::png(8, 8), now - 2000);
        a.addDictation(QStringLiteral("said"), now - 3000,
                       DictationAudio::encode(QList<float>(16000, 0.1f), DictationAudio::Codec::aac(24000)));
        a.words->set(QStringLiteral("Pemzo"), {});
        a.defaults.set(QStringLiteral("appearance"), QStringLiteral("dark"));
        (void)a.contents().write(archive(), true);

        const ArchiveFileReader reader(archive());
        // Two clips, one dictation with its recording, one word and one setting.
        QCOMPARE(m_b->contents().apply(reader), (Restored{2, 1, 1, 1, 1}));
        const QJsonObject once = m_b->snapshot();
        // Clips, records, recordings and words that are already there count as nothing put back.
        // The setting is written over with the same value and counts again.
        QCOMPARE(m_b->contents().apply(reader), (Restored{0, 0, 0, 0, 1}));
        QCOMPARE(m_b->snapshot(), once);
        QDir recordings(m_b->history->audioDirectory());
        // One file, not two: the second run must not store the recording again under another name,
        // which the counts alone wouldn't show.
        QCOMPARE(recordings.entryList(QDir::Files).size(), 1);
    }

    // More recordings than are decoded at once: each comes back to its own
    // record, with its own waveform.
    void manyRecordingsEachToItsRecord()
    {
        // Each take has its own length, from 1,600 samples for the first to 17,600 for the last.
        // Levels repeat after five takes, but no two takes share both, so recordings that swapped
        // records would show in the comparison.
        for (int i = 0; i < 11; ++i) {
            const QByteArray sound = *DictationAudio::encode(QList<float>(1600 * (i + 1), 0.05f * float(i % 5 + 1)),
                                                             DictationAudio::Codec::aac(DictationAudio::bitRate));
            m_a->addDictation(QStringLiteral("take %1").arg(i), now - i * 1000, sound);
        }
        m_a->addDictation(QStringLiteral("without a recording"), now - 20'000);
        (void)m_a->contents().write(archive(), true);

        const Restored restored = m_b->contents().apply(ArchiveFileReader(archive()));
        QCOMPARE(restored.dictations, 12);
        // Eleven for twelve records: the last one was written without a recording and must come
        // back without one, not with a neighbour's.
        QCOMPARE(restored.recordings, 11);
        QCOMPARE(m_b->snapshot()["dictations"], m_a->snapshot()["dictations"]);
    }

    // A recording the disk refuses fails the restore with the disk's error;
    // the records taken name no recording that isn't there, and the next
    // restore, with the disk well again, puts back what they lack.
    void recordingThatCantBeStored()
    {
        const QByteArray sound =
            *DictationAudio::encode(QList<float>(16000, 0.1f), DictationAudio::Codec::aac(DictationAudio::bitRate));
        const DictationRecord sent = m_a->addDictation(QStringLiteral("from the backup"), now, sound);
        m_a->addDictation(QStringLiteral("stored too"), now - 1000, sound);
        (void)m_a->contents().write(archive(), true);
        // A file where the recordings' folder would be.
        const QString folder = m_b->history->audioDirectory();
        // A plain file takes the folder's path. Creating anything beneath it then fails with
        // ENOTDIR, which works even where the tests run with rights that ignore file permissions.
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        const ArchiveFileReader reader(archive());
        QString failure;
        // Catches just the file error. Any other exception leaves the test function and fails it,
        // so the kind of the error is checked along with its text.
        try {
            (void)m_b->contents().apply(reader);
        } catch (const FileError& error) {
            failure = error.description();
        }
        QCOMPARE(failure, folder + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(ENOTDIR)));
        const QList<DictationRecord> taken = m_b->history->records();
        QCOMPARE(taken.size(), 2);
        // Both records are in, though neither recording could be stored. With the name and the
        // peaks left empty, nothing points at a file that doesn't exist, and the next restore can
        // see what is lacking.
        for (const DictationRecord& record : taken) {
            QVERIFY(!record.audio);
            QVERIFY(!record.peaks);
        }
        QCOMPARE(m_b->history->record(sent.id)->text, sent.text);

        QVERIFY(QFile::remove(folder));
        const Restored again = m_b->contents().apply(reader);
        // The records count as present this time, so 0 of them are taken, yet both recordings are
        // filled in beside them.
        QCOMPARE(again.dictations, 0);
        QCOMPARE(again.recordings, 2);
        QCOMPARE(m_b->snapshot()["dictations"], m_a->snapshot()["dictations"]);
    }

    void recordingsOnlyWhereTheRecordIsTaken_data()
    {
        QTest::addColumn<QString>("there"); // what the restoring computer holds under the id
        QTest::addColumn<int>("dictations");
        QTest::addColumn<int>("recordings");
        QTest::newRow("nothing") << "" << 1 << 1;
        QTest::newRow("a record of its own with its recording") << "kept" << 0 << 0;
        QTest::newRow("a record of its own without one") << "lacking" << 0 << 1;
        QTest::newRow("a record of its own naming one that is gone") << "gone" << 0 << 1;
        // The one row where the record is replaced and its recording isn't: the local audio stays
        // and gets the backup's text.
        QTest::newRow("a recovered placeholder") << "placeholder" << 1 << 0;
    }

    // A recording is never stored beside a record that keeps its own; one
    // here that lacks its recording gets the backup's, and keeps the rest.
    void recordingsOnlyWhereTheRecordIsTaken()
    {
        QFETCH(QString, there);
        QFETCH(int, dictations);
        QFETCH(int, recordings);
        const QByteArray sound =
            *DictationAudio::encode(QList<float>(16000, 0.1f), DictationAudio::Codec::aac(DictationAudio::bitRate));
        const DictationRecord sent = m_a->addDictation(QStringLiteral("from the backup"), now, sound);
        (void)m_a->contents().write(archive(), true);

        // The local record starts as a copy of the one sent, so both have the same id. Audio and
        // peaks are cleared, and the branches below put back what their row needs.
        DictationRecord local = sent;
        local.audio.reset();
        local.peaks.reset();
        // True for the rows where this computer has a record that must keep its text. The empty
        // row and the placeholder take the backup's record.
        const bool own = there == u"kept" || there == u"lacking" || there == u"gone";
        if (there == u"kept") {
            const QByteArray mine = *DictationAudio::encode(QList<float>(8000, 0.2f),
                                                            DictationAudio::Codec::aac(DictationAudio::bitRate));
            // Uses another length and level than the recording sent, so the two can be told apart
            // when the stored bytes are compared at the end.
            const auto saved = m_b->history->importAudio(mine, local.id);
            QVERIFY(saved);
            local.audio = saved->file;
            local.peaks = saved->peaks;
        } else if (there == u"gone") {
            // Names the file a recording of this record would have, without storing one. A restore
            // that trusted the name would leave the record pointing at nothing.
            local.audio = local.id + QStringLiteral(".bin");
        }
        if (own) {
            local.text = QStringLiteral("kept here");
            m_b->history->add(local);
        } else if (there == u"placeholder") {
            // Within this block `own` means the recording's bytes and hides the flag declared
            // above.
            const QByteArray own = *DictationAudio::encode(QList<float>(8000, 0.3f),
                                                           DictationAudio::Codec::aac(DictationAudio::bitRate));
            const auto saved = m_b->history->importAudio(own, local.id);
            QVERIFY(saved);
            // These fields make the record a placeholder: no text, with the error and the input of
            // a recovered recording. The audio it names is real and must survive the restore.
            local.text.clear();
            local.error = DictationHistory::recoveredError;
            local.input = QString(DictationHistory::recoveredInput);
            local.audio = saved->file;
            m_b->history->add(local);
        }
        // Read before apply(), since the record's audio name and the bytes behind it are what the
        // restore might replace. Empty in the rows without a readable recording.
        const std::optional<DictationRecord> before = m_b->history->record(sent.id);
        const std::optional<QByteArray> ownAudio =
            before && before->audio ? m_b->history->audioData(*before->audio) : std::nullopt;

        const Restored restored = m_b->contents().apply(ArchiveFileReader(archive()));
        QCOMPARE(restored.dictations, dictations);
        QCOMPARE(restored.recordings, recordings);
        const DictationRecord after = *m_b->history->record(sent.id);
        QCOMPARE(after.text, own ? QStringLiteral("kept here") : sent.text);
        const QStringList files = QDir(m_b->history->audioDirectory()).entryList(QDir::Files);
        // Exactly one file, named after the record's id. A second one would be a recording stored
        // beside a record that doesn't use it.
        QCOMPARE(files, QStringList{sent.id + ".bin"});
        QVERIFY(after.audio);
        if (there == u"placeholder" || there == u"kept")
            QCOMPARE(m_b->history->audioData(*after.audio), ownAudio);
        else
            QCOMPARE(m_b->history->audioData(*after.audio), std::optional<QByteArray>(sound));
        // The waveform goes with the recording.
        if (there != u"placeholder")
            QCOMPARE(after.peaks.has_value(), true);
        // What was put back is on disk: a restart finds it.
        DictationHistory reopened(m_b->folder, BackupMachine::service, LocalVault::defaultAccount, m_b->keychain);
        // Opens a second history on the same folder and keychain. A change held just in memory by
        // the first one would be missing here.
        QCOMPARE(reopened.record(sent.id)->audio, after.audio);
    }

    void damagedEntryStops_data()
    {
        QTest::addColumn<QString>("damaged");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<bool>("settingsApplied");
        QTest::addColumn<bool>("clipsApplied");
        QTest::newRow("settings that aren't a property list")
            << "settings.plist" << "The backup is damaged (settings.plist)." << false << false;
        QTest::newRow("a clip cut short") << "clip" << "" << true << false;
        QTest::newRow("the dictations cut short")
            << "dictations.json" << "The backup is damaged (dictations.json)." << true << true;
    }

    // The first entry that can't be read ends the restore with its name;
    // what came before it stays.
    void damagedEntryStops()
    {
        QFETCH(QString, damaged);
        QFETCH(QString, sentence);
        QFETCH(bool, settingsApplied);
        QFETCH(bool, clipsApplied);
        const HistoryItem clip = m_a->addText(QStringLiteral("a clip"), now);
        m_a->addDictation(QStringLiteral("said"), now);
        {
            // The archive is written piece by piece rather than by BackupContents, which allows a
            // chosen entry to be wrong. The order is still settings, clips, dictations, as the
            // restore reads them.
            ArchiveFileWriter writer(archive());
            writer.add("settings.plist", damaged == u"settings.plist"
                                             ? QByteArray("not a list")
                                             : PropertyList::toBinary(QVariantMap{{"appearance", "dark"}}));
            (void)m_a->engine->backUpHistory(writer);
            // Left out in the clip row, so that the clip is the last entry and the cut below falls
            // into its data.
            if (damaged != u"clip")
                writer.add("dictations.json", QByteArray(500, ' '));
            writer.close();
        }
        // Ten bytes off the end damage the last entry: 490 of the 500 bytes of dictations.json
        // remain, or the clip comes up short. The settings row isn't cut, as its damage is content
        // of full length that doesn't parse.
        if (damaged != u"settings.plist") {
            QFile file(archive());
            QVERIFY(file.resize(file.size() - 10));
        }
        // The clip's id is made at run time, so the row can't carry this sentence.
        if (damaged == u"clip")
            sentence = QStringLiteral("The backup is damaged (clips/%1).").arg(clip->id);
        const std::optional<MacBackup::Failure> failure =
            backupFailureOf([&] { (void)m_b->contents().apply(ArchiveFileReader(archive())); });
        QVERIFY(failure);
        QCOMPARE(failure->description(), sentence);
        // What was applied before the damaged entry isn't rolled back. The settings hold in both
        // later rows, and the clip is in when the dictations are the ones that fail.
        QCOMPARE(m_b->defaults.string("appearance").has_value(), settingsApplied);
        QCOMPARE(m_b->engine->history().size(), clipsApplied ? 1 : 0);
    }

    // An entry far past what a real backup holds is damaged by its length
    // alone: the restore stops at it before reading any of it.
    void anEntryPastItsBoundIsDamagedUnread_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("settingsApplied");
        // Shifting by 20 makes the number mebibytes: 160 << 20 is 167,772,160 bytes. The cast also
        // gives the value the column's type.
        QTest::newRow("a 160 MB words.json") << "words.json" << (qint64(160) << 20) << true;
        QTest::newRow("dictations.json past its bound")
            << "dictations.json" << BackupContents::mostDictationsBytes + 1 << true;
        QTest::newRow("settings.plist past its bound") << "settings.plist" << BackupContents::mostSettingsBytes + 1
                                                       << false;
    }

    void anEntryPastItsBoundIsDamagedUnread()
    {
        QFETCH(QString, entry);
        QFETCH(qint64, length);
        QFETCH(bool, settingsApplied);
        {
            ArchiveFileWriter writer(archive());
            // Gives the restore a good entry to apply before it meets the oversized one. When the
            // settings are the oversized entry there must be just that one, so nothing gets
            // applied.
            if (entry != u"settings.plist")
                writer.add("settings.plist", PropertyList::toBinary(QVariantMap{{"appearance", "dark"}}));
            writer.close();
        }
        {
            // The entry's header, and its length as a hole: nothing of it takes room on the disk.
            QFile file(archive());
            QVERIFY(file.open(QIODevice::Append));
            const QByteArray name = entry.toUtf8();
            // An entry's header is the name's length in two bytes, the name, and the data's length
            // in eight, the numbers in big-endian order. For "words.json" that makes 2 + 10 + 8 =
            // 20 bytes.
            QByteArray header(2 + name.size() + 8, Qt::Uninitialized);
            qToBigEndian(quint16(name.size()), header.data());
            std::memcpy(header.data() + 2, name.constData(), size_t(name.size()));
            qToBigEndian(quint64(length), header.data() + 2 + name.size());
            QVERIFY(file.write(header) == header.size());
            // Growing the file adds the data as zeros that were never written. The length in the
            // header is thus true, and the entry can't be refused for being cut short instead of
            // for its size.
            QVERIFY(file.resize(file.size() + length));
        }
        const std::optional<MacBackup::Failure> failure =
            backupFailureOf([&] { (void)m_b->contents().apply(ArchiveFileReader(archive())); });
        QVERIFY(failure);
        // The same sentence as for an entry that can't be read, so the user sees one kind of
        // damage with the entry's name.
        QCOMPARE(failure->description(), QStringLiteral("The backup is damaged (%1).").arg(entry));
        QCOMPARE(m_b->defaults.string("appearance").has_value(), settingsApplied);
    }
};

// The class with Q_OBJECT is declared in a source file, so the .moc include after this line is
// needed for its slots to be found and linked.
QTEST_MAIN(TestBackupContents)
#include "TestBackupContents.moc"
