#pragma once

#include "PemzoSyncCore/Cloud/CloudAuth.h"
#include "PemzoSyncCore/Cloud/MemoryCloudVault.h"
#include "Support/FakeClock.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

namespace pemzo::test {

// An account client on the loopback server, which knows one account: user
// "user-1" (ada@example.org), signed in to by the identity token "id-ada",
// which the server's Google sign-in gives too.
// The vault is in memory; the client's time is a hand-moved clock, the
// server's the real one.
struct AccountRig {
    static inline const QString idToken = QStringLiteral("id-ada");
    static inline const QString userId = QStringLiteral("user-1");
    static inline const QString email = QStringLiteral("ada@example.org");

    AccountRig()
    {
        ok = server.start();
        server.addAccount(idToken, userId, email);
        server.setGoogleIdentity(idToken);
        auth = make();
    }

    CloudConfig config() const
    {
        CloudConfig settings;
        settings.api = server.url();
        return settings;
    }

    // Another client on the same vault, server and clock.
    std::unique_ptr<CloudAuth> make(QNetworkAccessManager* session = nullptr)
    {
        auto client = std::make_unique<CloudAuth>(config(), vault, session, clock);
        // A change told after this rig is gone counts nowhere.
        client->setOnChange([counter = changes] { ++*counter; });
        return client;
    }

    CloudSession signIn(const QString& token = idToken)
    {
        return runTask(auth->signIn(CloudAuth::Provider::google, token, std::nullopt, std::nullopt,
                                    QStringLiteral("1.0")));
    }

    // The changes told so far; they come through the event loop.
    int changesSeen()
    {
        QCoreApplication::sendPostedEvents();
        return *changes;
    }

    int requestCount(const QByteArray& method, const QString& path) const
    {
        return int(server.requests(method, path).size());
    }

    // The account error a call ends in; one that doesn't fail is a test failure.
    template<typename T>
    static CloudError failure(QCoro::Task<T> task)
    {
        try {
            runTask(std::move(task));
        } catch (const CloudError& error) {
            return error;
        }
        QTest::qFail("the call did not fail", __FILE__, __LINE__);
        return CloudError(CloudError::notConfigured, QStringLiteral("did not fail"));
    }

    SyncTestServer server;
    FakeClock clock;
    std::shared_ptr<MemoryCloudVault> vault = std::make_shared<MemoryCloudVault>();
    std::unique_ptr<CloudAuth> auth;
    std::shared_ptr<int> changes = std::make_shared<int>(0);
    bool ok = false;
};

} // namespace pemzo::test
