/*
 * Runs a sync engine on the token of a signed-in account client and follows that token through two
 * uploads, with the server dropping it in between. The token function is a static of SyncAPI, so
 * it is set before the engine starts, and the engine is then linked with the account's own link.
 * Copies made on the rig are polled into the engine, and the outcome is read from the test server:
 * its stored clips and the Authorization headers it recorded.
 */
#include "PemzoSyncCore/Cloud/CloudAuth.h"

#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/AccountRig.h"
#include "Support/SyncEngineRig.h"
#include "Support/TestPhone.h"

#include <QTest>

using namespace pemzo;
using test::AccountRig;
using test::runTask;
using test::SyncEngineRig;
using test::TestPhone;

// The account's link in the sync engine: every sync request takes its token
// from the account client.
class TestCloudAuthSync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The function set by the test holds a bare pointer into its local account, so it must not
    // outlive the test.
    void cleanup() { SyncAPI::accountToken = nullptr; }

    void clipsGoUpUnderTheAccessToken()
    {
        AccountRig account;
        QVERIFY(account.ok);
        account.signIn();
        const PairingCode key = runTask(account.auth->createKey(false));
        SyncAPI::accountToken = [auth = account.auth.get()](bool force) { return auth->token(force); };

        SyncEngineRig rig(SyncEngineRig::EditionKind::publicEdition);
        SyncEngine& engine = rig.start();
        const std::optional<LinkCode> link = account.auth->link();
        QVERIFY(link);
        QVERIFY(engine.setLink(*link));
        // Both directions must be at rest, or a request still under way could add to the counts
        // below.
        const auto idle = [&] {
            return engine.status() == SyncEngine::Status::connected() && !engine.catchingUp() && engine.inboxIdle()
                && !engine.uploading();
        };
        QTRY_VERIFY_WITH_TIMEOUT(idle(), 10000);

        const QString userId = AccountRig::userId;
        const QString first = account.auth->current()->session;
        rig.copyText(QStringLiteral("first copy"));
        rig.poll();
        QTRY_COMPARE(account.server.clips(userId).size(), 1);
        const auto posts = account.server.requests("POST", QStringLiteral("/v2/clips"));
        QCOMPARE(posts.size(), 1);
        QCOMPARE(posts.first().header("Authorization"), std::optional("Bearer " + first.toUtf8()));

        // The token ends on the server's side: one forced refresh, one retry.
        account.server.removeToken(first);
        QTRY_VERIFY(idle());
        rig.copyText(QStringLiteral("second copy"));
        rig.poll();
        QTRY_COMPARE(account.server.clips(userId).size(), 2);
        QCOMPARE(account.requestCount("POST", QStringLiteral("/v2/auth/refresh")), 1);
        const auto retried = account.server.requests("POST", QStringLiteral("/v2/clips"));
        // One post for the first copy, then two for the second: the refused one under the dropped
        // token and the retry under the new one.
        QCOMPARE(retried.size(), 3);
        QCOMPARE(retried[1].header("Authorization"), std::optional("Bearer " + first.toUtf8()));
        const QString renewed = account.auth->current()->session;
        QVERIFY(renewed != first);
        QCOMPARE(retried[2].header("Authorization"), std::optional("Bearer " + renewed.toUtf8()));

        QStringList texts;
        for (const RemoteClip& clip : account.server.clips(userId)) {
            const auto payload = TestPhone::open(clip, key.key);
            QVERIFY(payload);
            texts.append(payload->text.value_or(QString()));
        }
        // The refused post stored nothing, so the second text is there once.
        QCOMPARE(texts, (QStringList{"first copy", "second copy"}));
        QVERIFY(account.auth->isSignedIn());
    }
};

QTEST_GUILESS_MAIN(TestCloudAuthSync)
#include "TestCloudAuthSync.moc"
