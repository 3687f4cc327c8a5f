/*
 * Loads a dictation history over files that an older layout left behind, a sealed list in
 * dictations.bin and recordings in Dictations/, and checks what becomes of them. Each test plants
 * its files in the fixture's folder first, because records() is the call that takes them over and
 * logs the outcome. The import test then looks past the history, at the database's meta key and
 * row count and at the renamed list, and loads a second time to see that the outcome holds.
 */
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include "DictationHistoryFixture.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Store/ClipDatabase.h"
#include "PemzoVoice/DictationHistory/DictationLabels.h"
#include "Support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace pemzo;
using pemzo::test::DictationHistoryFixture;
using pemzo::test::LogCapture;

namespace {

constexpr qint64 now = pemzo::test::DictationHistoryFixture::now;

// toJson() takes an id such as "../escape" as it is, so a list can hold ids that the import has to
// refuse.
QJsonValue element(const QString& id, qint64 created, const QString& text = QStringLiteral("from the old list"))
{
    return *DictationRecord{.id = id, .text = text, .created = created, .seconds = 2}.toJson();
}

QByteArray json(const QJsonArray& array)
{
    return QJsonDocument(array).toJson();
}

} // namespace

class TestDictationHistoryLegacy : public QObject, private DictationHistoryFixture {
    Q_OBJECT

private:
    QStringList importedNames() const
    {
        return QDir(dir()).entryList({QStringLiteral("dictations.bin.imported*")}, QDir::Files);
    }

private Q_SLOTS:
    void init() { reset(); }

    void importsTheOldListOnce_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<QStringList>("records");  // after the load, newest first
        QTest::addColumn<QString>("legacy");       // the meta key, empty when unset
        QTest::addColumn<QStringList>("log");

        // 12 records, 2 elements that are no records and 1 id already here.
        QJsonArray fifteen;
        QStringList twelve;
        // created falls by one with each step, so the order of appending is already the
        // newest-first order that records() is held to.
        for (int i = 0; i < 12; ++i) {
            fifteen.append(element(QStringLiteral("old-%1").arg(i), now - 100'000 - i));
            twelve.append(QStringLiteral("old-%1").arg(i));
        }
        // The insertions shift later elements without reordering them. With "known" appended
        // below, the array has 12 + 2 + 1 = 15 elements; "known" was created at now, 100000 ahead
        // of old-0, and so leads the expected list.
        fifteen.insert(3, 42);
        fifteen.insert(7, QJsonObject{{"id", "no-seconds"}, {"text", "t"}, {"created", 1}});
        fifteen.append(element("known", now, "the old list's copy"));
        QTest::newRow("15 with 2 bad and 1 known")
            << json(fifteen) << false << QStringList{"known"} + twelve << "12 of 15"
            << QStringList{"dictations: imported 12 from the old list (3 already here or unreadable)"};

        // A list that adds nothing still counts as imported: the meta key is set and the file
        // renamed, so it isn't read again.
        QTest::newRow("all known") << json({element("known", now)}) << false << QStringList{"known"} << "0 of 1"
                                   << QStringList{"dictations: imported 0 from the old list (1 already here or unreadable)"};

        // Shared by the rows whose list stays where it is: no meta key is set, and the next start
        // logs the same line again.
        const QStringList notOpened{"dictations: the old list couldn't be opened; left in place"};
        QTest::newRow("under another key") << json({element("old", 1)}) << true << QStringList{"known"} << QString()
                                           << notOpened;
        // Opens with the right key and parses, but an object at the top is treated like a list
        // that can't be opened.
        QTest::newRow("not an array") << QJsonDocument(QJsonObject{{"id", "old"}}).toJson() << false
                                      << QStringList{"known"} << QString() << notOpened;
        QTest::newRow("not JSON") << QByteArray("[{\"id\":") << false << QStringList{"known"} << QString() << notOpened;

        // The refusal is logged before the summary, and the refused element is counted there as
        // well: 2 elements less 1 taken leaves 1.
        QTest::newRow("ids that are no file names count as unreadable")
            << json({element("../escape", 2), element("fine", 1)}) << false << QStringList{"known", "fine"} << "1 of 2"
            << QStringList{"dictations: 1 records refused: the id isn't a plain file name",
                           "dictations: imported 1 from the old list (1 already here or unreadable)"};
        QTest::newRow("one id twice is taken once")
            << json({element("twice", 2, "first"), element("twice", 1, "second")}) << false
            << QStringList{"known", "twice"} << "1 of 2"
            << QStringList{"dictations: imported 1 from the old list (1 already here or unreadable)"};
    }
    void importsTheOldListOnce()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, otherKey);
        QFETCH(QStringList, records);
        QFETCH(QString, legacy);
        QFETCH(QStringList, log);

        const DictationRecord known{.id = "known", .text = "the database's copy", .created = now, .seconds = 1};
        // Comes before the list is written: it puts the key that is read next into the keychain,
        // and gives the database a record whose text and seconds differ from the list's copy.
        history()->add(known);
        const QByteArray key = keychain().read(service, account).data;
        const QByteArray sealingKey = otherKey ? QByteArray(32, '\x11') : key;
        writeFile(path("dictations.bin"), ClipCrypto(sealingKey).sealBlob(content, DictationLabels::legacyList));

        auto h = history();
        QList<DictationRecord> loaded;
        {
            LogCapture capture("app.pemzo.mac.voice");
            loaded = h->records();
            QCOMPARE(capture.lines(), log);
        }
        QStringList ids;
        for (const DictationRecord& record : loaded)
            ids.append(record.id);
        QCOMPARE(ids, records);
        QCOMPARE(h->record("known"), known);

        // Read from the file itself: in the first row 12 imported and 1 known make a count of 13.
        auto db = ClipDatabase::open(path("dictations.sqlite"));
        QCOMPARE(db->meta("legacy").value_or(QString()), legacy);
        QCOMPARE(db->count(), qint64(records.size()));
        const bool imported = !legacy.isEmpty();
        QCOMPARE(QFileInfo::exists(path("dictations.bin")), !imported);
        const QStringList renamed = importedNames();
        QCOMPARE(renamed.size(), imported ? 1 : 0);
        if (imported) {
            QVERIFY2(QRegularExpression("^dictations\\.bin\\.imported-1750000000-[0-9A-F]{6}$").match(renamed[0]).hasMatch(),
                     qPrintable(renamed[0]));
        }

        // The next start reads the database alone; a list left in place is tried again.
        LogCapture capture("app.pemzo.mac.voice");
        QCOMPARE(history()->records(), loaded);
        QCOMPARE(capture.lines(), imported ? QStringList() : log);
    }

    // The list is sealed with a key that is not in the keychain. Moving recordings needs no key,
    // so that part runs; reading alone creates neither a database nor a key, and the waiting list
    // isn't logged.
    void withoutAKeyRecordingsMoveAndTheListWaits()
    {
        writeFile(path("dictations.bin"), ClipCrypto(ClipCrypto::randomKey()).sealBlob(json({element("old", 1)}),
                                                                                  DictationLabels::legacyList));
        writeFile(path("Dictations/old.bin"), "old recording");

        LogCapture capture("app.pemzo.mac.voice");
        QVERIFY(history()->records().isEmpty());
        QCOMPARE(capture.lines(), QStringList{"dictations: 1 recordings moved to Recordings/"});
        QCOMPARE(readFile(path("Recordings/old.bin")), QByteArray("old recording"));
        QVERIFY(QFileInfo::exists(path("dictations.bin")));
        QVERIFY(!QFileInfo::exists(path("dictations.sqlite")));
        QCOMPARE(keychain().read(service, account).status, Keychain::Status::notFound);
    }

    // Of three files in Dictations/ one is moved: clash.bin has a namesake in Recordings/ that
    // must keep its bytes, and notes.txt stays as well. The logged number counts the moved files
    // alone.
    void oldRecordingsMoveWithoutReplacing()
    {
        writeFile(path("Dictations/moved.bin"), "moved");
        writeFile(path("Dictations/clash.bin"), "old copy");
        writeFile(path("Dictations/notes.txt"), "notes");
        writeFile(path("Recordings/clash.bin"), "current copy");

        LogCapture capture("app.pemzo.mac.voice");
        (void)history()->records();
        QCOMPARE(capture.lines(), QStringList{"dictations: 1 recordings moved to Recordings/"});
        QCOMPARE(readFile(path("Recordings/moved.bin")), QByteArray("moved"));
        QCOMPARE(readFile(path("Recordings/clash.bin")), QByteArray("current copy"));
        QCOMPARE(readFile(path("Dictations/clash.bin")), QByteArray("old copy"));
        QCOMPARE(readFile(path("Dictations/notes.txt")), QByteArray("notes"));
        QVERIFY(!QFileInfo::exists(path("Dictations/moved.bin")));
    }
};

QTEST_GUILESS_MAIN(TestDictationHistoryLegacy)
#include "TestDictationHistoryLegacy.moc"
