/*
 * Checks what OwnerData reads back from an owner's stored dictations, words and settings, and that
 * the program's audit modes leave all of it untouched. The tests that need stored data build a
 * made-up OwnerHome first and fill it through the real stores or sealed files. The first three
 * read back through OwnerData in this process. The last one starts the program itself as a
 * separate process and compares folders and keyring before and after, so all its setup must be
 * finished before the first snapshot.
 */
#include "PemzoClipboardKit/SelfChecks/OwnerData.h"

#include "PemzoClipboardKit/Polish/LocalVault.h"
#include "PemzoClipboardKit/Polish/MacWords.h"
#include "PemzoPlatform/Secrets/Keychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/AI/AISettings.h"
#include "PemzoSyncCore/AI/AISettingsStore.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/LinkStore.h"

#include "Support/FolderSnapshot.h"
#include "Support/ModelFiles.h"
#include "Support/OwnerHome.h"
#include "Support/ProgramRun.h"

#include "AuditFixture.h"

#include <QFileInfo>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

using Pieces = QList<OwnerData::Piece>;

// Keeps the order of the records, so comparing the result checks the sorting as well as the
// selection.
QStringList ids(const QList<DictationRecord>& records)
{
    QStringList result;
    for (const DictationRecord& record : records)
        result.append(record.id);
    return result;
}

// The phone linked, with its words in the AI settings it wrote.
void linkPhone(const OwnerHome& owner, const QStringList& words, const QMap<QString, QStringList>& heardAs)
{
    LinkCode link;
    link.url = QUrl(QStringLiteral("http://127.0.0.1:9"));
    link.token = QStringLiteral("link-token");
    link.key = QByteArray(32, '\x42');
    // The link saved here is the one that seals the settings below. With another key in the
    // keyring the file could not be opened, and the phone's words would be missing.
    QVERIFY(LinkStore(Edition::current().keychainService, LinkStore::defaultAccount).save(link));
    AISettings settings;
    settings.updated = 1'700'000'000'000;
    settings.myWords = words;
    settings.heardAs = heardAs;
    writeFile(owner.dataFolder() + u'/' + AISettingsStore::fileName, settings.seal(link));
}

// A word added on this computer, sealed in its word list as the program seals it.
void addMacWord(const QString& word, const QStringList& heardAs)
{
    UserDefaults defaults;
    // The keyring service is looked up when this is called, so an edition that a test puts in
    // place must already stand by then.
    MacWords mac(HistoryStore::defaultDirectory(), defaults,
                 LocalVault(Edition::current().keychainService, LocalVault::defaultAccount, Keychain::system()));
    mac.set(word, heardAs);
}

// The keyring as far as the audits could change it: how many items, and the
// program's own items.
QStringList keyringItems(const OwnerHome& owner)
{
    const QString service = Edition::current().keychainService;
    // The total comes first, so an item added under some other service or account shows up too,
    // though only the two accounts below are read in full.
    QStringList items{QString::number(owner.keyring().itemCount({}))};
    for (const QString& account : {QString(DictationHistory::keychainAccount), LinkStore::defaultAccount}) {
        const Keychain::ReadResult item = Keychain::system().read(service, account);
        // One text per account, with the read's status before the bytes in hex: two bytes of 0x42
        // end in ":4242". The status keeps a missing item apart from one that holds no data.
        items.append(account + u'=' + QString::number(int(item.status)) + u':' + QString::fromLatin1(item.data.toHex()));
    }
    return items;
}

} // namespace

// Both declarations stand outside the unnamed namespace because the macro specialises a template
// of Qt's global namespace.
Q_DECLARE_METATYPE(Pieces)
Q_DECLARE_METATYPE(QList<VocabEntry>)

class TestOwnerData : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QString failure;
        // When this fails, Qt Test runs none of the test functions, so a missing model is reported
        // once with its reason.
        QVERIFY2(VoiceAssets::ensureModel(QStringLiteral("tiny"), &failure), qPrintable(failure));
    }

    void choice_data()
    {
        QTest::addColumn<std::optional<qint64>>("limit");
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QStringList>("read"); // the ones whose samples came
        const QString heard = KeptDictations::heardOne;
        const QString plain = KeptDictations::shortId;
        const QString broken = KeptDictations::broken;
        // The broken one has a recording and is therefore chosen, but its samples never come,
        // which is why the two lists differ.
        QTest::newRow("no limit") << std::optional<qint64>() << QStringList{heard, plain, broken}
                                  << QStringList{heard, plain};
        // A limit of 0 is a value and means none; only the empty optional above means no limit.
        QTest::newRow("a limit of 0") << std::optional<qint64>(0) << QStringList{} << QStringList{};
        QTest::newRow("the newest one") << std::optional<qint64>(1) << QStringList{heard} << QStringList{heard};
        QTest::newRow("more than there are") << std::optional<qint64>(10) << QStringList{heard, plain, broken}
                                             << QStringList{heard, plain};
    }

    // Newest first, only those with a recording, cut to the limit before the
    // ones that don't decode are passed over.
    void choice()
    {
        QFETCH(std::optional<qint64>, limit);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, read);
        OwnerHome owner(std::nullopt);
        KEEP_DICTATIONS(owner);

        OwnerData data;
        // Four are kept but at most three are ever chosen: the remaining one is what the filter
        // for recordings drops.
        QCOMPARE(data.records().size(), 4);
        const QList<DictationRecord> records = data.withRecordings(limit);
        QCOMPARE(ids(records), chosen);
        QStringList decoded;
        for (const DictationRecord& record : records) {
            // A recording that can't be decoded gives an empty optional, and the loop goes on to
            // the next record.
            if (const std::optional<OwnerData::Recording> recording = data.recording(record)) {
                decoded.append(recording->record.id);
                QVERIFY(!recording->samples.empty());
                QVERIFY(!recording->encoded.isEmpty());
                // Samples are counted at 16,000 a second, so 48,000 of them make 3 seconds.
                QCOMPARE(recording->seconds(), double(recording->samples.size()) / 16000);
            }
        }
        QCOMPARE(decoded, read);
    }

    void vocabulary_data()
    {
        QTest::addColumn<bool>("phone");
        QTest::addColumn<bool>("mac");
        QTest::addColumn<QList<VocabEntry>>("entries");
        const VocabEntry pemzo{"Pemzo", {"pems oh"}, true};
        // It has no entry in the map given to linkPhone, so its list of heard forms comes out
        // empty.
        const VocabEntry kubernetes{"Kubernetes", {}, true};
        const VocabEntry dodu{"Dodu", {"do do"}, true};
        QTest::newRow("the phone's, then this computer's") << true << true
                                                           << QList<VocabEntry>{pemzo, kubernetes, dodu};
        QTest::newRow("no link") << false << true << QList<VocabEntry>{dodu};
        QTest::newRow("only the phone's") << true << false << QList<VocabEntry>{pemzo, kubernetes};
        QTest::newRow("no words") << false << false << QList<VocabEntry>{};
    }

    void vocabulary()
    {
        QFETCH(bool, phone);
        QFETCH(bool, mac);
        QFETCH(QList<VocabEntry>, entries);
        OwnerHome owner(std::nullopt);
        if (!owner.isReady())
            QSKIP(qPrintable(owner.failureReason()));
        // No dictations are kept in this test, so the data folder is made here, before linkPhone
        // writes into it.
        QVERIFY(QDir().mkpath(owner.dataFolder()));
        if (phone)
            linkPhone(owner, {"Pemzo", "Kubernetes"}, {{"Pemzo", {"pems oh"}}});
        if (mac)
            addMacWord(QStringLiteral("Dodu"), {QStringLiteral("do do")});
        QCOMPARE(OwnerData().vocabulary(), entries);
    }

    // At 16,000 samples a second a piece ends at each multiple of 320,000 (20 s) or at the end of
    // the recording. Every piece after the first starts 32,000 samples (2 s) before the previous
    // end, so that speech at a cut is in both. For 720,000 samples the ends are 320,000, 640,000
    // and 720,000, and the starts 0, 288,000 and 608,000; a middle piece is thus 22 s long.
    void wholePieces_data()
    {
        QTest::addColumn<qsizetype>("samples");
        QTest::addColumn<Pieces>("pieces");
        QTest::newRow("20 s") << qsizetype(320'000) << Pieces{{0, 320'000}};
        // The smallest second piece: one new sample behind the 32,000 that overlap.
        QTest::newRow("one sample more") << qsizetype(320'001) << Pieces{{0, 320'000}, {288'000, 320'001}};
        QTest::newRow("40 s") << qsizetype(640'000) << Pieces{{0, 320'000}, {288'000, 640'000}};
        QTest::newRow("45 s") << qsizetype(720'000)
                              << Pieces{{0, 320'000}, {288'000, 640'000}, {608'000, 720'000}};
    }

    void wholePieces()
    {
        QFETCH(qsizetype, samples);
        QFETCH(Pieces, pieces);
        QCOMPARE(OwnerData::wholePieces(samples), pieces);
    }

    void modesChangeNothing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("dictation audit") << QStringList{"--dictation-audit"};
        QTest::newRow("dictation list") << QStringList{"--dictation-list"};
        QTest::newRow("codec check") << QStringList{"--codec-check", "2"};
        QTest::newRow("beam audit") << QStringList{"--beam-audit"};
        QTest::newRow("level audit") << QStringList{"--level-audit"};
        QTest::newRow("segment audit") << QStringList{"--segment-audit", "2"};
    }

    // The program's modes over an owner whose program is running: its history
    // is open (with its log), a phone is linked, words are kept on both
    // sides, and the settings are in a format this build can't read.
    void modesChangeNothing()
    {
        QFETCH(QStringList, arguments);
        if (!QFile::exists(programPath()))
            QSKIP("the program is not built beside the tests");
        OwnerHome owner;
        // The program's own keyring service, not the tests' (in the private keyring).
        const ProgramEdition edition;
        KEEP_DICTATIONS(owner);
        linkPhone(owner, {"Pemzo"}, {});
        addMacWord(QStringLiteral("Dodu"), {});
        // Written after addMacWord, which opens the same settings, so that this unreadable file is
        // what the program finds.
        writeFile(UserDefaults::standardPath(), R"({"format": 2, "values": {}})");
        // SQLite normally removes this log when the last connection closes, so finding it shows
        // that the history is still open while the program runs.
        QVERIFY(QFileInfo::exists(owner.dataFolder() + QStringLiteral("/dictations.sqlite-wal")));

        const QString config = QFileInfo(UserDefaults::standardPath()).absolutePath();
        // Taken after the last write of the setup; anything that differs later comes from the run.
        const FolderSnapshot data(owner.dataFolder());
        const FolderSnapshot settings(config);
        const QStringList items = keyringItems(owner);

        const ProgramRun run = ProgramRun::of(arguments, owner.environment());
        QVERIFY2(run.failure.isEmpty(), qPrintable(run.failure));
        QVERIFY2(run.status == 0, qPrintable(run.lines.join(u'\n')));
        // A mode that exits with 0 but prints next to nothing must not count as having worked.
        QVERIFY(run.lines.size() >= 2);
        QCOMPARE(data.changesIn(FolderSnapshot(owner.dataFolder())), QStringList());
        QCOMPARE(settings.changesIn(FolderSnapshot(config)), QStringList());
        QCOMPARE(keyringItems(owner), items);
        // The modes' work folders lie outside the two snapshots, so leftovers are looked for by
        // name.
        const QStringList workFolders{QStringLiteral("pemzo-audit-*"), QStringLiteral("pemzo-codec-*"),
                                      QStringLiteral("pemzo-beam-*"), QStringLiteral("pemzo-seg-*")};
        QCOMPARE(QDir(owner.temporaryFolder()).entryList(workFolders, QDir::AllEntries), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestOwnerData)
#include "TestOwnerData.moc"
