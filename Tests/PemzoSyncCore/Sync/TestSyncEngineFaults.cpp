// Both directions at once through a hostile network: nothing lost, nothing doubled.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoPlatform/Settings/UserDefaults.h"
#include "Support/PhoneLink.h"
#include "Support/RunTask.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTimer>
#include <QtTest>

using namespace pemzo;
using namespace pemzo::test;

class TestSyncEngineFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyClipExactlyOnceInOrder()
    {
        constexpr int phoneClips = 500;
        constexpr int macClips = 20;
        PhoneLink link;
        QVERIFY(link.ok);
        link.rig.defaults.set(SyncEngine::historyLimitKey, 2000);
        QVERIFY(link.startConnected());
        // One live clip, so that the engine is past the fresh-link fill and
        // what follows is a catch-up by sequence number.
        link.phone->sendText(QStringLiteral("seed"));
        QTRY_COMPARE(link.lastSeq(), 1);
        QVERIFY(link.waitIdle());

        link.rig.engine->stop();
        link.rig.engine.reset();
        for (int i = 1; i <= phoneClips; ++i)
            runTask(link.phone->postText(QStringLiteral("p%1").arg(i)));

        link.server.failEvery(3);
        link.rig.start();
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] { link.server.closeSockets(1001); });
        closer.start(1500);

        QElapsedTimer elapsed;
        elapsed.start();
        int copied = 0;
        bool dropped = false;
        bool killed = false;
        const auto done = [&] {
            int phoneInHistory = 0;
            int macInHistory = 0;
            for (const HistoryItem& item : link.rig.engine->history()) {
                phoneInHistory += item.device == QStringLiteral("Phone");
                macInHistory += item.device == QStringLiteral("Mac");
            }
            // Distinct ids: a clip sent again after a lost answer counts once.
            QSet<QString> macOnServer;
            for (const RemoteClip& clip : link.serverClips()) {
                if (clip.device == QStringLiteral("Mac"))
                    macOnServer.insert(clip.id);
            }
            return copied == macClips && phoneInHistory == phoneClips + 1 && macInHistory == macClips
                && macOnServer.size() == macClips && link.rig.engine->pendingUploads().isEmpty();
        };
        while (!done() && elapsed.elapsed() < 60'000) {
            const qint64 seq = link.lastSeq();
            if (!dropped && seq > 60) {
                // The network goes in the middle of the catch-up, and comes back.
                dropped = true;
                link.rig.events->networkChanged(false);
                link.server.dropSockets();
                QTest::qWait(200);
                link.rig.events->networkChanged(true);
            }
            if (!killed && seq > 250) {
                // Killed without stopping, then started again on the same folder.
                killed = true;
                link.rig.engine.reset();
                link.rig.start();
            }
            if (copied < macClips && elapsed.elapsed() > copied * 150) {
                link.rig.copyText(QStringLiteral("m%1").arg(++copied));
            }
            link.rig.clock.advance(0.5);
            QTest::qWait(10);
        }
        closer.stop();
        QVERIFY2(done(), qPrintable(QStringLiteral("lastSeq %1 after %2 ms").arg(link.lastSeq()).arg(elapsed.elapsed())));
        QVERIFY(dropped && killed);

        // This machine: every phone clip once, newest first.
        QStringList phoneTexts;
        QSet<QString> ids;
        for (const HistoryItem& item : link.rig.engine->history()) {
            QVERIFY(!ids.contains(item.id));
            ids.insert(item.id);
            if (item.device == QStringLiteral("Phone"))
                phoneTexts.prepend(item.kind.text);
        }
        QStringList expected{QStringLiteral("seed")};
        for (int i = 1; i <= phoneClips; ++i)
            expected.append(QStringLiteral("p%1").arg(i));
        QCOMPARE(phoneTexts, expected);

        // The server: every copy of this machine, in copy order. An upload whose
        // answer was lost (the engine killed while it waited) goes again under
        // the same id, so the phone can drop the second; nothing else repeats.
        QStringList macTexts;
        QHash<QString, QString> serverIds;
        const QStringList texts = link.serverTexts();
        const QList<RemoteClip> clips = link.serverClips();
        for (int i = 0; i < clips.size(); ++i) {
            if (serverIds.contains(clips[i].id)) {
                QCOMPARE(texts[i], serverIds.value(clips[i].id));
                QCOMPARE(clips[i].device, QStringLiteral("Mac"));
                continue;
            }
            serverIds.insert(clips[i].id, texts[i]);
            if (clips[i].device == QStringLiteral("Mac"))
                macTexts.append(texts[i]);
        }
        QStringList copiedTexts;
        for (int i = 1; i <= macClips; ++i)
            copiedTexts.append(QStringLiteral("m%1").arg(i));
        QCOMPARE(macTexts, copiedTexts);
    }
};

QTEST_MAIN(TestSyncEngineFaults)
#include "TestSyncEngineFaults.moc"
