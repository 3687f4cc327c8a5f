// The upload queue: order, sealing, images, the answer table and the retry.

#include "PemzoSyncCore/Sync/SyncEngine.h"

#include "PemzoSyncCore/ProblemLog.h"
#include "Support/PhoneLink.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Counts the attempts, refused ones included, whereas serverClips() shows what the server
// accepted.
int clipPosts(const SyncTestServer& server)
{
    return int(server.requests("POST", QStringLiteral("/v1/clips")).size());
}

} // namespace

// A copy is noticed when the test calls poll(), and a retry comes due when it advances the rig's
// clock. Between the two the tests wait for uploading() to turn false: before that the failure is
// not fully handled and the next retry may not be timed yet.
class TestSyncEngineUpload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void threeQuickCopiesGoUpInOrderSealedUnderTheirIds()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        for (const char* text : {"one", "two", "three"}) {
            link.rig.copyText(QString::fromLatin1(text));
            // Polled after each copy, because the next copy replaces the text on the pasteboard
            // and the one before would go unseen.
            link.rig.poll();
        }
        QTRY_COMPARE(link.serverClips().size(), 3);
        QCOMPARE(link.serverTexts(), (QStringList{"one", "two", "three"}));
        for (const RemoteClip& clip : link.serverClips()) {
            QCOMPARE(clip.device, QStringLiteral("Mac"));
            // The clip id is the associated data: under another id it does not open.
            RemoteClip moved = clip;
            moved.id = QStringLiteral("other");
            QVERIFY(!TestPhone::open(moved, link.link.key));
        }
        // The server has the last clip before the engine has handled the answer, so the queue may
        // still hold it for a moment.
        QTRY_VERIFY(link.rig.engine->pendingUploads().isEmpty());
        QVERIFY(link.rig.engine->lastSent().has_value());
        QCOMPARE(link.rig.engine->lastSent()->preview, QStringLiteral("three"));
    }

    // The blob goes up first, so that a device which sees the record can already fetch the picture
    // it points to.
    void imageBlobGoesBeforeItsRecord()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.rig.copyImage(SyncEngineRig::png(40, 30));
        link.rig.poll();
        QTRY_COMPARE(link.serverClips().size(), 1);
        const RemoteClip clip = link.serverClips().first();
        QVERIFY(clip.blob);
        const auto payload = TestPhone::open(clip, link.link.key);
        QVERIFY(payload && payload->isImage());
        QCOMPARE(payload->w, 40);
        QCOMPARE(payload->h, 30);
        const auto blob = link.server.blob(PhoneLink::token, clip.id);
        QVERIFY(blob);
        QVERIFY(!ClipCrypto(link.link.key).openBlob(*blob, clip.id).isEmpty());

        // Just the writes are listed; the engine's GET requests come at moments this test does not
        // control.
        QStringList order;
        for (const auto& request : link.server.requests())
            if (request.method == "PUT" || request.method == "POST")
                order.append(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        QCOMPARE(order, (QStringList{"PUT /v1/blobs/" + clip.id, "POST /v1/clips"}));
    }

    // When the blob fails, the record is held back too, and the clip stays in the queue for
    // another try of both.
    void failedBlobSendsNoRecordAndRetries()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.server.addFault("PUT", QStringLiteral("/v1/blobs/.*"), {503});
        link.rig.copyImage(SyncEngineRig::png(8, 8));
        link.rig.poll();
        // value(0) gives a default entry while the queue is still empty, where first() would not
        // be allowed.
        QTRY_COMPARE(link.rig.engine->pendingUploads().value(0).attempts, 1);
        QTRY_VERIFY(!link.rig.engine->uploading());
        QCOMPARE(clipPosts(link.server), 0);
        // The first delay is 2 s and may be stretched by 1.2 to 2.4 s, so 2.5 s is past it in
        // every case.
        link.rig.clock.advance(2.5);
        QTRY_COMPARE(link.serverClips().size(), 1);
        QTRY_VERIFY(link.rig.engine->pendingUploads().isEmpty());
    }

    // 400 and 413 would be given again for the same clip, so it is dropped. The other codes, 404
    // among them, may pass and keep the clip queued.
    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("dropped");
        QTest::newRow("413 refused") << 413 << true;
        QTest::newRow("400 refused") << 400 << true;
        QTest::newRow("408 passing") << 408 << false;
        QTest::newRow("425 passing") << 425 << false;
        QTest::newRow("429 passing") << 429 << false;
        QTest::newRow("503 passing") << 503 << false;
        QTest::newRow("404 passing") << 404 << false;
    }

    // A dropped clip leaves the upload queue but stays in the local history; a clip with a passing
    // error is sent again until the third request gets through.
    void answers()
    {
        QFETCH(int, status);
        QFETCH(bool, dropped);
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.server.addFault("POST", QStringLiteral("/v1/clips"), {status}, 2);
        link.rig.copyText(QStringLiteral("first"));
        link.rig.poll();
        QTRY_COMPARE(clipPosts(link.server), 1);
        QTRY_VERIFY(!link.rig.engine->uploading());
        if (dropped) {
            QVERIFY(link.rig.engine->pendingUploads().isEmpty());
            QCOMPARE(link.rig.texts(), QStringList{"first"}); // kept here
            return;
        }
        // Retried after 2^1 s, then 2^2 s, each within a factor of 0.8 to 1.2.
        QCOMPARE(link.rig.engine->pendingUploads().value(0).attempts, 1);
        // The first retry falls between 1.6 and 2.4 s: at 1.59 s nothing may go out, and 0.82 s
        // more makes 2.41 s, when it must have.
        link.rig.clock.advance(1.59);
        QTest::qWait(50);
        QCOMPARE(clipPosts(link.server), 1);
        link.rig.clock.advance(0.82);
        QTRY_COMPARE(clipPosts(link.server), 2);
        QTRY_VERIFY(!link.rig.engine->uploading());
        QCOMPARE(link.rig.engine->pendingUploads().value(0).attempts, 2);
        // The same for the second retry, between 3.2 and 4.8 s: first 3.19 s, then 1.62 s more for
        // 4.81 s.
        link.rig.clock.advance(3.19);
        QTest::qWait(50);
        QCOMPARE(clipPosts(link.server), 2);
        link.rig.clock.advance(1.62);
        QTRY_COMPARE(link.serverClips().size(), 1);
        QTRY_VERIFY(link.rig.engine->pendingUploads().isEmpty());
    }

    // A 401 concerns the token and not the clip, so the clip keeps its place with no attempt
    // counted, and the whole queue stops, new copies included.
    void refusedTokenStopsTheRun()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.server.addFault("POST", QStringLiteral("/v1/clips"), {401});
        link.rig.copyText(QStringLiteral("one"));
        link.rig.poll();
        QTRY_COMPARE(link.rig.engine->status(), SyncEngine::Status::offline(SyncEngine::tokenRejectedText));
        QTRY_VERIFY(!link.rig.engine->uploading());
        QCOMPARE(link.rig.engine->pendingUploads().size(), 1);
        QCOMPARE(link.rig.engine->pendingUploads().first().attempts, 0);
        link.rig.copyText(QStringLiteral("two"));
        link.rig.poll();
        // Far longer than a first retry delay, so a retry that was still timed would show as a
        // second request.
        link.rig.clock.advance(120);
        QTest::qWait(100);
        QCOMPARE(clipPosts(link.server), 1);
        QCOMPARE(link.rig.engine->pendingUploads().size(), 2);
    }

    void queueSurvivesRestart()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.server.addFault("POST", QStringLiteral("/v1/clips"), {503});
        link.rig.copyText(QStringLiteral("kept"));
        link.rig.poll();
        QTRY_COMPARE(link.rig.engine->pendingUploads().value(0).attempts, 1);
        QTRY_VERIFY(!link.rig.engine->uploading());

        link.rig.restart();
        // Checked before the connection is up, so the entry has to come from what was stored and
        // not from a new copy.
        QCOMPARE(link.rig.engine->pendingUploads().size(), 1);
        QVERIFY(link.waitConnected());
        // The test does not advance the clock after the restart: the opening of the connection
        // sends the clip, not a retry delay.
        QTRY_COMPARE(link.serverTexts(), QStringList{"kept"});
        QVERIFY(link.rig.engine->pendingUploads().isEmpty());
    }

    void socketOpenResetsAttemptsAndSendsAtOnce()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.server.addFault("POST", QStringLiteral("/v1/clips"), {503}, 2);
        link.rig.copyText(QStringLiteral("again"));
        link.rig.poll();
        QTRY_COMPARE(link.rig.engine->pendingUploads().value(0).attempts, 1);
        link.rig.clock.advance(2.5);
        QTRY_COMPARE(link.rig.engine->pendingUploads().value(0).attempts, 2);
        QTRY_VERIFY(!link.rig.engine->uploading());
        link.server.dropSockets();
        QTRY_VERIFY(link.rig.engine->status().type == SyncEngine::Status::Case::offline);
        // After two failures the next retry is at least 3.2 s away. The clock moves 1.3 s, so the
        // clip below can have gone up through the reconnect alone.
        link.rig.clock.advance(1.3); // the first reconnect after an open
        QVERIFY(link.waitConnected());
        QTRY_COMPARE(link.serverTexts(), QStringList{"again"});
    }

    void unreadableImageIsDroppedAndReported()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        // The refused blob keeps the picture in the queue long enough for its file to be taken
        // away before the second try.
        link.server.addFault("PUT", QStringLiteral("/v1/blobs/.*"), {503});
        link.rig.copyImage(SyncEngineRig::png(8, 8, 7));
        link.rig.poll();
        QTRY_COMPARE(link.rig.engine->pendingUploads().value(0).attempts, 1);
        QTRY_VERIFY(!link.rig.engine->uploading());
        QDir images(link.rig.directory + QStringLiteral("/images"));
        for (const QString& file : images.entryList(QDir::Files))
            QVERIFY(QFile::remove(images.filePath(file)));
        // The retry now finds no file to read. Waiting longer would not bring it back, so the clip
        // is dropped with an entry in the problem log, and no record is sent.
        link.rig.clock.advance(2.5);
        QTRY_VERIFY(link.rig.engine->pendingUploads().isEmpty());
        QCOMPARE(clipPosts(link.server), 0);
        QVERIFY(!link.rig.engine->lastSent().has_value());
        const QList<ProblemLog::Entry> problems = ProblemLog::shared().recent();
        QVERIFY(std::any_of(problems.cbegin(), problems.cend(), [](const ProblemLog::Entry& entry) {
            return entry.message.contains(QStringLiteral("could not be sent"));
        }));
    }

    // A clip that keeps failing is given up after maxUploadAttempts requests, so it cannot hold up
    // the queue for good.
    void clipFailingManyTimesIsGivenUp()
    {
        PhoneLink link;
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.server.addFault("POST", QStringLiteral("/v1/clips"), {500}, SyncEngine::maxUploadAttempts);
        link.rig.copyText(QStringLiteral("stuck"));
        link.rig.poll();
        QTRY_COMPARE(link.rig.engine->pendingUploads().value(0).attempts, 1);
        // Time passes in steps, so that the pings on the way are answered.
        for (int second = 0; second < 20 * 73 && !link.rig.engine->pendingUploads().isEmpty(); ++second) {
            link.rig.clock.advance(1);
            // Lets the event loop handle requests and answers between the steps. The 20 * 73 =
            // 1460 steps are an upper bound; if the clip is still queued then, the check below
            // fails.
            QTest::qWait(3);
        }
        QTRY_VERIFY(link.rig.engine->pendingUploads().isEmpty());
        // The faults are used up at exactly this count, so the next clip meets a server that
        // answers normally.
        QCOMPARE(clipPosts(link.server), SyncEngine::maxUploadAttempts);
        // The next clip is not held up by it.
        link.rig.copyText(QStringLiteral("next"));
        link.rig.poll();
        QTRY_COMPARE(link.serverTexts(), QStringList{"next"});
    }

    void nothingGoesUpWhilePaused()
    {
        PhoneLink link(SyncEngineRig::EditionKind::personal);
        QVERIFY(link.ok);
        QVERIFY(link.startConnected());
        link.rig.copyText(QStringLiteral("queued"));
        link.rig.poll();
        QTRY_COMPARE(link.serverTexts(), QStringList{"queued"});
        QTRY_VERIFY(link.rig.engine->pendingUploads().isEmpty());
        // Puts the clip that was already sent back into the queue, so that there is something to
        // send when the pause begins.
        SyncEngineProbe::setPending(*link.rig.engine, {{link.rig.engine->history().first()->id, 1, 0}});
        link.rig.engine->setPaused(true);
        link.rig.engine->syncNow();
        link.rig.clock.advance(120);
        QTest::qWait(50);
        QCOMPARE(link.rig.engine->pendingUploads().size(), 1);
        // The one request is from before the pause; neither syncNow() nor the passing of two
        // minutes adds another.
        QCOMPARE(clipPosts(link.server), 1);
    }

    // Sizes are measured as JSON with its two quotes, so 1,299,998 letters make 1,300,000 bytes
    // and stay whole. Longer text is cut to 0.95 * limit / size of its characters. For the
    // slashes, 1,000,000 become 2,000,002 bytes, and 0.95 * 1,300,000 / 2,000,002 of them is
    // 617,499 rounded down.
    void fitForUpload_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("expected");
        QTest::newRow("short") << QStringLiteral("hello") << qsizetype(5);
        // JSON of 2,600,000 bytes: 47.5 % of the characters, rounded down.
        QTest::newRow("twice the limit") << QString(2'599'998, u'a') << qsizetype(1'234'999);
        // Every slash is escaped in the measured JSON.
        QTest::newRow("slashes") << QString(1'000'000, u'/') << qsizetype(617'499 );
        QTest::newRow("at the limit") << QString(1'299'998, u'a') << qsizetype(1'299'998);
    }

    void fitForUpload()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, expected);
        QCOMPARE(SyncEngine::fitForUpload(text).size(), expected);
    }

    void fitForUploadCutsBetweenGraphemes()
    {
        // "e" and a combining acute: one character of three UTF-8 bytes.
        QString text;
        for (int i = 0; i < 700'000; ++i)
            text += QStringLiteral("e\u0301");
        const QString cut = SyncEngine::fitForUpload(text);
        QVERIFY(cut.size() < text.size());
        // Each character here is two UTF-16 units, so an odd length would mean that a letter was
        // kept without its accent.
        QCOMPARE(cut.size() % 2, 0);
        QCOMPARE(cut.back(), QChar(0x0301));
        // The 2 stands for the quotes around the JSON string; nothing in this text needs escaping.
        QVERIFY(cut.toUtf8().size() + 2 <= SyncEngine::maxUploadTextJSON);
    }
};

QTEST_MAIN(TestSyncEngineUpload)
#include "TestSyncEngineUpload.moc"
