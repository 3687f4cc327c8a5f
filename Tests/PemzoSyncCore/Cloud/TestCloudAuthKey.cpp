#include "PemzoSyncCore/Cloud/CloudAuth.h"

#include "PemzoPlatform/Secrets/MemoryKeychain.h"
#include "PemzoSyncCore/Cloud/KeychainCloudVault.h"
#include "PemzoSyncCore/Sync/WireJson.h"
#include "Support/AccountRig.h"
#include "Support/LogCapture.h"

#include <QTest>

using namespace pemzo;
using test::AccountRig;
using test::LogCapture;
using test::runTask;
using Fault = test::SyncTestServer::Fault;

namespace {

// createKey() and keyMatches() send a PUT here and accountHasKey() a GET, so the tests tell them
// apart by method.
const QString keyPath = QStringLiteral("/v2/key");

// For calls that return a coroutine. The task is taken by value and moved on because a QCoro task
// can't be copied.
template<typename T>
CloudError failure(QCoro::Task<T> task)
{
    return AccountRig::failure(std::move(task));
}

// For calls that throw straight away, such as pair(). If nothing is thrown, the caller still gets
// an error to compare, with a code that no test here expects, so its QCOMPARE fails. Exceptions
// other than CloudError pass through.
CloudError failure(const std::function<void()>& call)
{
    try {
        call();
    } catch (const CloudError& error) {
        return error;
    }
    qWarning("the call did not fail");
    return CloudError(CloudError::notConfigured, QStringLiteral("did not fail"));
}

// The same arguments give an equal code, so a test can call this again instead of keeping the
// first result. Another fill byte, such as '\x09' against the default '\x05', stands for a key
// made on another device.
PairingCode someKey(const QString& userId = AccountRig::userId, char fill = '\x05')
{
    return {QByteArray(32, fill), userId};
}

// A keychain whose "user-key" items can't be read while it says so, as when
// the keyring locks between two reads.
class KeyItemLocked final : public Keychain {
public:
    ReadResult read(const QString& service, const QString& account) override
    {
        // Only the key item fails. Other accounts are still served, so a session can be stored
        // while the key is locked.
        if (locked && account == QLatin1String("user-key"))
            return {Status::error, {}, QStringLiteral("the item is in a locked keyring")};
        return m_items.read(service, account);
    }
    bool write(const QString& service, const QString& account, const QByteArray& data) override
    {
        // The locked check comes first and short-circuits, so a refused write never touches the
        // stored item.
        return !(locked && account == QLatin1String("user-key")) && m_items.write(service, account, data);
    }
    Status remove(const QString& service, const QString& account) override
    {
        // Reports an error and keeps the item; a caller must not take this for a removal.
        if (locked && account == QLatin1String("user-key"))
            return Status::error;
        return m_items.remove(service, account);
    }

    bool locked = false;

private:
    // Keeps its contents while locked is set, which lets a test unlock it and look at what
    // survived.
    MemoryKeychain m_items;
};

std::optional<WireJson> bodyOf(const test::SyncTestServer::Request& request) { return WireJson::parse(request.body); }

} // namespace

// Qt Test runs the private slots as tests. One with a _data partner runs once per row, with init()
// and cleanup() around each row.
class TestCloudAuthKey : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Nothing logged holds a token or a pairing code.
    void init() { m_log = std::make_unique<LogCapture>(QString()); }
    void cleanup()
    {
        QCOMPARE(m_log->matchingAny({"access-", "refresh-", "id-ada", "pemzop1:"}), QStringList());
        m_log.reset();
    }

    void createKey_data()
    {
        QTest::addColumn<int>("status"); // 0: the stand-in's own answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("otherKeyRegistered");
        QTest::addColumn<bool>("replace");
        // An int rather than the error enum, so that -1 can mean success.
        QTest::addColumn<int>("error"); // -1: the key is stored

        QTest::newRow("first key") << 0 << QByteArray() << false << false << -1;
        QTest::newRow("the account keeps another") << 0 << QByteArray() << true << false << int(CloudError::keyExists);
        QTest::newRow("start fresh over another") << 0 << QByteArray() << true << true << -1;
        // A 404 to the PUT does not stop the key from being made and stored.
        QTest::newRow("answered 404") << 404 << QByteArray() << false << false << -1;
        QTest::newRow("matches true") << 200 << QByteArray(R"({"matches":true})") << false << false << -1;
        QTest::newRow("matches false") << 200 << QByteArray(R"({"matches":false})") << false << false
                                       << int(CloudError::keyExists);
        // A missing "matches" counts as a refusal, like false, while the wrong type in the next
        // row makes the whole reply invalid.
        QTest::newRow("no matches") << 200 << QByteArray("{}") << false << false << int(CloudError::keyExists);
        QTest::newRow("not a key reply") << 200 << QByteArray(R"({"matches":"yes"})") << false << false
                                         << int(CloudError::badResponse);
        QTest::newRow("500") << 500 << QByteArray(R"({"message":"Try later."})") << false << false
                             << int(CloudError::server);
    }

    // Runs one createKey() per row and then checks both sides. A success must show the same key in
    // the returned code, the request and the vault; a failure must leave the vault empty and
    // announce nothing.
    void createKey()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, otherKeyRegistered);
        QFETCH(bool, replace);
        QFETCH(int, error);
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.signIn();
        const QString otherId = someKey(AccountRig::userId, '\x09').keyId();
        if (otherKeyRegistered)
            rig.server.setAccountKeyId(AccountRig::userId, otherId);
        if (status != 0)
            rig.server.addFault("PUT", keyPath, Fault{.status = status, .body = body});
        // Taken after the sign-in, so that only changes caused by createKey() are counted.
        const int changes = rig.changesSeen();

        // Stays empty in the rows that expect an error and so picks the branch of checks below.
        std::optional<PairingCode> made;
        if (error < 0)
            made = runTask(rig.auth->createKey(replace));
        else
            QCOMPARE(int(failure(rig.auth->createKey(replace)).code), error);

        const auto puts = rig.server.requests("PUT", keyPath);
        // One PUT even after a 500: the call does not retry.
        QCOMPARE(puts.size(), 1);
        const std::optional<WireJson> sent = bodyOf(puts.first());
        QVERIFY(sent);
        const WireJson* replaceMember = sent->member(QStringLiteral("replace"));
        // Without replace the member is left out altogether, not sent as false.
        QCOMPARE(replaceMember != nullptr, replace);
        if (replace)
            QCOMPARE(replaceMember->toBool(), std::optional(true));
        if (made) {
            QCOMPARE(made->key.size(), 32);
            QCOMPARE(made->userId, AccountRig::userId);
            QCOMPARE(sent->member(QStringLiteral("keyId"))->toString(), std::optional(made->keyId()));
            QCOMPARE(rig.auth->userKey(), made);
            QCOMPARE(rig.changesSeen(), changes + 1);
            if (status == 0)
                QCOMPARE(rig.server.accountKeyId(AccountRig::userId), std::optional(made->keyId()));
        } else {
            // Asks the vault, not auth->userKey(), because the latter hides a key of another user
            // and could hide one wrongly stored.
            QCOMPARE(rig.vault->userKey(), std::nullopt);
            QCOMPARE(rig.changesSeen(), changes);
            if (status == 0)
                QCOMPARE(rig.server.accountKeyId(AccountRig::userId), std::optional(otherId));
        }
    }

    void keyExistsSentence()
    {
        QCOMPARE(CloudError(CloudError::keyExists).description(),
                 QStringLiteral("Your account already has a key from another device. Pair with that device instead."));
    }

    void keyMatches_data()
    {
        QTest::addColumn<bool>("keyHeld");
        QTest::addColumn<int>("status"); // 0: the stand-in's own answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("sameKeyRegistered");
        // Three outcomes: true, false, and empty when there is no telling.
        QTest::addColumn<std::optional<bool>>("matches");

        QTest::newRow("no key held: nothing asked") << false << 0 << QByteArray() << false << std::optional<bool>();
        QTest::newRow("the account's key") << true << 0 << QByteArray() << true << std::optional(true);
        QTest::newRow("another device's key") << true << 0 << QByteArray() << false << std::optional(false);
        // The same replies mean something else to createKey(): there "{}" is keyExists and a 404
        // lets the key be stored. Here both leave the question open.
        QTest::newRow("an empty answer") << true << 200 << QByteArray("{}") << false << std::optional<bool>();
        QTest::newRow("404") << true << 404 << QByteArray() << false << std::optional<bool>();
    }

    void keyMatches()
    {
        QFETCH(bool, keyHeld);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, sameKeyRegistered);
        QFETCH(std::optional<bool>, matches);
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.signIn();
        // Put straight into the vault, so that the only PUT counted below is the one keyMatches()
        // sends.
        if (keyHeld)
            rig.vault->setUserKey(someKey());
        // The server has a key in each row. When it isn't the held one, it is the '\x09' key, so a
        // mismatch is a real difference and not a missing key.
        rig.server.setAccountKeyId(AccountRig::userId,
                                   sameKeyRegistered ? someKey().keyId() : someKey(AccountRig::userId, '\x09').keyId());
        if (status != 0)
            rig.server.addFault("PUT", keyPath, Fault{.status = status, .body = body});
        const std::optional<QString> registered = rig.server.accountKeyId(AccountRig::userId);

        QCOMPARE(runTask(rig.auth->keyMatches()), matches);

        const auto puts = rig.server.requests("PUT", keyPath);
        QCOMPARE(puts.size(), keyHeld ? 1 : 0);
        // A replace member could make the server swap the account's key for the held one, so a
        // mere question must not carry it.
        if (keyHeld)
            QCOMPARE(bodyOf(puts.first())->member(QStringLiteral("replace")), nullptr);
        // Asking changes nothing on the server.
        QCOMPARE(rig.server.accountKeyId(AccountRig::userId), registered);
    }

    void accountHasKey_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("has");
        QTest::newRow("a key registered") << 0 << QByteArray() << true << true;
        QTest::newRow("none: 404") << 0 << QByteArray() << false << false;
        // The server has a key, but the faked 200 reply doesn't name one, and that counts as none.
        QTest::newRow("an empty answer") << 200 << QByteArray("{}") << true << false;
    }

    void accountHasKey()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, registered);
        QFETCH(bool, has);
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.signIn();
        if (registered)
            rig.server.setAccountKeyId(AccountRig::userId, someKey().keyId());
        if (status != 0)
            rig.server.addFault("GET", keyPath, Fault{.status = status, .body = body});
        QCOMPARE(runTask(rig.auth->accountHasKey()), has);
        QCOMPARE(rig.requestCount("GET", keyPath), 1);
        QVERIFY(rig.server.requests("GET", keyPath).first().body.isEmpty());
    }

    // Walks through the refusals before the success, since a stored key would spoil the check that
    // the vault is still empty. pair() works locally: it announces one change and sends no PUT.
    void pair()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        // The code is for the right user, so it is the missing session alone that is refused.
        QCOMPARE(failure([&] { rig.auth->pair(someKey()); }), CloudError(CloudError::signedOut));
        rig.signIn();
        const int changes = rig.changesSeen();

        const PairingCode stranger = someKey(QStringLiteral("user-2"));
        const CloudError refused = failure([&] { rig.auth->pair(stranger); });
        QCOMPARE(refused, CloudError(CloudError::wrongAccount));
        QCOMPARE(refused.description(), QStringLiteral("That pairing code is for a different Pemzo account."));
        QCOMPARE(rig.vault->userKey(), std::nullopt);
        QCOMPARE(rig.changesSeen(), changes);

        rig.auth->pair(someKey());
        QCOMPARE(rig.auth->userKey(), std::optional(someKey()));
        QCOMPARE(rig.changesSeen(), changes + 1);
        QVERIFY(rig.server.requests("PUT", keyPath).isEmpty());
    }

    // A held key counts only while its user id is that of the signed-in user. Otherwise userKey(),
    // link() and keyMatches() act as if there were no key, and the server is not asked.
    void keyOfAPreviousAccountIsNotUsed()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.vault->setUserKey(someKey(QStringLiteral("user-0")));
        QCOMPARE(rig.auth->link(), std::nullopt);
        rig.signIn();
        // A key of another user is forgotten at sign-in; one put back is still not used.
        rig.vault->setUserKey(someKey(QStringLiteral("user-0")));
        QCOMPARE(rig.auth->userKey(), std::nullopt);
        QCOMPARE(rig.auth->link(), std::nullopt);
        QCOMPARE(runTask(rig.auth->keyMatches()), std::nullopt);
        QVERIFY(rig.server.requests("PUT", keyPath).isEmpty());
    }

    void linkOfASignedInComputerWithAKey()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.vault->setUserKey(someKey());
        QCOMPARE(rig.auth->link(), std::nullopt); // signed out
        rig.signIn();
        const std::optional<LinkCode> link = rig.auth->link();
        QVERIFY(link);
        QCOMPARE(link->url, rig.server.url());
        // The link carries the server and the key but no token, even though a session exists.
        QCOMPARE(link->token, QString());
        QCOMPARE(link->key, someKey().key);
        QCOMPARE(link->api, 2);
    }

    void signOutWhileThePutWaitsStoresNothing_data()
    {
        QTest::addColumn<bool>("anotherUser");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in as another user") << true;
    }

    // createKey() must check the session again once the reply is in. Checking only that someone is
    // signed in would not do: in the second row that is user-2, and the key was made for the first
    // user.
    void signOutWhileThePutWaitsStoresNothing()
    {
        QFETCH(bool, anotherUser);
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.server.addAccount(QStringLiteral("id-bob"), QStringLiteral("user-2"));
        rig.signIn();
        // Only delayed, with no status set, to leave time for the sign-out while the PUT is
        // pending.
        rig.server.addFault("PUT", keyPath, Fault{.delay = 0.3});
        QCoro::Task<PairingCode> creating = rig.auth->createKey(false);
        // Runs the event loop until the server has the request. Without this wait the sign-out
        // could come before the PUT and the test would not cover the race.
        QTRY_COMPARE(rig.requestCount("PUT", keyPath), 1);
        runTask(rig.auth->signOut(false));
        if (anotherUser)
            rig.signIn(QStringLiteral("id-bob"));
        QCOMPARE(failure(std::move(creating)), CloudError(CloudError::signedOut));
        QCOMPARE(rig.vault->userKey(), std::nullopt);
    }

    // The vault was empty when createKey() began but not when its reply came. The key paired in
    // between wins, and the new one is dropped with keyExists.
    void pairingThatLandsWhileAKeyIsMadeStays()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        rig.signIn();
        rig.server.addFault("PUT", keyPath, Fault{.delay = 0.3});
        QCoro::Task<PairingCode> creating = rig.auth->createKey(false);
        QTRY_COMPARE(rig.requestCount("PUT", keyPath), 1);
        rig.auth->pair(someKey());
        QCOMPARE(failure(std::move(creating)), CloudError(CloudError::keyExists));
        QCOMPARE(rig.auth->userKey(), std::optional(someKey()));
    }

    // A failed read must not pass for an empty vault, or a new key would overwrite one that is
    // merely locked. This needs a CloudAuth of its own, over a real KeychainCloudVault with a
    // keychain that can be locked.
    void unreadableKeyIsNotNoKey()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        KeyItemLocked keychain;
        const QString service = QStringLiteral("app.pemzo.test");
        const auto vault = std::make_shared<KeychainCloudVault>(service, keychain);
        CloudAuth auth(rig.config(), vault, nullptr, rig.clock);
        const PairingCode stored = someKey(QStringLiteral("user-0"));
        vault->setUserKey(stored);
        // The raw bytes are taken before locking, as a locked read returns no data.
        const QByteArray item = keychain.read(service, QStringLiteral("user-key")).data;
        keychain.locked = true;

        // A sign-in as another user than the key's leaves a key it can't see.
        runTask(auth.signIn(CloudAuth::Provider::google, AccountRig::idToken, std::nullopt, std::nullopt, "1.0"));
        const CloudError unreadable(CloudError::keychainUnreadable);
        QCOMPARE(failure(auth.createKey(false)), unreadable);
        QCOMPARE(failure([&] { auth.pair(someKey()); }), unreadable);
        QVERIFY(unreadable.description().contains(QLatin1String("keyring")));
        // The error comes before the request, so the account doesn't get a key id that this
        // computer could not store.
        QVERIFY(rig.server.requests("PUT", keyPath).isEmpty());

        keychain.locked = false;
        // Equal bytes show that neither the sign-in nor the two refused calls rewrote or removed
        // the item.
        QCOMPARE(keychain.read(service, QStringLiteral("user-key")).data, item);
        QCOMPARE(vault->userKey(), std::optional(stored));
    }

    void otherDevices()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        const CloudSession session = rig.signIn();
        // Each entry tests one way to recognise this computer: the first only by "current", the
        // second only by its id, which is filled in from the session. "Phone" has another id and
        // current false, "Old laptop" has neither member, and both must be kept in this order.
        const QByteArray page = QStringLiteral(R"({"devices":[
            {"name":"Asking","online":true,"lastSeen":1,"lastClip":0,"current":true},
            {"name":"This one by id","online":true,"lastSeen":2,"lastClip":0,"id":"%1"},
            {"name":"Phone","online":false,"lastSeen":3,"lastClip":7,"id":"device-9","current":false},
            {"name":"Old laptop","online":false,"lastSeen":4,"lastClip":0}]})")
                                    .arg(session.deviceId)
                                    .toUtf8();
        rig.server.addFault("GET", QStringLiteral("/v2/devices"), Fault{.status = 200, .body = page});
        QStringList names;
        for (const Device& device : runTask(rig.auth->otherDevices()))
            names.append(device.name);
        QCOMPARE(names, (QStringList{"Phone", "Old laptop"}));

        // The stand-in's own list names this computer as the asking device.
        QVERIFY(runTask(rig.auth->otherDevices()).isEmpty());

        // A reply without the list is an error, not an account with no other devices.
        rig.server.addFault("GET", QStringLiteral("/v2/devices"), Fault{.status = 200, .body = "{}"});
        QCOMPARE(failure(rig.auth->otherDevices()), CloudError(CloudError::badResponse));
        rig.server.addFault("GET", QStringLiteral("/v2/devices"), Fault{.status = 500});
        QCOMPARE(failure(rig.auth->otherDevices()), CloudError::answered(500, QString()));
    }

    void withoutSessionEveryRequestIsSignedOut()
    {
        AccountRig rig;
        QVERIFY(rig.ok);
        const CloudError signedOut(CloudError::signedOut);
        QCOMPARE(failure(rig.auth->createKey(false)), signedOut);
        QCOMPARE(failure(rig.auth->accountHasKey()), signedOut);
        QCOMPARE(failure(rig.auth->otherDevices()), signedOut);
        // The two queries answer with nothing instead of throwing, unlike the three calls above.
        QCOMPARE(runTask(rig.auth->keyMatches()), std::nullopt);
        QCOMPARE(rig.auth->userKey(), std::nullopt);
        // Looks at requests of any kind, so the calls must notice the missing session before going
        // to the network.
        QVERIFY(rig.server.requests().isEmpty());
    }

private:
    // Made in init() and dropped in cleanup(), so that a capture covers a single test or row.
    std::unique_ptr<LogCapture> m_log;
};

// Gives the tests an event loop without needing a display. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCloudAuthKey)
#include "TestCloudAuthKey.moc"
