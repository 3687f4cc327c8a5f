/*
 * Exercises the store that keeps the phone's sealed settings record in a file and its decoded form
 * in memory. A local sync server, a simulated phone and a fake clock are built anew for each test,
 * and refresh() drives one fetch through them. The tests tell apart a changed record, an unchanged
 * one, a missing one, one of another version and a failed fetch, and check what each does to the
 * held settings, the fetch time, the missing flag and the file. Loading from disk and clearing are
 * tested last.
 */
#include "PemzoSyncCore/AI/AISettingsStore.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "Support/FakeClock.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"
#include "Support/TestPhone.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace pemzo;
using test::SyncTestServer;
using Fault = SyncTestServer::Fault;

// Needed for the fault column of the failure table; it has to stand outside the namespaces.
Q_DECLARE_METATYPE(pemzo::test::SyncTestServer::Fault)

namespace {

const QString token = QStringLiteral("link-token");

// Gives equal records for equal words, so a test can call it again for the expected value. Another
// word makes a record that counts as changed; it goes into both myWords and heardAs, which keeps
// the two in step.
AISettings phoneRecord(const QString& word = QStringLiteral("Vantorix"))
{
    AISettings settings;
    settings.updated = 1'750'000'000'000;
    settings.profiles = {AIProfile{QStringLiteral("brief"), QStringLiteral("Brief"), QStringLiteral("\u2702\uFE0F"),
                                   QStringLiteral("Make it brief."), 0.4, std::nullopt}};
    settings.myWords = {word};
    settings.heardAs = {{word, {QStringLiteral("fan tories")}}};
    settings.neverRules = {NeverRule{QStringLiteral("r1"), QStringLiteral("No exclamation marks"), true}};
    return settings;
}

// A file that cannot be opened gives an empty optional, which stays distinct from a file with no
// bytes.
std::optional<QByteArray> fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The mask drops the file type and keeps the permission bits, so the result compares directly with
// 0600. A missing path gives -1, which equals no mode.
int modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace

class TestAISettingsStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void freshStoreTouchesNoFile();
    void refreshKeepsTheServerBytes();
    void sameRecordTwice();
    void notFound_data();
    void notFound();
    void otherVersionIsWrittenButHoldsNothing();
    void failedRefreshChangesNothing_data();
    void failedRefreshChangesNothing();
    void paths_data();
    void paths();
    void loadReadsTheFileForItsLink();
    void clearForgetsEverything();

private:
    void start(int api);
    // Runs the fetch to its end. The result tells whether the held settings changed, not whether
    // the fetch worked; a failed fetch throws.
    bool refresh() { return test::runTask(m_store->refresh(*m_api, m_link)); }
    QString serverBlob() const;

    // Objects come after the ones they use: m_api after m_session, m_store after m_clock. Members
    // are destroyed in reverse order, so keep it this way.
    std::unique_ptr<SyncTestServer> m_server;
    std::unique_ptr<test::TestPhone> m_phone;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<SyncAPI> m_api;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<test::FakeClock> m_clock;
    std::unique_ptr<AISettingsStore> m_store;
    LinkCode m_link;
    QString m_folder;
};

// QtTest calls this before each test and each data row. The tests start with api 1; paths() starts
// over with its own value.
void TestAISettingsStore::init() { start(1); }

void TestAISettingsStore::start(int api)
{
    // paths() calls start() a second time after init(), so the first set of objects has to go
    // before new ones are made.
    cleanup();
    m_server = std::make_unique<SyncTestServer>();
    QVERIFY(m_server->start());
    m_server->addToken(token, token);
    m_link = LinkCode{m_server->url(), token, QByteArray(32, '\x42'), api};
    // An account link takes its token from this static hook, which is why cleanup() clears it: it
    // would otherwise live on into the next test.
    if (api > 1)
        SyncAPI::accountToken = [](bool) -> QCoro::Task<QString> { co_return token; };
    // The phone gets the same token, key and api as the link, so its records land where the store
    // looks and can be opened there.
    m_phone = std::make_unique<test::TestPhone>(m_server->url(), token, m_link.key, QStringLiteral("Phone"), api);
    m_session = std::make_unique<QNetworkAccessManager>();
    m_api = std::make_unique<SyncAPI>(m_link, QStringLiteral("Desk"), m_session.get());
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // The data folder does not exist yet.
    m_folder = m_root->filePath(QStringLiteral("data/pemzo"));
    m_clock = std::make_unique<test::FakeClock>();
    m_store = std::make_unique<AISettingsStore>(m_folder, *m_clock);
}

void TestAISettingsStore::cleanup()
{
    // Users go before what they use: the store first, the api before the network session it was
    // given, and the server after its clients. The folder and the clock stay until start()
    // replaces them.
    m_store.reset();
    m_api.reset();
    m_session.reset();
    m_phone.reset();
    m_server.reset();
    SyncAPI::accountToken = nullptr;
}

void TestAISettingsStore::freshStoreTouchesNoFile()
{
    QCOMPARE(m_store->file(), QDir(m_folder).filePath(QStringLiteral("ai-settings.bin")));
    QCOMPARE(m_store->settings(), std::nullopt);
    QCOMPARE(m_store->fetched(), std::nullopt);
    QCOMPARE(m_store->missing(), false);
    QVERIFY(!QFile::exists(m_folder));
    // Neither loading without a link nor loading with one may create the folder when there is
    // nothing to read.
    m_store->load(std::nullopt);
    m_store->load(m_link);
    QVERIFY(!QFile::exists(m_folder));
    QCOMPARE(m_store->settings(), std::nullopt);
}

void TestAISettingsStore::refreshKeepsTheServerBytes()
{
    m_phone->storeAISettings(phoneRecord());
    QVERIFY(refresh());
    QCOMPARE(m_store->settings(), std::optional(phoneRecord()));
    // Time stands still on the fake clock, so the fetch time can be compared exactly.
    QCOMPARE(m_store->fetched(), std::optional(m_clock->nowMillis()));
    QCOMPARE(m_store->missing(), false);
    // The sealed bytes as the server sent them, never sealed again.
    QCOMPARE(fileBytes(m_store->file()), m_server->blob(token, AISettings::blobID()));
    // File and folder are open to the owner alone. The store made the folder itself, as it did not
    // exist before.
    QCOMPARE(modeOf(m_store->file()), 0600);
    QCOMPARE(modeOf(m_folder), 0700);
}

void TestAISettingsStore::sameRecordTwice()
{
    m_phone->storeAISettings(phoneRecord());
    QVERIFY(refresh());
    m_clock->advance(60);
    // The same record again is no change, so the result is false, yet the fetch time still moves
    // on by the 60 just added.
    QVERIFY(!refresh());
    QCOMPARE(m_store->fetched(), std::optional(m_clock->nowMillis()));
    m_phone->storeAISettings(phoneRecord(QStringLiteral("Tabb")));
    QVERIFY(refresh());
    QCOMPARE(m_store->settings()->myWords, QStringList{QStringLiteral("Tabb")});
}

void TestAISettingsStore::notFound_data()
{
    QTest::addColumn<bool>("held");
    QTest::newRow("settings held") << true;
    QTest::newRow("nothing held") << false;
}

void TestAISettingsStore::notFound()
{
    QFETCH(bool, held);
    // In the held row the record is still on the server, so a fault fakes the 404. In the other
    // row nothing was stored, and the server has nothing to send.
    if (held) {
        m_phone->storeAISettings(phoneRecord());
        QVERIFY(refresh());
        QVERIFY(QFile::exists(m_store->file()));
        m_server->addFault("GET", "/v1/blobs/pemzo-ai-settings", Fault{.status = 404});
    }
    m_clock->advance(5);
    // Losing held settings is a change and gives true; with nothing held before, nothing changes
    // and the result is false.
    QCOMPARE(refresh(), held);
    QCOMPARE(m_store->settings(), std::nullopt);
    QCOMPARE(m_store->missing(), true);
    QCOMPARE(m_store->fetched(), std::optional(m_clock->nowMillis()));
    // The local copy goes too, so a later load cannot bring back a record that the server no
    // longer has.
    QVERIFY(!QFile::exists(m_store->file()));
}

void TestAISettingsStore::otherVersionIsWrittenButHoldsNothing()
{
    AISettings later = phoneRecord();
    // AISettings::open gives nothing for version 2. Nothing was held before either, so refresh()
    // reports no change, while the fetch counts as done and the record as not missing.
    later.v = 2;
    m_phone->storeAISettings(later);
    QVERIFY(!refresh());
    QCOMPARE(m_store->settings(), std::nullopt);
    QCOMPARE(m_store->missing(), false);
    QCOMPARE(m_store->fetched(), std::optional(m_clock->nowMillis()));
    QCOMPARE(fileBytes(m_store->file()), m_server->blob(token, AISettings::blobID()));
}

// A row uses either a fault or a blob: the first three make the request fail, the others deliver a
// record that cannot be used.
void TestAISettingsStore::failedRefreshChangesNothing_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QByteArray>("blob"); // stored in place of the record when not empty
    QTest::newRow("server error") << Fault{.status = 500} << QByteArray();
    QTest::newRow("token refused") << Fault{.status = 401} << QByteArray();
    QTest::newRow("connection dropped") << Fault{.drop = true} << QByteArray();
    // Sealed with the same key as m_link and the right label, so it decrypts; the text "1" as
    // version is what fails.
    QTest::newRow("record that does not decode")
        << Fault{} << ClipCrypto(QByteArray(32, '\x42')).sealBlob("{\"v\":\"1\"}", QStringLiteral("pemzo-ai-settings"));
    // Address and token are left empty, as only the key matters for sealing.
    QTest::newRow("sealed under another link") << Fault{} << phoneRecord().seal(LinkCode{{}, {}, QByteArray(32, '\x07'), 1});
    QTest::newRow("truncated") << Fault{} << QByteArray(27, '\x01');
}

void TestAISettingsStore::failedRefreshChangesNothing()
{
    QFETCH(Fault, fault);
    QFETCH(QByteArray, blob);
    m_phone->storeAISettings(phoneRecord());
    // A good fetch comes first, so there is something that the failed one could damage.
    QVERIFY(refresh());
    const auto before = fileBytes(m_store->file());
    const auto fetchedBefore = m_store->fetched();

    if (!blob.isEmpty())
        m_phone->storeBlob(AISettings::blobID(), blob);
    // A default Fault has neither a status nor a drop, so the blob rows add none and get a normal
    // answer.
    if (fault.status || fault.drop)
        m_server->addFault("GET", "/v1/blobs/pemzo-ai-settings", fault, fault.drop ? 10 : 1); // Qt retries a drop
    // Moves the clock so that a fetch time written by the failed attempt would differ from the one
    // noted before.
    m_clock->advance(30);
    bool threw = false;
    // The rows fail with different exception types, so the base class is caught and only the fact
    // of throwing counts.
    try {
        (void)refresh();
    } catch (const std::exception&) {
        threw = true;
    }
    QVERIFY(threw);
    QCOMPARE(m_store->settings(), std::optional(phoneRecord()));
    QCOMPARE(m_store->fetched(), fetchedBefore);
    QCOMPARE(m_store->missing(), false);
    QCOMPARE(fileBytes(m_store->file()), before);
}

void TestAISettingsStore::paths_data()
{
    QTest::addColumn<int>("api");
    QTest::addColumn<QString>("path");
    QTest::newRow("link code") << 1 << "/v1/blobs/pemzo-ai-settings";
    QTest::newRow("account") << 2 << "/v2/settings/ai-settings";
}

void TestAISettingsStore::paths()
{
    QFETCH(int, api);
    QFETCH(QString, path);
    // Replaces the api 1 setup from init() with the one this row asks for.
    start(api);
    m_phone->storeAISettings(phoneRecord());
    // Forgets the phone's own upload, so the single request counted below is the store's.
    m_server->clearRequests();
    QVERIFY(refresh());
    QCOMPARE(m_store->settings(), std::optional(phoneRecord()));
    const auto requests = m_server->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().method, QByteArray("GET"));
    QCOMPARE(requests.first().path, path);
}

void TestAISettingsStore::loadReadsTheFileForItsLink()
{
    m_phone->storeAISettings(phoneRecord());
    QVERIFY(refresh());

    // A second store on the same folder acts as the program after a restart: it knows only what
    // the file holds.
    AISettingsStore restarted(m_folder, *m_clock);
    restarted.load(m_link);
    QCOMPARE(restarted.settings(), std::optional(phoneRecord()));
    QCOMPARE(restarted.fetched(), std::nullopt); // a load is no fetch

    LinkCode other = m_link;
    // Only the key differs. The file cannot be opened with it, and load() then holds nothing
    // instead of throwing.
    other.key = QByteArray(32, '\x07');
    restarted.load(other);
    QCOMPARE(restarted.settings(), std::nullopt);
    // Loads the record again first, so that the next call has something to drop when the link is
    // gone.
    restarted.load(m_link);
    restarted.load(std::nullopt);
    QCOMPARE(restarted.settings(), std::nullopt);

    QFile damaged(m_store->file());
    // Opened for reading and writing, because writing alone would empty the file. One byte is then
    // overwritten in place at offset 20, and the length stays the same.
    QVERIFY(damaged.open(QIODevice::ReadWrite));
    QVERIFY(damaged.seek(20));
    QVERIFY(damaged.write("\xff", 1) == 1);
    damaged.close();
    // Damage breaks the authentication of the sealed bytes, and load() again holds nothing instead
    // of throwing.
    restarted.load(m_link);
    QCOMPARE(restarted.settings(), std::nullopt);
}

void TestAISettingsStore::clearForgetsEverything()
{
    m_phone->storeAISettings(phoneRecord());
    QVERIFY(refresh());
    QVERIFY(QFile::exists(m_store->file()));
    // Resets the file, the settings, the fetch time and the missing flag together.
    m_store->clear();
    QVERIFY(!QFile::exists(m_store->file()));
    QCOMPARE(m_store->settings(), std::nullopt);
    QCOMPARE(m_store->fetched(), std::nullopt);
    QCOMPARE(m_store->missing(), false);

    m_server->addFault("GET", "/v1/blobs/pemzo-ai-settings", Fault{.status = 404});
    // Nothing is held after the clear, so a 404 changes no settings and gives false, but it does
    // set the missing flag.
    QVERIFY(!refresh());
    QVERIFY(m_store->missing());
    m_store->clear(); // no file left to delete
    QCOMPARE(m_store->missing(), false);
    QCOMPARE(m_store->fetched(), std::nullopt);
}

QTEST_GUILESS_MAIN(TestAISettingsStore)
#include "TestAISettingsStore.moc"
