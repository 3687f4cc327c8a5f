/*
 * Checks how an API key is kept as a keychain item: white space around it goes, a blank or locked
 * item reads as none, a second save replaces the first, and removal may be repeated. init() builds
 * the backend for the row's kind before the test body runs, and cleanup() drops it afterwards. The
 * bodies use a store made anew by store(), and look past it at the keychain itself for raw bytes
 * and item counts.
 */
#include "PemzoSyncCore/AI/GroqKeyStore.h"

#include "Support/KeychainBackend.h"

#include <QTest>

#include <memory>

using namespace pemzo;
using test::KeychainBackend;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString service = QStringLiteral("app.pemzo.test");

} // namespace

// Every row runs on the in-memory keychain and on libsecret against
// gnome-keyring in a private session bus (a fresh one per row).
class TestGroqKeyStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { m_backend.reset(); }

    void saveStoresTheKeyTrimmed_data() { KeychainBackend::addRows(); }
    void saveStoresTheKeyTrimmed();
    void loadReadsTheItem_data();
    void loadReadsTheItem();
    void twoSavesLeaveOneItem_data() { KeychainBackend::addRows(); }
    void twoSavesLeaveOneItem();
    void readErrorGivesNoneAndKeepsTheItem_data() { KeychainBackend::addRows(); }
    void readErrorGivesNoneAndKeepsTheItem();
    void removeDeletesTheItem_data() { KeychainBackend::addRows(); }
    void removeDeletesTheItem();

private:
    // Returned by value, so a save and the load after it go through two separate stores. What is
    // read back must have come from the keychain, not from a member of the store that saved it.
    GroqKeyStore store() { return GroqKeyStore(service, GroqKeyStore::defaultAccount, m_backend->keychain()); }

    std::unique_ptr<KeychainBackend> m_backend;
};

void TestGroqKeyStore::init()
{
    // QtTest has already set the data row when init() runs, so the backend can be fetched here.
    // This also means that each test in the class needs a backend column. A QSKIP at this point
    // skips the test body too.
    QFETCH(int, backend);
    m_backend = std::make_unique<KeychainBackend>(KeychainBackend::Kind(backend));
    if (!m_backend->unavailableReason().isEmpty())
        QSKIP(qPrintable(m_backend->unavailableReason()));
}

void TestGroqKeyStore::saveStoresTheKeyTrimmed()
{
    // The account name is part of where the item lives: another one finds nothing, as
    // twoSavesLeaveOneItem() shows, so renaming it would hide keys that are already saved.
    QCOMPARE(GroqKeyStore::defaultAccount, QStringLiteral("groq-key"));
    QCOMPARE(store().load(), std::nullopt);
    QVERIFY(store().save(QStringLiteral("  gsk-abc123 \n")));
    const Keychain::ReadResult raw = m_backend->keychain().read(service, QStringLiteral("groq-key"));
    QCOMPARE(raw.status, Keychain::Status::ok);
    QCOMPARE(raw.data, QByteArray("gsk-abc123"));
    QCOMPARE(store().load(), std::optional(QStringLiteral("gsk-abc123")));

    // White space alone is stored as an empty key, which reads as none.
    QVERIFY(store().save(QStringLiteral(" \t\n")));
    QCOMPARE(store().load(), std::nullopt);
}

void TestGroqKeyStore::loadReadsTheItem_data()
{
    QTest::addColumn<int>("backend");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<std::optional<QString>>("key");
    for (auto kind : {KeychainBackend::memory, KeychainBackend::secretService}) {
        const char* name = KeychainBackend::name(kind);
        // Streamed values must have exactly the column's type, hence int(kind) for the enum and a
        // full std::optional<QString> instead of std::nullopt.
        QTest::addRow("%s: spaces and a line feed around", name)
            << int(kind) << QByteArray(" gsk-1\r\n") << std::optional(QStringLiteral("gsk-1"));
        QTest::addRow("%s: line breaks only", name) << int(kind) << QByteArray("\n\n") << std::optional<QString>();
        QTest::addRow("%s: empty", name) << int(kind) << QByteArray() << std::optional<QString>();
        QTest::addRow("%s: invalid UTF-8", name)
            << int(kind) << QByteArray("gsk-\xff") << std::optional(QStringLiteral("gsk-\uFFFD"));
    }
}

void TestGroqKeyStore::loadReadsTheItem()
{
    QFETCH(QByteArray, stored);
    QFETCH(std::optional<QString>, key);
    // Written straight to the keychain, past save() and its trimming, so that load() has to cope
    // with the raw bytes.
    if (!m_backend->keychain().write(service, GroqKeyStore::defaultAccount, stored))
        QSKIP("this keychain does not keep an item of these bytes");
    QCOMPARE(store().load(), key);
}

void TestGroqKeyStore::twoSavesLeaveOneItem()
{
    QVERIFY(store().save(QStringLiteral("gsk-first")));
    QVERIFY(store().save(QStringLiteral("gsk-second")));
    QCOMPARE(store().load(), std::optional(QStringLiteral("gsk-second")));
    QCOMPARE(m_backend->itemCount(service, GroqKeyStore::defaultAccount), 1);
    // Another account of the service is another item.
    const GroqKeyStore other(service, QStringLiteral("other"), m_backend->keychain());
    QCOMPARE(other.load(), std::nullopt);
}

void TestGroqKeyStore::readErrorGivesNoneAndKeepsTheItem()
{
    QVERIFY(store().save(QStringLiteral("gsk-kept")));
    QVERIFY(m_backend->lock());
    QCOMPARE(store().load(), std::nullopt);
    // The locked item still counts, which tells a failed read from a deleted item: load() gives
    // none in both cases.
    QCOMPARE(m_backend->itemCount(service, GroqKeyStore::defaultAccount), 1);
    if (MemoryKeychain* memory = m_backend->memoryKeychain()) {
        memory->setLocked(false);
        QCOMPARE(store().load(), std::optional(QStringLiteral("gsk-kept")));
    }
}

void TestGroqKeyStore::removeDeletesTheItem()
{
    QVERIFY(store().save(QStringLiteral("gsk-gone")));
    store().remove();
    QCOMPARE(store().load(), std::nullopt);
    QCOMPARE(m_backend->itemCount(service, GroqKeyStore::defaultAccount), 0);
    store().remove(); // nothing left: no complaint
}

QTEST_GUILESS_MAIN(TestGroqKeyStore)
#include "TestGroqKeyStore.moc"
