/*
 * Checks a KeychainCloudVault against a keychain that the tests can also reach directly. For each
 * data row init() builds a new KeychainBackend from the row's backend number, the test makes a
 * vault on its keychain, and cleanup() drops the backend again. Tests go round the vault to see
 * the raw items: the session lies under the account "cloud-session" and the user key under
 * "user-key", both within one service. The shared ProblemLog, emptied in init(), shows which
 * failures were reported.
 */
#include "PemzoSyncCore/Cloud/KeychainCloudVault.h"

#include "PemzoSyncCore/ProblemLog.h"
#include "Support/KeychainBackend.h"

#include <QTest>

#include <memory>

using namespace pemzo;
using test::KeychainBackend;

namespace {

const QString service = QStringLiteral("app.pemzo.test");

CloudSession sampleSession()
{
    return {QStringLiteral("access-1"), QStringLiteral("refresh-1"), 1'750'000'061.25, QStringLiteral("device-7"),
            QStringLiteral("user-1"), QStringLiteral("ada@example.org")};
}

// 32 bytes is the key length that a pairing code must have to parse.
PairingCode sampleKey() { return {QByteArray(32, '\x07'), QStringLiteral("user-1")}; }

} // namespace

// The rows with a backend column run on the in-memory keychain and on
// libsecret against gnome-keyring in a private session bus.
class TestKeychainCloudVault : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Reads the data of the row about to run, so a test in this class needs a column named
    // backend; a skip here skips the row's test as well.
    void init()
    {
        ProblemLog::shared().clear();
        QFETCH(int, backend);
        m_backend = std::make_unique<KeychainBackend>(KeychainBackend::Kind(backend));
        if (!m_backend->unavailableReason().isEmpty())
            QSKIP(qPrintable(m_backend->unavailableReason()));
    }
    // The vaults are locals of the tests and are gone by now, so none is left using the backend's
    // keychain.
    void cleanup() { m_backend.reset(); }

    void roundTrip_data() { KeychainBackend::addRows(); }
    void roundTrip()
    {
        KeychainCloudVault vault(service, m_backend->keychain());
        QCOMPARE(vault.session(), std::nullopt);
        QCOMPARE(vault.userKey(), std::nullopt);
        // The flag stays false on an empty keychain, which is what tells this state from the
        // locked one in lockedIsNotNone().
        QVERIFY(!vault.readUserKey().unreadable);

        vault.setSession(sampleSession());
        vault.setUserKey(sampleKey());
        QCOMPARE(vault.session(), std::optional(sampleSession()));
        QCOMPARE(vault.userKey(), std::optional(sampleKey()));
        // The key is kept as its pairing-code text.
        const Keychain::ReadResult raw = m_backend->keychain().read(service, QStringLiteral("user-key"));
        QCOMPARE(raw.data, "{\"code\":\"" + sampleKey().encoded().toUtf8() + "\"}");

        // A save over an item replaces it: one item.
        CloudSession renewed = sampleSession();
        renewed.session = QStringLiteral("access-2");
        vault.setSession(renewed);
        QCOMPARE(vault.session(), std::optional(renewed));
        QCOMPARE(m_backend->itemCount(service, QStringLiteral("cloud-session")), 1);

        // Another service sees none of it.
        const KeychainCloudVault other(QStringLiteral("app.pemzo.other"), m_backend->keychain());
        QCOMPARE(other.session(), std::nullopt);
        QCOMPARE(other.userKey(), std::nullopt);

        // Setting nullopt deletes the item itself, as the counts of 0 show; no empty record stays
        // behind.
        vault.setSession(std::nullopt);
        vault.setUserKey(std::nullopt);
        QCOMPARE(vault.session(), std::nullopt);
        QCOMPARE(vault.userKey(), std::nullopt);
        QCOMPARE(m_backend->itemCount(service, QStringLiteral("cloud-session")), 0);
        QCOMPARE(m_backend->itemCount(service, QStringLiteral("user-key")), 0);
        QVERIFY(ProblemLog::shared().recent().isEmpty());
    }

    void lockedIsNotNone_data() { KeychainBackend::addRows(); }
    // A locked keychain still holds the key but cannot hand it over. Taking that for "no key"
    // could lead a caller to make a new one, so readUserKey() reports unreadable along with the
    // absent key. session() has no such flag and just returns nothing.
    void lockedIsNotNone()
    {
        KeychainCloudVault vault(service, m_backend->keychain());
        vault.setSession(sampleSession());
        vault.setUserKey(sampleKey());
        QVERIFY(m_backend->lock());

        const CloudVault::KeyRead read = vault.readUserKey();
        QVERIFY(read.unreadable);
        QCOMPARE(read.key, std::nullopt);
        QCOMPARE(vault.session(), std::nullopt);
        // Counting works on the locked keychain, and the failed read has left the item in place.
        QCOMPARE(m_backend->itemCount(service, QStringLiteral("user-key")), 1);
    }

    // The texts are written to the keychain past the vault, so they can have forms that the vault
    // itself would not write.
    void storedItems_data()
    {
        QTest::addColumn<int>("backend");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("reads");
        const QString sessions = QStringLiteral("cloud-session");
        const QString keys = QStringLiteral("user-key");
        const int memory = KeychainBackend::memory;
        QTest::newRow("a session without email")
            << memory << sessions
            << QByteArray(R"({"deviceId":"d","expiresAt":1750000000,"refresh":"r","session":"s","userId":"u"})")
            << true;
        QTest::newRow("a session with other members")
            << memory << sessions
            << QByteArray(
                   R"({"deviceId":"","expiresAt":1.5,"refresh":"r","session":"s","userId":"u","email":"a@b","x":[1]})")
            << true;
        QTest::newRow("a session without deviceId")
            << memory << sessions << QByteArray(R"({"expiresAt":1750000000,"refresh":"r","session":"s","userId":"u"})")
            << false;
        QTest::newRow("a session whose expiry is a text")
            << memory << sessions
            << QByteArray(R"({"deviceId":"d","expiresAt":"soon","refresh":"r","session":"s","userId":"u"})") << false;
        QTest::newRow("a session that is no JSON") << memory << sessions << QByteArray("session=s") << false;
        QTest::newRow("a key record") << memory << keys << "{\"code\":\"" + sampleKey().encoded().toUtf8() + "\"}"
                                      << true;
        QTest::newRow("a key record whose code doesn't parse")
            << memory << keys << QByteArray(R"({"code":"pemzop1:AAAA"})") << false;
        // The code by itself is not enough: it has to be wrapped in the JSON record.
        QTest::newRow("a key record that is no JSON") << memory << keys << sampleKey().encoded().toUtf8() << false;
    }

    void storedItems()
    {
        QFETCH(QString, account);
        QFETCH(QByteArray, stored);
        QFETCH(bool, reads);
        QVERIFY(m_backend->keychain().write(service, account, stored));
        const KeychainCloudVault vault(service, m_backend->keychain());
        if (account == QLatin1String("cloud-session")) {
            const std::optional<CloudSession> session = vault.session();
            QCOMPARE(session.has_value(), reads);
            // The stored session that has an email has "a@b", so one expected value does for both
            // kinds of row.
            if (session)
                QCOMPARE(session->email, stored.contains("email") ? std::optional<QString>("a@b") : std::nullopt);
        } else {
            const CloudVault::KeyRead read = vault.readUserKey();
            QCOMPARE(read.key.has_value(), reads);
            // Bytes that were read but don't parse give no key with unreadable still false; the
            // flag is about access, not content.
            QVERIFY(!read.unreadable);
        }
        // Nothing is removed by reading it.
        QCOMPARE(m_backend->itemCount(service, account), 1);
    }

    void refusedSessionDeleteIsAProblem_data()
    {
        QTest::addColumn<int>("backend");
        QTest::newRow("memory") << int(KeychainBackend::memory);
    }
    // The refused delete has to show up as exactly one entry under the area "account", and the
    // entry must not hold the session's token.
    void refusedSessionDeleteIsAProblem()
    {
        KeychainCloudVault vault(service, m_backend->keychain());
        vault.setSession(sampleSession());
        QVERIFY(m_backend->lock());
        // Set up ahead of the delete, because the message is logged during that call.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("wouldn't delete the account session"));
        vault.setSession(std::nullopt);
        QCOMPARE(ProblemLog::shared().recent().size(), 1);
        QCOMPARE(ProblemLog::shared().recent().first().area, QStringLiteral("account"));
        QVERIFY(!ProblemLog::shared().recent().first().message.contains(sampleSession().session));
    }

private:
    std::unique_ptr<KeychainBackend> m_backend;
};

QTEST_GUILESS_MAIN(TestKeychainCloudVault)
#include "TestKeychainCloudVault.moc"
