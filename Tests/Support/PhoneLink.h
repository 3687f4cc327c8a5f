#pragma once

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "Support/SyncEngineRig.h"
#include "Support/SyncTestServer.h"
#include "Support/TestPhone.h"

#include <QTest>

#include <memory>

namespace pemzo::test {

// An engine linked by a link code to the loopback server, with the test phone
// on the same link. The engine's timers run on the rig's fake clock; the
// network runs for real on 127.0.0.1.
struct PhoneLink {
    static inline const QString token = QStringLiteral("link-token");

    explicit PhoneLink(SyncEngineRig::EditionKind edition = SyncEngineRig::EditionKind::publicEdition, int api = 1)
        : rig(edition)
    {
        ok = server.start();
        server.addToken(token, token);
        link.url = server.url();
        link.token = token;
        link.key = QByteArray(32, '\x42');
        link.api = api;
        phone = std::make_unique<TestPhone>(server.url(), token, link.key, QStringLiteral("Phone"), api);
    }

    // Keeps the sequence state of the link across the engine's start, as if it
    // had been linked before and handled clips up to `seq`.
    void linkedBefore(qint64 seq, bool backfilled = true)
    {
        rig.defaults.set(SyncEngine::linkFingerprintKey, SyncEngine::fingerprint(link));
        rig.defaults.set(SyncEngine::lastSeqKey, seq);
        rig.defaults.set(SyncEngine::historyBackfilledKey, backfilled);
    }

    // Starts with the link kept and waits for the socket and the first catch-up.
    [[nodiscard]] bool startConnected()
    {
        if (!rig.links->save(link))
            return false;
        rig.start();
        return waitConnected();
    }

    [[nodiscard]] bool waitConnected(int ms = 10000)
    {
        return QTest::qWaitFor(
            [this] {
                return rig.engine->status() == SyncEngine::Status::connected() && !rig.engine->catchingUp()
                    && rig.engine->inboxIdle() && !rig.engine->uploading();
            },
            ms);
    }

    [[nodiscard]] bool waitIdle(int ms = 10000)
    {
        return QTest::qWaitFor(
            [this] { return !rig.engine->catchingUp() && rig.engine->inboxIdle() && !rig.engine->uploading(); }, ms);
    }

    QList<RemoteClip> serverClips() const { return server.clips(token); }

    // The server's clips, opened with the link key: their texts in sequence order.
    QStringList serverTexts() const
    {
        QStringList texts;
        for (const RemoteClip& clip : server.clips(token)) {
            const auto payload = TestPhone::open(clip, link.key);
            texts.append(payload ? (payload->isImage() ? QStringLiteral("<image>") : payload->text.value_or(QString()))
                                 : QStringLiteral("<sealed>"));
        }
        return texts;
    }

    qint64 lastSeq() const { return rig.defaults.integer(SyncEngine::lastSeqKey); }

    SyncEngineRig rig;
    SyncTestServer server;
    LinkCode link;
    std::unique_ptr<TestPhone> phone;
    bool ok = false;
};

} // namespace pemzo::test
