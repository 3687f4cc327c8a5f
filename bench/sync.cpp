// Phone sync over loopback: how long a copy takes to reach the phone, and how
// fast a catch-up stores waiting clips into a large history.
// After its figures it prints one "goal <name>: <value> <= <limit>" line per goal.

#include "Goal.h"
#include "PemzoSyncCore/Clips/ClipContent.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/PhoneLink.h"
#include "Support/RunTask.h"

#include <QGuiApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <cstdio>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// A history of `count` text clips written before the engine starts.
void seedHistory(PhoneLink& link, int count)
{
    // The store opens the rig's own directory with the rig's key, so the engine that
    // catchUpSeconds makes on the same rig starts from these clips.
    HistoryStore store(link.rig.directory, ClipCrypto(*link.rig.localKey));
    QList<HistoryItem> items;
    // The clips start `count` seconds in the past but lie one millisecond apart: with 10,000 clips
    // the oldest is 10,000 s old and the newest about 9,990 s, so none is dated in the future.
    const qint64 base = link.rig.clock.nowMillis() - qint64(count) * 1000;
    for (int i = 0; i < count; ++i) {
        HistoryItem item;
        item.edit().id = QStringLiteral("old-%1").arg(i);
        item.edit().kind = HistoryItem::Kind::makeText(QStringLiteral("older clip %1").arg(i));
        item.edit().device = QStringLiteral("Mac");
        item.edit().created = base + i;
        item.edit().fingerprint = ClipContent::makeText(item->kind.text).fingerprint();
        // Prepending puts the highest number first, so the list runs from the newest clip to the
        // oldest.
        items.prepend(item);
    }
    store.save(items);
    store.flush();
}

// Seconds to catch up the last `waiting` of the server's clips into a history of `history`.
double catchUpSeconds(PhoneLink& source, int history, int waiting)
{
    // A rig of its own for each call, with its own history and settings. Only the server is shared
    // with `source`, which must outlive the call.
    PhoneLink link;
    link.server.failEvery(0);
    // The same server clips: the engine links to the source's server.
    link.link = source.link;
    seedHistory(link, history);
    // The limit leaves room for both sets and ten more, 15,010 for 5,000 into 10,000. A lower
    // limit could trim old clips, and the size check below would no longer match.
    link.rig.defaults.set(SyncEngine::historyLimitKey, history + waiting + 10);
    const qint64 latest = source.server.latest(PhoneLink::token);
    link.rig.defaults.set(SyncEngine::linkFingerprintKey, SyncEngine::fingerprint(link.link));
    // The engine is told it has already seen all but the last `waiting` clips. With latest at 5001
    // and 1000 waiting it resumes after 4001, so one filled server serves runs of different sizes.
    link.rig.defaults.set(SyncEngine::lastSeqKey, latest - waiting);
    link.rig.defaults.set(SyncEngine::historyBackfilledKey, true);
    link.rig.links->save(link.link);
    // The settings, the saved link and the seeded history are all in place before the engine is
    // made. The timer starts after this, so the figure leaves out the work make() does.
    link.rig.make();
    QElapsedTimer timer;
    timer.start();
    link.rig.engine->start();
    // Both conditions are needed: the last sequence number has to reach the server's, and the
    // inbox has to be idle. A timeout is only reported, and the call still returns the time that
    // passed.
    if (!QTest::qWaitFor([&] { return link.lastSeq() >= latest && link.rig.engine->inboxIdle(); }, 600'000))
        std::fprintf(stderr, "catch-up did not finish in 10 minutes\n");
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (link.rig.engine->history().size() != history + waiting)
        std::fprintf(stderr, "catch-up stored %lld of %d clips\n", qlonglong(link.rig.engine->history().size()),
                     history + waiting);
    link.rig.engine->stop();
    return seconds;
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QGuiApplication is constructed, so this has to come
    // first. The offscreen plugin needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    // Copy to phone.
    {
        PhoneLink link;
        if (!link.ok || !link.startConnected()) {
            std::fprintf(stderr, "the engine did not connect\n");
            return 1;
        }
        QWebSocket phone;
        // Swapping the scheme turns the server's http URL into the ws one a WebSocket needs.
        QNetworkRequest request(QUrl(link.server.url().toString().replace(QStringLiteral("http"), QStringLiteral("ws"))
                                     + QStringLiteral("/v1/ws?device=Phone")));
        request.setRawHeader("Authorization", "Bearer " + PhoneLink::token.toUtf8());
        QString arrived;
        QEventLoop waiting;
        // Messages without a clip, or with one the link's key doesn't open, are passed over. Any
        // clip that opens ends the event loop, so the sending side has to check the text itself.
        QObject::connect(&phone, &QWebSocket::textMessageReceived, [&](const QString& text) {
            const auto message = SocketMessage::fromJson(text.toUtf8());
            if (message && message->clip)
                if (const auto payload = TestPhone::open(*message->clip, link.link.key)) {
                    arrived = payload->text.value_or(QString());
                    waiting.quit();
                }
        });
        phone.open(request);
        if (!QTest::qWaitFor([&] { return phone.state() == QAbstractSocket::ConnectedState; }, 5000))
            std::fprintf(stderr, "the test phone's socket did not open\n");
        QList<double> times;
        // Each text is different, so a clip left from an earlier round can't pass for the current
        // one.
        for (int i = 0; i < 200; ++i) {
            const QString text = QStringLiteral("copy %1").arg(i);
            QElapsedTimer timer;
            timer.start();
            link.rig.copyText(text);
            link.rig.poll();
            // Wakes the loop when no message comes. Timers of earlier rounds are still pending and
            // may end a later wait early; the while loop then simply waits again.
            QTimer::singleShot(10'000, &waiting, &QEventLoop::quit);
            while (arrived != text && timer.elapsed() < 10'000)
                waiting.exec();
            if (arrived != text) {
                std::fprintf(stderr, "copy %d did not arrive\n", i);
                return 1;
            }
            times.append(timer.nsecsElapsed() / 1e6);
        }
        std::sort(times.begin(), times.end());
        // With 200 sorted times the median is the mean of the 100th and 101st, at indexes 99 and
        // 100.
        std::printf("copy_to_phone_median: %.2f ms\n", (times[99] + times[100]) / 2);
        std::printf("copy_to_phone_slowest: %.2f ms\n", times.last());
    }

    // Catch-up: the phone's clips wait on the server.
    PhoneLink source;
    if (!source.ok)
        return 1;
    // One more than the waiting clips: the engine is past its first clip.
    for (int i = 0; i <= 5000; ++i)
        runTask(source.phone->postText(QStringLiteral("waiting clip %1").arg(i)));

    const double bulk = catchUpSeconds(source, 10'000, 5000);
    std::printf("catchup_5000_into_10000: %.0f clips/s\n", 5000 / bulk);
    // Both runs store 1000 clips and differ only in the history they store into, so their ratio
    // shows what the longer history costs. A run of 2 s gives 0.002 s a clip, printed as 2 ms.
    const double small = catchUpSeconds(source, 1000, 1000) / 1000;
    const double large = catchUpSeconds(source, 10'000, 1000) / 1000;
    std::printf("catchup_per_clip_history_1000: %.3f ms\n", small * 1000);
    std::printf("catchup_per_clip_history_10000: %.3f ms\n", large * 1000);
    std::printf("catchup_per_clip_ratio_10000_vs_1000: %.2f x\n", large / small);
    // A history ten times as long may at most double the cost of storing one clip.
    bench::goalAtMost("catchup_per_clip_10k_vs_1k", large / small, 2);
    return 0;
}
