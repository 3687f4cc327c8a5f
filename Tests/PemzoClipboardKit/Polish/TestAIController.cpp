#include "PemzoClipboardKit/Polish/AIController.h"

#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/AI/GroqClient.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/ChatTestServer.h"
#include "Support/FakeClock.h"
#include "Support/RunTask.h"
#include "Support/SyncEngineRig.h"
#include "Support/SyncTestServer.h"
#include "Support/TestPhone.h"

#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

using namespace pemzo;
using test::ChatTestServer;
using test::SyncTestServer;

namespace {

const QString token = QStringLiteral("link-token");
const QString service = QStringLiteral("pemzo-test");
// fetches() counts GETs of this path alone, so an upload of words doesn't disturb the totals.
const QString settingsPath = QStringLiteral("/v1/blobs/pemzo-ai-settings");

// The fake clock's time, moved by hand: a fetch can lie in the future.
class ShiftedClock final : public Clock {
public:
    // Keeps a reference: the rig that owns the base clock must live as long as this clock is read.
    explicit ShiftedClock(test::FakeClock& base) : m_base(base) {}
    // Only wall time takes the shift. With shift at -60'000, a fetch recorded at T lies 60 s ahead
    // of now, while timers on the base clock go on undisturbed.
    qint64 nowMillis() const override { return m_base.nowMillis() + shift; }
    double monotonicSeconds() const override { return m_base.monotonicSeconds(); }
    qint64 shift = 0;

private:
    test::FakeClock& m_base;
};

// One profile, one word and one never-rule, so a test can tell the record from the defaults by the
// id "brief" and by a count of one.
AISettings phoneRecord(bool smart = false)
{
    AISettings settings;
    settings.updated = 1'700'000'000'000;
    settings.profiles = {AIProfile{QStringLiteral("brief"), QStringLiteral("Brief"), QString(),
                                   QStringLiteral("Make it brief."), 0.4, std::nullopt}};
    settings.myWords = {QStringLiteral("Vantorix")};
    settings.neverRules = {NeverRule{QStringLiteral("r1"), QStringLiteral("No exclamation marks"), true}};
    settings.smartDictation.enabled = smart;
    return settings;
}

} // namespace

// Qt Test runs init() and cleanup() around each data row, so a row starts with a new server, rig
// and keychain and a change count of zero.
class TestAIController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void refreshes_data();
    void refreshes();
    void failedFetchKeepsTheRecord();
    void refreshSendsWaitingWords();
    void linkChangedWithoutALink();
    void emptyStart();
    void smartDictation_data();
    void smartDictation();
    void saveKey_data();
    void saveKey();
    void keychainRefusesTheKey();
    void wordsReachThePhone();

private:
    void make();
    // A running total since the server started or since clearRequests(), not the number since the
    // last call.
    int fetches() const { return int(m_server->requests("GET", settingsPath).size()); }

    std::unique_ptr<SyncTestServer> m_server;
    std::unique_ptr<test::TestPhone> m_phone;
    std::unique_ptr<test::SyncEngineRig> m_rig;
    std::unique_ptr<ShiftedClock> m_clock;
    std::unique_ptr<MemoryKeychain> m_keychain;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<GroqClient> m_groq;
    std::unique_ptr<AIController> m_ai;
    // Kept so that refreshSendsWaitingWords() can link again with the same token and key after an
    // unlink.
    LinkCode m_link;
    int m_changes = 0;
};

// The order counts: the server must be started before its address goes into the link, and the
// phone gets the link's key so that the engine can open what the phone seals.
void TestAIController::init()
{
    m_server = std::make_unique<SyncTestServer>();
    QVERIFY(m_server->start());
    m_server->addToken(token, token);
    m_link = LinkCode{m_server->url(), token, QByteArray(32, '\x42'), 1};
    m_phone = std::make_unique<test::TestPhone>(m_server->url(), token, m_link.key);
    m_rig = std::make_unique<test::SyncEngineRig>(test::SyncEngineRig::EditionKind::personal);
    m_rig->make();
    QVERIFY(m_rig->engine->setLink(m_link));
    m_clock = std::make_unique<ShiftedClock>(m_rig->clock);
    m_keychain = std::make_unique<MemoryKeychain>();
    m_session = std::make_unique<QNetworkAccessManager>();
    m_changes = 0;
}

// Can act out a restart when called again: the defaults, the directory and the keychain outlive
// the controller. The chat address points at this machine, so nothing built here talks to the real
// service.
void TestAIController::make()
{
    m_groq = std::make_unique<GroqClient>(QUrl(QStringLiteral("http://127.0.0.1:9/openai/v1/chat/completions")),
                                          m_session.get(), m_rig->clock, m_rig->clock);
    AIController::Services services{m_clock.get(), &m_rig->clock, m_keychain.get(), m_session.get()};
    m_ai = std::make_unique<AIController>(*m_rig->engine, m_rig->defaults, m_rig->directory,
                                          GroqKeyStore(service, GroqKeyStore::defaultAccount, *m_keychain), *m_groq,
                                          service, services);
    // Hooked up after construction, so a change reported by the constructor isn't counted. Tests
    // compare with a count taken earlier.
    m_ai->onChange = [this] { ++m_changes; };
}

// Users go before what they use: the controller refers to the Groq client and to the rig's engine
// and defaults, and the client was given the rig's clock.
void TestAIController::cleanup()
{
    m_ai.reset();
    m_groq.reset();
    m_rig.reset();
    m_phone.reset();
    m_server.reset();
}

void TestAIController::refreshes_data()
{
    // Each step: seconds to move on (or -1 to put the clock a minute back),
    // whether forced, and the fetches counted after it.
    QTest::addColumn<QList<QList<int>>>("steps");
    // The -2 makes refreshes() skip the count and check only that a fetch is running. The second
    // call must then still end at one fetch.
    QTest::newRow("forced twice in flight") << QList<QList<int>>{{0, 1, -2}, {0, 1, 1}};
    // This row and the next pin the edge: at 119 s the record is still fresh and the total stays
    // 1, at 120 s an unforced call fetches again and it becomes 2.
    QTest::newRow("unforced at 119 s") << QList<QList<int>>{{0, 1, 1}, {119, 0, 1}};
    QTest::newRow("unforced at 120 s") << QList<QList<int>>{{0, 1, 1}, {120, 0, 2}};
    // The clock goes back 60 s after the fetch, which gives the record an age of -60 s. That
    // counts as fresh, so the total stays 1.
    QTest::newRow("a fetch in the future") << QList<QList<int>>{{0, 1, 1}, {-1, 0, 1}};
    QTest::newRow("forced within 120 s") << QList<QList<int>>{{0, 1, 1}, {5, 1, 2}};
}

void TestAIController::refreshes()
{
    QFETCH(QList<QList<int>>, steps);
    m_phone->storeAISettings(phoneRecord());
    make();
    for (const QList<int>& step : steps) {
        // Going back shifts the wall clock alone; going forward moves the rig's clock, which
        // ShiftedClock follows.
        if (step[0] == -1)
            m_clock->shift -= 60'000;
        else if (step[0] > 0)
            m_rig->clock.advance(step[0]);
        m_ai->refresh(step[1] == 1);
        // The event loop doesn't run between this step and the next, so the first reply can't
        // arrive before the second refresh() is called.
        if (step[2] == -2) {
            // Still in flight: the next call must not start another.
            QVERIFY(m_ai->refreshing());
            continue;
        }
        // The server has the request before the controller has dealt with the reply. Without the
        // second wait, the next refresh() could fall into the running fetch and do nothing.
        QTRY_COMPARE(fetches(), step[2]);
        QTRY_VERIFY(!m_ai->refreshing());
    }
    // Where the total should stay the same, the comparison in the loop passes at once. This gives
    // a fetch started by mistake 100 ms to show up.
    QTest::qWait(100);
    QCOMPARE(fetches(), steps.last()[2]);
    QCOMPARE(m_ai->profiles().value(0).id, QStringLiteral("brief"));
    QCOMPARE(m_groq->neverRules().size(), 1);
}

// A 500 must leave both the record and its fetch time as they were, and the whole attempt must
// report exactly one change.
void TestAIController::failedFetchKeepsTheRecord()
{
    m_phone->storeAISettings(phoneRecord());
    make();
    m_ai->refresh(true);
    QTRY_VERIFY(m_ai->store().fetched().has_value());
    QTRY_VERIFY(!m_ai->refreshing());
    const qint64 fetched = *m_ai->store().fetched();
    m_server->addFault("GET", settingsPath, SyncTestServer::Fault{.status = 500});
    // Past the 120 s limit, so the unforced call below does go out.
    m_rig->clock.advance(130);
    const int before = m_changes;
    m_ai->refresh(false);
    QTRY_COMPARE(fetches(), 2);
    QTRY_VERIFY(!m_ai->refreshing());
    QCOMPARE(*m_ai->store().fetched(), fetched);
    QCOMPARE(m_ai->profiles().value(0).id, QStringLiteral("brief"));
    QCOMPARE(m_changes, before + 1);
    // The time of the last success stands: the next unforced call tries again.
    m_ai->refresh(false);
    QTRY_COMPARE(fetches(), 3);
}

// Follows the unsent mark through an edit without a link, a restart and a new link: set by the
// edit, kept over the restart, cleared once the words are sent.
void TestAIController::refreshSendsWaitingWords()
{
    make();
    // No link at the change: the send finds none and the words stay unsent.
    QVERIFY(m_rig->engine->unlink());
    m_ai->macWords().set(QStringLiteral("Kessa"), {});
    // Two seconds bring the send due, as in wordsReachThePhone(), so the mark checked below is
    // what a vain attempt leaves behind.
    m_rig->clock.advance(2);
    QTest::qWait(50);
    QVERIFY(m_rig->defaults.boolValue(MacWords::unsentKey));
    // A restart keeps the mark; the first refresh sends half a second later.
    m_ai.reset();
    QVERIFY(m_rig->engine->setLink(m_link));
    make();
    QCOMPARE(m_ai->macWords().all().size(), 1);
    m_ai->start();
    QTRY_VERIFY(!m_ai->refreshing());
    // The refresh has ended but the fake clock hasn't moved, so the send, due in half a second,
    // can't have happened yet.
    QVERIFY(!m_phone->macWords());
    m_rig->clock.advance(0.5);
    QTRY_VERIFY(!m_rig->defaults.boolValue(MacWords::unsentKey));
    QCOMPARE(m_phone->macWords()->words.value(0).word, QStringLiteral("Kessa"));
    // The timer forces a refresh every ten minutes.
    const int before = fetches();
    m_rig->clock.advance(600);
    QTRY_COMPARE(fetches(), before + 1);
}

void TestAIController::linkChangedWithoutALink()
{
    m_phone->storeAISettings(phoneRecord());
    make();
    m_ai->refresh(true);
    QTRY_VERIFY(m_ai->store().settings().has_value());
    QTRY_VERIFY(!m_ai->refreshing());
    QVERIFY(m_rig->engine->unlink());
    m_server->clearRequests();
    // The checks that follow run without a wait: the phone's record must be gone from the
    // controller and the client by the time this returns.
    m_ai->linkChanged();
    QCOMPARE(m_ai->profiles(), AIProfiles::defaults());
    QVERIFY(m_ai->words().isEmpty());
    QVERIFY(m_groq->neverRules().isEmpty());
    QVERIFY(!m_ai->refreshing());
    QTest::qWait(100);
    QCOMPARE(fetches(), 0);
}

// Without a link the defaults must be there before start(), and start() must send no request of
// any kind, not just no settings fetch.
void TestAIController::emptyStart()
{
    QVERIFY(m_rig->engine->unlink());
    make();
    QCOMPARE(m_ai->profiles(), AIProfiles::defaults());
    QVERIFY(m_ai->words().isEmpty());
    QVERIFY(m_ai->vocab().isEmpty());
    QVERIFY(!m_ai->smartDictation());
    m_ai->start();
    QTest::qWait(50);
    QVERIFY(m_server->requests().isEmpty());
}

// A value set here is stored only when it differs from the phone's. A missing record counts as
// off, so "off" is dropped there and "on" is stored.
void TestAIController::smartDictation_data()
{
    QTest::addColumn<bool>("record");
    QTest::addColumn<bool>("phone");
    QTest::addColumn<bool>("set");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<bool>("result");
    QTest::newRow("phone on, switch on") << true << true << true << false << true;
    QTest::newRow("phone on, switch off") << true << true << false << true << false;
    QTest::newRow("phone off, switch on") << true << false << true << true << true;
    QTest::newRow("no record, switch off") << false << false << false << false << false;
    QTest::newRow("no record, switch on") << false << false << true << true << true;
}

void TestAIController::smartDictation()
{
    QFETCH(bool, record);
    QFETCH(bool, phone);
    QFETCH(bool, set);
    QFETCH(bool, stored);
    QFETCH(bool, result);
    if (record)
        m_phone->storeAISettings(phoneRecord(phone));
    make();
    if (record) {
        m_ai->refresh(true);
        QTRY_VERIFY(m_ai->store().settings().has_value());
        QTRY_VERIFY(!m_ai->refreshing());
    }
    // A value stored before is dropped once it equals the phone's.
    m_rig->defaults.set(AIController::smartDictationKey, !set);
    const int before = m_changes;
    m_ai->setSmartDictation(set);
    QCOMPARE(m_rig->defaults.contains(AIController::smartDictationKey), stored);
    QCOMPARE(m_ai->smartDictation(), result);
    QCOMPARE(m_changes, before + 1);
}

// An empty sentence means success with status 200; with another status the test works out the
// expected text from the service's error.
void TestAIController::saveKey_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<bool>("asked");
    // The server would accept a key here, which shows that the blank text is turned away before
    // anything is asked.
    QTest::newRow("blanks") << QStringLiteral(" \n\t \n") << 200 << AIController::pasteKeyFirst << false;
    // The blanks around a key are cut off before it is checked and stored: "  gsk_good \n" goes
    // out and is saved as "gsk_good".
    QTest::newRow("accepted") << QStringLiteral("  gsk_good \n") << 200 << QString() << true;
    QTest::newRow("rejected") << QStringLiteral("gsk_bad") << 401 << QString() << true;
}

// "gsk_old" lies in the keychain first, so a row shows whether it was replaced. Only the accepted
// key may take its place.
void TestAIController::saveKey()
{
    QFETCH(QString, text);
    QFETCH(int, status);
    QFETCH(QString, sentence);
    QFETCH(bool, asked);
    ChatTestServer chat;
    QVERIFY(chat.start());
    if (status != 200)
        chat.enqueue(ChatTestServer::Route::models, ChatTestServer::Reply::error(status, QStringLiteral("Invalid API Key")));
    make();
    m_groq = std::make_unique<GroqClient>(chat.chatUrl(), m_session.get());
    m_ai.reset();
    AIController::Services services{m_clock.get(), &m_rig->clock, m_keychain.get(), m_session.get()};
    m_ai = std::make_unique<AIController>(*m_rig->engine, m_rig->defaults, m_rig->directory,
                                          GroqKeyStore(service, GroqKeyStore::defaultAccount, *m_keychain), *m_groq,
                                          service, services);
    // A second store over the same keychain and account, which sees what the controller's own
    // store writes.
    const GroqKeyStore keys(service, GroqKeyStore::defaultAccount, *m_keychain);
    QVERIFY(keys.save(QStringLiteral("gsk_old")));
    const std::optional<QString> answer = test::runTask(m_ai->saveKey(text));
    QCOMPARE(chat.requests().size(), asked ? 1 : 0);
    if (status == 200 && sentence.isEmpty()) {
        QCOMPARE(answer, std::nullopt);
        QCOMPARE(keys.load(), QStringLiteral("gsk_good"));
        QCOMPARE(chat.requests().value(0).header("authorization").value_or(QByteArray()), QByteArray("Bearer gsk_good"));
        return;
    }
    if (!sentence.isEmpty()) {
        QCOMPARE(answer, sentence);
    } else {
        // The verification's own sentence, as it came.
        GroqError expected = GroqClient::failure(status, ChatTestServer::errorBody(QStringLiteral("Invalid API Key")),
                                                 std::nullopt);
        QCOMPARE(answer, expected.message);
    }
    QCOMPARE(keys.load(), QStringLiteral("gsk_old"));
}

// The service accepts the new key but the keychain can't write it: the answer is the refusal
// sentence, and the old key is still there afterwards.
void TestAIController::keychainRefusesTheKey()
{
    ChatTestServer chat;
    QVERIFY(chat.start());
    const GroqKeyStore keys(service, GroqKeyStore::defaultAccount, *m_keychain);
    QVERIFY(keys.save(QStringLiteral("gsk_old")));
    m_groq = std::make_unique<GroqClient>(chat.chatUrl(), m_session.get());
    AIController::Services services{m_clock.get(), &m_rig->clock, m_keychain.get(), m_session.get()};
    m_ai = std::make_unique<AIController>(*m_rig->engine, m_rig->defaults, m_rig->directory, keys, *m_groq, service,
                                          services);
    m_keychain->setWritesFail(true);
    QCOMPARE(test::runTask(m_ai->saveKey(QStringLiteral("gsk_new"))), AIController::keychainRefused);
    m_keychain->setWritesFail(false);
    QCOMPARE(keys.load(), QStringLiteral("gsk_old"));
}

// The third argument of the second set() names the word being replaced. The controller then shows
// just "color", while the phone gets two entries, "colour" marked deleted and "color", so the
// removal travels too.
void TestAIController::wordsReachThePhone()
{
    make();
    m_ai->macWords().set(QStringLiteral("colour"), {QStringLiteral("kuller")});
    m_ai->macWords().set(QStringLiteral("color"), {}, QStringLiteral("colour"));
    // The client has the new word at once, before the clock moves and anything is sent.
    QCOMPARE(m_groq->ownWords(), QStringList{QStringLiteral("color")});
    QCOMPARE(m_ai->vocab(), (QList<VocabEntry>{VocabEntry{QStringLiteral("color"), {}, true}}));
    // Both edits are already waiting when the send comes due, and the cleared mark shows that the
    // upload is done before the phone's copy is read.
    m_rig->clock.advance(2);
    QTRY_VERIFY(!m_rig->defaults.boolValue(MacWords::unsentKey));
    const auto blob = m_phone->macWords();
    QVERIFY(blob);
    QCOMPARE(blob->device, QStringLiteral("Mac"));
    QCOMPARE(blob->words.size(), 2);
    QCOMPARE(blob->words.value(0).word, QStringLiteral("colour"));
    QVERIFY(blob->words.value(0).deleted);
    QCOMPARE(blob->words.value(1).word, QStringLiteral("color"));
}

// Nothing here opens a window, so an application without a GUI will do. The .moc include is needed
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestAIController)
#include "TestAIController.moc"
