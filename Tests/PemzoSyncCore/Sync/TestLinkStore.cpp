/*
 * Saves, loads and removes link codes through MemoryLinkStore and through LinkStore on a keychain.
 * For the keychain tests a _data function supplies a "backend" column, init() builds that backend
 * into m_backend before the row runs, and the test opens its LinkStore on m_backend's keychain.
 * cleanup() drops the backend after each row, so a row starts with nothing stored by the one
 * before.
 */
#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/LinkStore.h"
#include "Support/KeychainBackend.h"

#include <QtTest>

#include <memory>
#include <thread>

using namespace pemzo;
using test::KeychainBackend;

namespace {

const QString service = QStringLiteral("app.pemzo.test");

// Links made here differ only in the token, so the token tells which save a load() returns. The
// key has to be 32 bytes, or the stored text wouldn't parse again.
LinkCode link(const QString& token)
{
    return LinkCode{QUrl(QStringLiteral("https://sync.example.com")), token, QByteArray(32, '\x2a'), 1};
}

} // namespace

// The keychain rows run on the in-memory keychain and on libsecret against
// gnome-keyring in a private session bus (a fresh one per row).
class TestLinkStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void memoryStore();
    void memoryStoreFromSeveralThreads();

    void saveLoadRemove_data() { KeychainBackend::addRows(); }
    void saveLoadRemove();
    void saveReplacesOnlyTheText_data() { KeychainBackend::addRows(); }
    void saveReplacesOnlyTheText();
    void unreadableItemGivesNothingAndStays_data();
    void unreadableItemGivesNothingAndStays();
    void accountLinkIsStoredAsText_data() { KeychainBackend::addRows(); }
    void accountLinkIsStoredAsText();
    void lockedKeychain_data() { KeychainBackend::addRows(); }
    void lockedKeychain();

private:
    std::unique_ptr<KeychainBackend> m_backend;
};

void TestLinkStore::init()
{
    // The tag is null for a test without a _data function. A test with one needs the "backend"
    // column, because the QFETCH below fails without it.
    if (!QTest::currentDataTag())
        return; // the memory store's own tests need no keychain
    QFETCH(int, backend);
    m_backend = std::make_unique<KeychainBackend>(KeychainBackend::Kind(backend));
    // Skips just this row, so a machine without the needed service still runs the others.
    if (!m_backend->unavailableReason().isEmpty())
        QSKIP(qPrintable(m_backend->unavailableReason()));
}

void TestLinkStore::cleanup() { m_backend.reset(); }

void TestLinkStore::memoryStore()
{
    MemoryLinkStore empty;
    QCOMPARE(empty.load(), std::nullopt);
    QVERIFY(empty.save(link(QStringLiteral("a"))));
    QCOMPARE(empty.load(), link(QStringLiteral("a")));
    QVERIFY(empty.remove());
    QCOMPARE(empty.load(), std::nullopt);

    // The memory store gives back even an empty token and api 2, which the text form of a link
    // can't carry through a parse.
    LinkCode account = link(QString());
    account.api = 2;
    MemoryLinkStore holding(account);
    QCOMPARE(holding.load(), account);
}

void TestLinkStore::memoryStoreFromSeveralThreads()
{
    MemoryLinkStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&store, t] {
            // Each thread saves 500 times and removes at i = 0, 50, ... 450, ten times in all.
            // Another thread's remove() can fall between save() and load(), so an empty result is
            // allowed; a link that does come back must be whole.
            for (int i = 0; i < 500; ++i) {
                (void)store.save(link(QString::number(t)));
                if (auto loaded = store.load())
                    Q_ASSERT(loaded->key.size() == 32);
                if (i % 50 == 0)
                    store.remove();
            }
        });
    }
    // All threads must have ended before the last save, or one of them could still replace or
    // remove it.
    for (auto& thread : threads)
        thread.join();
    (void)store.save(link(QStringLiteral("last")));
    QCOMPARE(store.load(), link(QStringLiteral("last")));
}

void TestLinkStore::saveLoadRemove()
{
    LinkStore store(service, LinkStore::defaultAccount, m_backend->keychain());
    QCOMPARE(store.load(), std::nullopt);
    QVERIFY(store.save(link(QStringLiteral("token-1"))));
    QCOMPARE(store.load(), link(QStringLiteral("token-1")));
    // Reads past the store with the account name written out, which pins the value of
    // defaultAccount: another name would no longer find links already saved.
    const auto raw = m_backend->keychain().read(service, QStringLiteral("link-code"));
    QCOMPARE(raw.status, Keychain::Status::ok);
    QCOMPARE(raw.data, link(QStringLiteral("token-1")).encoded().toUtf8());
    // Another account under the same service is another item.
    LinkStore other(service, QStringLiteral("other-account"), m_backend->keychain());
    QCOMPARE(other.load(), std::nullopt);
    QVERIFY(store.remove());
    QCOMPARE(store.load(), std::nullopt);
    QVERIFY(store.remove()); // nothing left to remove: no complaint
}

void TestLinkStore::saveReplacesOnlyTheText()
{
    LinkStore store(service, LinkStore::defaultAccount, m_backend->keychain());
    QVERIFY(store.save(link(QStringLiteral("first"))));
    QVERIFY(store.save(link(QStringLiteral("second"))));
    QCOMPARE(store.load(), link(QStringLiteral("second")));
    // A second store object reaches the same item: it keeps no state of its own.
    QCOMPARE(LinkStore(service, LinkStore::defaultAccount, m_backend->keychain()).load(), link(QStringLiteral("second")));
}

void TestLinkStore::unreadableItemGivesNothingAndStays_data()
{
    // These rows need a second column, so they are built here; "backend" must keep its name and
    // int type for init().
    QTest::addColumn<int>("backend");
    QTest::addColumn<QByteArray>("stored");
    for (auto kind : {KeychainBackend::memory, KeychainBackend::secretService}) {
        const char* name = KeychainBackend::name(kind);
        QTest::addRow("%s: not a link code", name) << int(kind) << QByteArray("hello");
        // The bytes FF and FE can't occur in UTF-8, so the item fails even though it starts with
        // the right prefix.
        QTest::addRow("%s: not UTF-8", name) << int(kind) << QByteArray("pemzo1:\xff\xfe");
        // "AAAA" decodes to three bytes. Prefix, URL and token are all good, so only the key's
        // size is wrong.
        QTest::addRow("%s: link code with a short key", name) << int(kind)
            << ("pemzo1:" + Base64URL::encode(R"({"u":"https://a.example","t":"t","k":"AAAA"})").toUtf8());
    }
}

void TestLinkStore::unreadableItemGivesNothingAndStays()
{
    QFETCH(QByteArray, stored);
    // Written straight to the keychain, since save() takes a link and couldn't store such bytes.
    QVERIFY(m_backend->keychain().write(service, LinkStore::defaultAccount, stored));
    LinkStore store(service, LinkStore::defaultAccount, m_backend->keychain());
    QCOMPARE(store.load(), std::nullopt);
    // A failed load() must neither delete nor rewrite the item; only the save() that follows
    // replaces it.
    QCOMPARE(m_backend->keychain().read(service, LinkStore::defaultAccount).data, stored);
    QVERIFY(store.save(link(QStringLiteral("fresh"))));
    QCOMPARE(store.load(), link(QStringLiteral("fresh")));
}

void TestLinkStore::accountLinkIsStoredAsText()
{
    // Only the text form is kept, so what comes back is always an api-1 link.
    LinkStore store(service, LinkStore::defaultAccount, m_backend->keychain());
    LinkCode withApi2 = link(QStringLiteral("tok"));
    withApi2.api = 2;
    QVERIFY(store.save(withApi2));
    const auto loaded = store.load();
    QVERIFY(loaded);
    QCOMPARE(loaded->api, 1);
    QCOMPARE(loaded->token, QStringLiteral("tok"));
}

void TestLinkStore::lockedKeychain()
{
    LinkStore store(service, LinkStore::defaultAccount, m_backend->keychain());
    QVERIFY(store.save(link(QStringLiteral("kept"))));
    QVERIFY(m_backend->lock());
    QCOMPARE(store.load(), std::nullopt);
    QVERIFY(!store.save(link(QStringLiteral("replacement"))));
    // A locked keychain keeps the link, and says so.
    QVERIFY(!store.remove());
    // The pointer is null for a backend that isn't the in-memory one, and the test then ends with
    // the refusals above. After unlocking, the first link must still be there: neither the refused
    // save nor the refused remove touched it.
    if (MemoryKeychain* memory = m_backend->memoryKeychain()) {
        memory->setLocked(false);
        QCOMPARE(store.load(), link(QStringLiteral("kept")));
    }
}

QTEST_GUILESS_MAIN(TestLinkStore)
#include "TestLinkStore.moc"
