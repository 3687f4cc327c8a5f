/*
 * Drives the voice model updater end to end against a loopback sync server, and checks its due,
 * label and gain rules on snapshots built by hand. Most server-backed tests build a fresh rig,
 * publish a sealed status and perhaps a version through the test trainer, run a check to its end,
 * then compare the snapshot with the store folder, the saved defaults and the requests the server
 * recorded. The rig's stock model must be in place before its updater is made, because the updater
 * takes its first state from the store, the saved status and the defaults. Time moves only when a
 * test advances the fake clock.
 */
#include "PemzoVoice/Models/VoiceModelUpdater.h"

#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoVoice/Models/ModelManifest.h"
#include "PemzoVoice/Models/VoiceModelStore.h"

#include "Support/FakeClock.h"
#include "Support/GeneratedStock.h"
#include "Support/RunTask.h"
#include "Support/SyncTestServer.h"
#include "Support/TestTrainer.h"
#include "Support/VoiceAssets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace pemzo;
using pemzo::test::FakeClock;
using pemzo::test::HostileAnswer;
using pemzo::test::runTask;
using pemzo::test::SyncTestServer;
using pemzo::test::TestTrainer;
using pemzo::test::TrainedVersion;
using Phase = VoiceModelUpdater::Phase;
using Snapshot = VoiceModelUpdater::Snapshot;
using Report = TrainerStatus::ModelReport;
namespace VoiceAssets = pemzo::test::VoiceAssets;

// Test data columns travel as QVariant, so both optional types must be declared as metatypes at
// global scope, ahead of the first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Registered with the server and put in the link code too; the two must match for requests to be
// accepted.
const QString token = QStringLiteral("voice-token");
// 64 hex digits, so 32 bytes of key. The unreachable server's link in failures() reuses it, which
// leaves the address as the only difference.
const QByteArray linkKey = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

} // namespace

// The updater on a fake clock against the loopback sync server, with the
// trainer's objects made from the generated model.
class TestVoiceModelUpdater : public QObject {
    Q_OBJECT

    // One voice folder, server, trainer and updater.
    struct Rig {
        // Members are destroyed in reverse order, so the updater goes before the store, clock,
        // defaults and network session it works with. Keep the updater declared after them.
        QTemporaryDir dir;
        SyncTestServer server;
        QNetworkAccessManager session;
        LinkCode link;
        std::unique_ptr<TestTrainer> trainer;
        std::shared_ptr<SyncAPI> api;
        UserDefaults defaults;
        FakeClock clock;
        std::unique_ptr<VoiceModelStore> store;
        std::unique_ptr<VoiceModelUpdater> updater;
        QList<Phase> phases;

        // The server has to be listening before its URL can go into the link, and the trainer and
        // API client are both built from that link. Setup failures abort through qFatal, since a
        // QVERIFY here would only leave the constructor and let the test run on with half a rig.
        explicit Rig(const QString& seed)
        {
            if (!server.start())
                qFatal("the sync server didn't start");
            server.addToken(token);
            link = LinkCode{server.url(), token, linkKey, 1};
            trainer = std::make_unique<TestTrainer>(server, link);
            api = std::make_shared<SyncAPI>(link, std::nullopt, &session);
            // The parts get a loopback address that this server doesn't serve; the stock is meant
            // to come from the seed folder on the next step instead of a download.
            store = std::make_unique<VoiceModelStore>(dir.filePath(QStringLiteral("Voice")),
                                                      pemzo::test::generatedStockParts(QStringLiteral("http://127.0.0.1:9/")));
            runTask(store->ensureStock(seed, nullptr));
            if (!store->stockReady())
                qFatal("the stock model wasn't brought in");
            // Comes last so that the updater's first snapshot already finds the stock model ready.
            makeUpdater();
        }

        // Also stands in for an app restart: a test changes the files or defaults, calls this, and
        // sees what a new updater reads back. The phases list isn't cleared, so it runs on across
        // updaters.
        void makeUpdater()
        {
            // Without the reset, the assignment would build the new updater while the old one was
            // still alive on the same store and defaults.
            updater.reset();
            updater = std::make_unique<VoiceModelUpdater>(*store, defaults, clock, clock);
            updater->setOnChange([this](const Snapshot& snapshot) { phases.append(snapshot.phase); });
        }

        // Blocks until the check has finished, so the snapshot can be compared straight
        // afterwards. Tests that need a check still in flight call the updater themselves.
        void check(bool force = false, const std::optional<QString>& seed = std::nullopt)
        {
            runTask(updater->check(api, link, seed, force, false));
        }

        Snapshot snapshot() const { return updater->snapshot(); }

        // A version published with its report, its joiner changed at the stride.
        Report publish(const QString& key, const QString& version, const QString& stockFolder, qsizetype stride = 61)
        {
            // The report carries the byte count that publishVersion returns, so making a report
            // this way also uploads the version's objects.
            const TrainedVersion made = TestTrainer::version(key, stockFolder, std::nullopt, stride);
            return TestTrainer::report(made, version, trainer->publishVersion(made));
        }

        // Puts a version straight into the store, past the server and the updater, to set up what
        // was there before. The caller gives each version its own stride so that their contents
        // differ.
        void install(const QString& key, const QString& stockFolder, qsizetype stride)
        {
            const TrainedVersion made = TestTrainer::version(key, stockFolder, std::nullopt, stride);
            (void)runTask(store->install(made.manifest, VoiceModelStore::needed, made.source()));
        }

        // Gives one entry for each status request in the order received, with "none" where no
        // condition was sent. The list therefore shows both how many requests were made and which
        // ETag each one carried.
        QList<QByteArray> trainerConditions() const
        {
            QList<QByteArray> conditions;
            for (const SyncTestServer::Request& request : server.requests("GET", QStringLiteral("/v1/trainer")))
                conditions.append(request.header("If-None-Match").value_or(QByteArray("none")));
            return conditions;
        }
    };

    // The generated model's folder, set once in initTestCase. It serves both as the seed for the
    // stock model and as the base that the trained versions are made from.
    QString m_model;

    // Returns fixed words for other phases, so a comparison with an expected message fails
    // readably when the check didn't fail at all.
    static QString failedText(const Snapshot& snapshot)
    {
        return snapshot.phase.kind == Phase::Kind::failed ? snapshot.phase.message : QStringLiteral("not failed");
    }

private Q_SLOTS:
    // Qt Test runs this first and skips the other tests if it fails, so a missing fixture shows up
    // once with its cause.
    void initTestCase()
    {
        m_model = VoiceAssets::modelFolder();
        QVERIFY2(QFile::exists(m_model + "/tokens.txt"), "the voice model fixture didn't run");
    }

    // The limit is 1740 s and inclusive: 1739 s isn't due, 1740 s is. A trainer that is training
    // makes a check due even 1 s after the last one, while a "done" phase leaves the time rule in
    // force.
    void due_data()
    {
        QTest::addColumn<std::optional<double>>("checkedAgo");
        QTest::addColumn<std::optional<QString>>("phase");
        QTest::addColumn<bool>("due");
        QTest::newRow("never checked") << std::optional<double>() << std::optional<QString>() << true;
        QTest::newRow("1739 s ago") << std::optional(1739.0) << std::optional<QString>() << false;
        QTest::newRow("1740 s ago") << std::optional(1740.0) << std::optional<QString>() << true;
        QTest::newRow("1 s ago, training") << std::optional(1.0) << std::optional(QStringLiteral("training")) << true;
        QTest::newRow("1 s ago, trainer idle") << std::optional(1.0) << std::optional(QStringLiteral("done")) << false;
    }

    void due()
    {
        QFETCH(std::optional<double>, checkedAgo);
        QFETCH(std::optional<QString>, phase);
        QFETCH(bool, due);
        // Milliseconds, as lastChecked is, so an age in seconds is multiplied by 1000: 1739 s ago
        // becomes now minus 1,739,000.
        const qint64 now = 1'750'000'000'000;
        Snapshot snapshot;
        // A row without an age leaves lastChecked unset, which is how a snapshot says it was never
        // checked.
        if (checkedAgo)
            snapshot.lastChecked = now - qint64(*checkedAgo * 1000);
        if (phase)
            snapshot.status = TestTrainer::status(std::nullopt, {}, phase);
        QCOMPARE(VoiceModelUpdater::due(snapshot, now), due);
    }

    // Follows a first check from the published status through the install to the files on disk,
    // then restarts the updater to see that the result lasts.
    void checkInstallsTheCurrentVersion()
    {
        Rig rig(m_model);
        const Report report = rig.publish(QStringLiteral("k1"), QStringLiteral("v1"), m_model);
        rig.trainer->publishStatus(TestTrainer::status(QStringLiteral("v1"), {report}), QByteArray("\"e1\""));
        rig.trainer->publishNames(VoiceModelNames{{{QStringLiteral("v1"), QStringLiteral("Office")}}});
        rig.check();

        const Snapshot snapshot = rig.snapshot();
        QCOMPARE(snapshot.phase, Phase::idle());
        QCOMPARE(snapshot.activeKey, std::optional(QStringLiteral("k1")));
        QCOMPARE(snapshot.activeDir, std::optional(rig.store->versionDir(QStringLiteral("k1"))));
        // The name is stored under the version, not the key: k1 leads to its report, the report to
        // v1, and v1 to "Office".
        QCOMPARE(snapshot.activeLabel(Edition::personal()), QStringLiteral("Office"));
        // The clock hasn't moved since the rig was made, so an exact comparison holds.
        QCOMPARE(snapshot.lastChecked, std::optional(rig.clock.nowMillis()));
        QVERIFY(rig.store->versionHealth(QStringLiteral("k1")).isOk());
        QCOMPARE(rig.defaults.string(VoiceModelUpdater::etagKey), std::optional(QStringLiteral("\"e1\"")));

        // Checking, installing from 0 of the uploaded bytes, then the fetched
        // sealed bytes of the manifest's bytes per piece, idle.
        QVERIFY(rig.phases.size() >= 4);
        QCOMPARE(rig.phases.first(), Phase::checking());
        // At this point the total is the upload size from the report; the last installing phase,
        // compared below, has the manifest's byte count as its total instead.
        QVERIFY(rig.phases.contains(Phase::installing(QStringLiteral("v1"), 0, report.uploaded->bytes)));
        QCOMPARE(rig.phases.last(), Phase::idle());
        // A sealed piece is its plaintext, a 12-byte nonce and a 16-byte tag.
        const TrainedVersion made = TestTrainer::version(QStringLiteral("k1"), m_model);
        // Each piece adds 28 bytes to its plaintext, so two pieces of 1000 bytes would count as
        // 2056 fetched.
        qint64 pieceBytes = 0;
        for (const QByteArray& piece : made.pieces)
            pieceBytes += piece.size() + 28;
        // Progress may be reported many times during an install, so the loop keeps overwriting
        // this and ends with the final report.
        Phase lastInstalling;
        for (const Phase& phase : rig.phases) {
            if (phase.kind == Phase::Kind::installing)
                lastInstalling = phase;
        }
        QCOMPARE(lastInstalling, Phase::installing(QStringLiteral("v1"), pieceBytes, made.manifest.bytes));

        // Both files are private and read back by the next updater.
        const QDir root(rig.store->root());
        for (const QString& name : {VoiceModelUpdater::statusFile, VoiceModelUpdater::namesFile}) {
            // The word struct is needed because the function stat hides the type of the same name.
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(root.filePath(name)).constData(), &info), 0);
            // st_mode also holds the file type, so the mask leaves just the permission bits: read
            // and write for the owner, nothing for group or others.
            QCOMPARE(info.st_mode & 0777, 0600u);
        }
        // No check runs after this, so the status, names and active key can only have come from
        // what the first updater and the store left on disk.
        rig.makeUpdater();
        QVERIFY(rig.snapshot().status == snapshot.status);
        QVERIFY(rig.snapshot().names == snapshot.names);
        QCOMPARE(rig.snapshot().activeKey, std::optional(QStringLiteral("k1")));
    }

    // The first check has no tag to send, the second sends the one it saved, and the forced third
    // leaves it out although it is still stored. That makes the server send the whole status
    // again.
    void forceSendsNoETag()
    {
        Rig rig(m_model);
        rig.trainer->publishStatus(TestTrainer::status(std::nullopt, {}), QByteArray("\"e1\""));
        rig.check();
        rig.check();
        rig.check(true);
        QCOMPARE(rig.trainerConditions(), (QList<QByteArray>{"none", "\"e1\"", "none"}));
        QCOMPARE(rig.snapshot().phase, Phase::idle());
    }

    // An unchanged status must not end the check early. The version it names may have failed to
    // install last time, and the trainer has no reason to change its status once the objects
    // arrive.
    void notModifiedStillInstalls()
    {
        Rig rig(m_model);
        // The status names a version whose objects aren't up yet.
        const TrainedVersion made = TestTrainer::version(QStringLiteral("k2"), m_model);
        const TrainerStatus status =
            TestTrainer::status(QStringLiteral("v2"), {TestTrainer::report(made, QStringLiteral("v2"), 100)});
        // Nothing is uploaded yet, so the 100 bytes in the report are only a filler figure.
        rig.trainer->publishStatus(status, QByteArray("\"e1\""));
        rig.check();
        QCOMPARE(failedText(rig.snapshot()), VoiceModelUpdater::notSentText);
        QVERIFY(rig.store->installedKeys().isEmpty());

        // The trainer finishes sending; its status is unchanged (304).
        rig.trainer->publishVersion(made);
        rig.trainer->publishNames(VoiceModelNames{{{QStringLiteral("v2"), QStringLiteral("Later")}}});
        rig.clock.advance(60);
        rig.check();
        // The failed check still saved the tag, because the status itself was read. This makes the
        // second request conditional, and the install below has to work from the saved status.
        QCOMPARE(rig.trainerConditions().last(), QByteArray("\"e1\""));
        const Snapshot snapshot = rig.snapshot();
        QCOMPARE(snapshot.phase, Phase::idle());
        QVERIFY(snapshot.status == std::optional(status));
        // The names are fetched on this path too: they were published only after the first check.
        QCOMPARE(snapshot.names.label(QStringLiteral("v2")), QStringLiteral("Later"));
        QCOMPARE(snapshot.lastChecked, std::optional(rig.clock.nowMillis()));
        QCOMPARE(rig.store->installedKeys(), QStringList{QStringLiteral("k2")});
        QCOMPARE(snapshot.activeKey, std::optional(QStringLiteral("k2")));
    }

    // A status that can't be opened must leave the tag, status and check time as they were. Had
    // "e2" been saved here, the next request would carry it, the server could answer that nothing
    // changed, and the new status would never be read.
    void statusSealedUnderNeitherKey()
    {
        Rig rig(m_model);
        const TrainerStatus first = TestTrainer::status(std::nullopt, {});
        rig.trainer->publishStatus(first, QByteArray("\"e1\""), TestTrainer::Seal::linkKey);
        rig.check();
        QCOMPARE(rig.snapshot().phase, Phase::idle());
        QVERIFY(rig.snapshot().status == std::optional(first));
        // Taken before the clock moves on, so that a kept check time can be told from a renewed
        // one.
        const qint64 checked = rig.clock.nowMillis();

        TrainerStatus second = TestTrainer::status(QStringLiteral("v9"), {});
        rig.trainer->publishStatus(second, QByteArray("\"e2\""), TestTrainer::Seal::otherKey);
        rig.clock.advance(1800);
        rig.check();
        QCOMPARE(failedText(rig.snapshot()), VoiceModelUpdater::notSealedText);
        QCOMPARE(rig.defaults.string(VoiceModelUpdater::etagKey), std::optional(QStringLiteral("\"e1\"")));
        QVERIFY(rig.snapshot().status == std::optional(first));
        QCOMPARE(rig.snapshot().lastChecked, std::optional(checked));

        // The same status under the same tag, now with the trainer's default seal. The third
        // request still carries "e1", so the server sends the body and the updater can catch up.
        rig.trainer->publishStatus(second, QByteArray("\"e2\""));
        rig.check();
        QCOMPARE(rig.trainerConditions(), (QList<QByteArray>{"none", "\"e1\"", "\"e1\""}));
        QCOMPARE(rig.snapshot().phase, Phase::idle());
        QVERIFY(rig.snapshot().status == std::optional(second));
        QCOMPARE(rig.defaults.string(VoiceModelUpdater::etagKey), std::optional(QStringLiteral("\"e2\"")));
    }

    // One row each for a connection that fails, an answer whose content can't be read and an error
    // status from the server. Each has its own sentence for the user.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::newRow("server stopped") << QStringLiteral("stopped") << VoiceModelUpdater::noConnectionText;
        QTest::newRow("status not JSON") << QStringLiteral("garbage") << QStringLiteral("The trainer's status couldn't be read.");
        QTest::newRow("trainer 500") << QStringLiteral("500") << QStringLiteral("The sync server answered 500.");
    }

    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        Rig rig(m_model);
        rig.trainer->publishStatus(TestTrainer::status(std::nullopt, {}), QByteArray("\"e1\""));
        if (fault == QLatin1String("stopped")) {
            // Started only to obtain a real address and deleted before the check, so nothing
            // listens there when the client connects.
            auto* stopped = new SyncTestServer;
            QVERIFY(stopped->start());
            const LinkCode gone{stopped->url(), token, linkKey, 1};
            delete stopped;
            rig.api = std::make_shared<SyncAPI>(gone, std::nullopt, &rig.session);
        } else if (fault == QLatin1String("garbage")) {
            // The text is sealed under the right label, so it opens and the failure comes from
            // reading it: "[1]" holds an array where the status is an object.
            rig.server.setTrainerStatus(rig.trainer->seal("[1]", QLatin1String(VoiceLabels::trainerStatus)), "\"e1\"");
        } else {
            rig.server.addFault("GET", QStringLiteral("/v1/trainer"), {.status = 500});
        }
        rig.check();
        QCOMPARE(failedText(rig.snapshot()), text);
        // A failed first check counts as no check: the time and tag stay unset, so the next one is
        // due at once and sends no condition.
        QVERIFY(!rig.snapshot().lastChecked);
        QVERIFY(!rig.defaults.string(VoiceModelUpdater::etagKey));
        QVERIFY(VoiceModelUpdater::due(rig.snapshot(), rig.clock.nowMillis()));
    }

    // Five kinds of bad answer for each of two paths, plus two rows for a piece, make twelve. Too
    // much data gives the size sentence; data that stops, drips or never comes gives the
    // connection sentence.
    void hostileAnswersFailTheCheck_data()
    {
        using Kind = HostileAnswer::Kind;
        QTest::addColumn<QString>("path");
        // Carried as an int so that the enum needs no metatype declaration; the test casts it
        // back.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        const QString tooLarge = QStringLiteral("The server's answer was too large.");
        const QString none = VoiceModelUpdater::noConnectionText;
        for (const QString& path : {QStringLiteral("/v1/trainer"), QStringLiteral("/v1/models/k1/manifest")}) {
            // The name is held in a variable because addRow reads it through a plain pointer.
            const QByteArray name = path.toUtf8();
            QTest::addRow("%s, endless", name.constData()) << path << int(Kind::endless) << tooLarge;
            QTest::addRow("%s, 2 GiB announced", name.constData()) << path << int(Kind::announced) << tooLarge;
            QTest::addRow("%s, cut short", name.constData()) << path << int(Kind::cutShort) << none;
            QTest::addRow("%s, dripping", name.constData()) << path << int(Kind::drip) << none;
            QTest::addRow("%s, silent after its headers", name.constData()) << path << int(Kind::silent) << none;
        }
        // Far more than the file it rebuilds, though within any model object's cap.
        QTest::newRow("a version's piece, 2 GiB announced") << QStringLiteral("piece") << int(Kind::announced) << tooLarge;
        QTest::newRow("a version's piece, endless") << QStringLiteral("piece") << int(Kind::endless) << tooLarge;
    }

    // The trainer's status and a version's manifest come through the sync
    // client's bounded reading: a hostile answer fails the check with its
    // sentence and installs nothing.
    void hostileAnswersFailTheCheck()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(QString, text);
        Rig rig(m_model);
        const Report report = rig.publish(QStringLiteral("k1"), QStringLiteral("v1"), m_model);
        rig.trainer->publishStatus(TestTrainer::status(QStringLiteral("v1"), {report}), QByteArray("\"e1\""));
        // Tight limits make the dripping and silent rows give up within seconds: a floor of 1024
        // bytes per second over half a second, and 3 s for a request or transfer.
        rig.api->setPace({.floorBytesPerSecond = 1024, .floorWindow = 0.5, .requestSeconds = 3, .transferSeconds = 3});
        // The row can't name the object directly, since the changed file's name comes from the
        // manifest. An entry that isn't stock has uploaded pieces, and ".0" picks its first.
        if (path == QLatin1String("piece")) {
            const TrainedVersion made = TestTrainer::version(QStringLiteral("k1"), m_model);
            for (const ModelManifest::Entry& entry : made.manifest.files) {
                if (!entry.isStock())
                    path = QStringLiteral("/v1/models/k1/") + entry.name + QStringLiteral(".0");
            }
        }
        HostileAnswer answer;
        answer.kind = HostileAnswer::Kind(kind);
        answer.dripSeconds = 0.05;
        // Set after publishing and for this path alone, so in the manifest and piece rows the
        // status is read normally and the check goes on to the bad answer.
        rig.server.addFault("GET", path, {.hostile = answer});
        rig.check();
        QCOMPARE(failedText(rig.snapshot()), text);
        QCOMPARE(rig.store->installedKeys(), QStringList());
    }

    // While a check is running, neither a forced check nor a stock fill may start work of its own
    // or report a phase.
    void secondCallWhileRunningReturnsAtOnce()
    {
        Rig rig(m_model);
        rig.trainer->publishStatus(TestTrainer::status(std::nullopt, {}), QByteArray("\"e1\""));
        // Holds the status answer back for 0.3 s. A QCoro task starts at once and runs to its
        // first wait, so the first check is suspended here with its request pending.
        rig.server.addFault("GET", QStringLiteral("/v1/trainer"), {.delay = 0.3});
        QCoro::Task<> first = rig.updater->check(rig.api, rig.link, std::nullopt, false, false);
        QVERIFY(!first.isReady());
        // Counted after the first check has begun, so its opening phase isn't blamed on the two
        // calls that follow.
        const qsizetype changes = rig.phases.size();
        QCoro::Task<> second = rig.updater->check(rig.api, rig.link, std::nullopt, true, false);
        QCoro::Task<> stock = rig.updater->ensureStock(true);
        QVERIFY(second.isReady());
        QVERIFY(stock.isReady());
        QCOMPARE(rig.phases.size(), changes);
        runTask(std::move(first));
        // A single request shows that the forced call was dropped, not queued until the first had
        // finished.
        QCOMPARE(rig.server.requests("GET", QStringLiteral("/v1/trainer")).size(), 1);
        QCOMPARE(rig.snapshot().phase, Phase::idle());
    }

    // With the stock already there, the call only renews the check time. It must not wipe the
    // sentence of the earlier failure, which the user may still need to see.
    void ensureStockWhenReady()
    {
        Rig rig(m_model);
        rig.server.addFault("GET", QStringLiteral("/v1/trainer"), {.status = 500});
        rig.check();
        QCOMPARE(rig.snapshot().phase.kind, Phase::Kind::failed);
        // The failed check left no time at all, so the value compared below can only have been set
        // by ensureStock.
        rig.clock.advance(5);
        runTask(rig.updater->ensureStock(true));
        QCOMPARE(rig.snapshot().phase.kind, Phase::Kind::failed);
        QCOMPARE(rig.snapshot().lastChecked, std::optional(rig.clock.nowMillis()));
        QCOMPARE(rig.snapshot().activeDir, std::optional(rig.store->stockDir()));
    }

    // Without a digest to check a part by, the fill fails before it starts:
    // no phase ever says it downloads.
    void aStockFillThatCantStartNeverShowsADownload()
    {
        QTemporaryDir dir;
        QList<VoiceModelStore::Part> parts = pemzo::test::generatedStockParts(QStringLiteral("http://127.0.0.1:9/"));
        // The third part is the joiner, as the file name in the expected error shows. Its digest
        // alone is removed.
        parts[2].sha256.clear();
        // Built by hand because a rig brings the stock in from its seed, and here the stock has to
        // be absent.
        VoiceModelStore store(dir.filePath(QStringLiteral("Voice")), parts);
        UserDefaults defaults;
        FakeClock clock;
        VoiceModelUpdater updater(store, defaults, clock, clock);
        QList<Phase> phases;
        updater.setOnChange([&phases](const Snapshot& snapshot) { phases.append(snapshot.phase); });
        QCoro::Task<> fill = updater.ensureStock(true);
        // Ready without the event loop having run: the digest is found missing before the task
        // first waits.
        QVERIFY(fill.isReady());
        // Guards the loop below, which would pass without testing anything on an empty list.
        QVERIFY(!phases.isEmpty());
        for (const Phase& phase : std::as_const(phases))
            QVERIFY(phase.kind != Phase::Kind::downloadingOriginal);
        QCOMPARE(updater.snapshot().phase,
                 Phase::failed(VoiceModelStore::ModelError(VoiceModelStore::ModelError::unverifiable, "joiner.int8.onnx")
                                   .description()));
    }

    void installPrunesTheOthers()
    {
        Rig rig(m_model);
        // The two old keys sort on either side of k1, so keeping just the smallest or the greatest
        // key would not pass.
        rig.install(QStringLiteral("k0"), m_model, 17);
        rig.install(QStringLiteral("k9"), m_model, 19);
        const Report report = rig.publish(QStringLiteral("k1"), QStringLiteral("v1"), m_model);
        rig.trainer->publishStatus(TestTrainer::status(QStringLiteral("v1"), {report}), QByteArray("\"e1\""));
        rig.check();
        QCOMPARE(rig.snapshot().phase, Phase::idle());
        QCOMPARE(rig.store->installedKeys(), QStringList{QStringLiteral("k1")});
        // The folder is listed as well as the store's own answer, so a leftover directory would be
        // noticed.
        QCOMPARE(pemzo::test::folderEntries(rig.store->root() + "/versions"), QStringList{QStringLiteral("k1")});
        QCOMPARE(rig.snapshot().activeKey, std::optional(QStringLiteral("k1")));
    }

    void manifestKeyMustBeTheUploadedKey()
    {
        Rig rig(m_model);
        rig.install(QStringLiteral("k0"), m_model, 17);
        // The objects of k1, whose manifest names another key: installed
        // under it, it would be pruned at once, and k0 with it.
        const TrainedVersion made = TestTrainer::version(QStringLiteral("k1"), m_model);
        const qint64 bytes = rig.trainer->publishVersion(made);
        ModelManifest other = made.manifest;
        other.key = QStringLiteral("k2");
        // Replaces only the manifest, sealed under the label for k1, so it opens normally and the
        // key inside it is the one thing that is wrong.
        rig.server.setModelObject(QStringLiteral("k1"), QStringLiteral("manifest"),
                                  rig.trainer->seal(other.toJson(), VoiceLabels::modelObject("k1", "manifest")));
        const Report report = TestTrainer::report(made, QStringLiteral("v1"), bytes);
        rig.trainer->publishStatus(TestTrainer::status(QStringLiteral("v1"), {report}), QByteArray("\"e1\""));
        rig.check();
        QCOMPARE(failedText(rig.snapshot()),
                 VoiceModelStore::ModelError(VoiceModelStore::ModelError::badStream, QStringLiteral("k1")).description());
        // The refusal has to come before pruning: k0 is still installed and still the active
        // model.
        QCOMPARE(rig.store->installedKeys(), QStringList{QStringLiteral("k0")});
        QCOMPARE(rig.snapshot().activeKey, std::optional(QStringLiteral("k0")));
    }

    // An installed current version wins, then the first installed one in report order, then the
    // greatest key. Choosing the original overrides these only when the stock is ready.
    void activeKey_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<std::optional<QString>>("currentKey");
        QTest::addColumn<bool>("useOriginal");
        QTest::addColumn<bool>("stockReady");
        QTest::addColumn<std::optional<QString>>("activeKey");
        const QStringList two{QStringLiteral("k-a"), QStringLiteral("k-b")};
        const auto none = std::optional<QString>();
        const auto a = std::optional(QStringLiteral("k-a"));
        const auto b = std::optional(QStringLiteral("k-b"));
        QTest::newRow("two, no status: the greater") << two << none << false << true << b;
        QTest::newRow("two, current the smaller") << two << a << false << true << a;
        // The reports run k-z, k-a, k-b. The first isn't installed, so k-a is taken, although k-b
        // would win by key order.
        QTest::newRow("current not installed: the first installed report")
            << two << std::optional(QStringLiteral("k-z")) << false << true << a;
        QTest::newRow("use original, stock ready") << two << a << true << true << none;
        // With the original chosen but absent, the greatest key is used and the current version
        // k-a is passed over.
        QTest::newRow("use original, no stock: the greater") << two << a << true << false << b;
        QTest::newRow("nothing installed, no stock") << QStringList() << none << false << false << none;
        QTest::newRow("nothing installed, stock ready") << QStringList() << a << false << true << none;
    }

    void activeKey()
    {
        QFETCH(QStringList, installed);
        QFETCH(std::optional<QString>, currentKey);
        QFETCH(bool, useOriginal);
        QFETCH(bool, stockReady);
        QFETCH(std::optional<QString>, activeKey);
        Rig rig(m_model);
        // Raised by 2 before each install, so the two versions get 15 and 17 and differ in
        // content.
        qsizetype stride = 13;
        for (const QString& key : installed)
            rig.install(key, m_model, stride += 2);
        // The status goes straight into the store's folder, where the new updater reads it, so no
        // server exchange is needed. When the current key is also installed it is listed twice, as
        // k-a, k-a, k-b.
        if (currentKey) {
            // Reports in the order: the current one, then the installed ones.
            QList<Report> reports;
            for (const QString& key : QStringList{*currentKey} + installed)
                reports.append(TestTrainer::report(TrainedVersion(key), QStringLiteral("v-") + key, 1));
            const TrainerStatus status = TestTrainer::status(QStringLiteral("v-") + *currentKey, reports);
            pemzo::test::writeFile(rig.store->root() + u'/' + VoiceModelUpdater::statusFile, status.toJson());
        }
        // Removing the stamp is enough to make the stock count as not ready; the model files
        // themselves stay.
        if (!stockReady)
            QVERIFY(QFile::remove(rig.store->stockDir() + u'/' + VoiceModelStore::stampFile));
        // Set before the updater is remade, because that is when the saved choice is read.
        rig.defaults.set(VoiceModelUpdater::useOriginalKey, useOriginal);
        rig.makeUpdater();

        const Snapshot snapshot = rig.snapshot();
        QCOMPARE(snapshot.useOriginal, useOriginal);
        QCOMPARE(snapshot.originalReady, stockReady);
        QCOMPARE(snapshot.activeKey, activeKey);
        // The folder follows the key. With no key it is the stock folder, or nothing if the stock
        // isn't ready.
        const std::optional<QString> dir = activeKey ? std::optional(rig.store->versionDir(*activeKey))
                                           : stockReady ? std::optional(rig.store->stockDir())
                                                        : std::nullopt;
        QCOMPARE(snapshot.activeDir, dir);

        // The switch flips it back and is kept.
        rig.phases.clear();
        rig.updater->setUseOriginal(!useOriginal);
        QCOMPARE(rig.defaults.boolValue(VoiceModelUpdater::useOriginalKey), !useOriginal);
        QCOMPARE(rig.snapshot().useOriginal, !useOriginal);
        // One switch reports exactly two changes, so listeners should expect a second call.
        QCOMPARE(rig.phases.size(), 2);
    }

    // The wording depends on the edition only when no version is active. Otherwise a stored name
    // comes first, with outer spaces trimmed, then the version, then the bare words when no report
    // has the key.
    void activeLabel_data()
    {
        QTest::addColumn<std::optional<QString>>("activeKey");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("personal");
        QTest::addColumn<QString>("publicLabel");
        QTest::newRow("no active key") << std::optional<QString>() << QString() << QStringLiteral("Original model")
                                       << QStringLiteral("Pemzo Speech");
        QTest::newRow("a key no report carries") << std::optional(QStringLiteral("k-x")) << QString()
                                                 << QStringLiteral("Your voice") << QStringLiteral("Your voice");
        QTest::newRow("no stored name") << std::optional(QStringLiteral("k7")) << QString()
                                        << QStringLiteral("Your voice v7") << QStringLiteral("Your voice v7");
        QTest::newRow("a stored name") << std::optional(QStringLiteral("k7")) << QStringLiteral(" Desk ")
                                       << QStringLiteral("Desk") << QStringLiteral("Desk");
    }

    void activeLabel()
    {
        QFETCH(std::optional<QString>, activeKey);
        QFETCH(QString, stored);
        QFETCH(QString, personal);
        QFETCH(QString, publicLabel);
        Snapshot snapshot;
        snapshot.activeKey = activeKey;
        snapshot.status = TestTrainer::status(QStringLiteral("v7"),
            {TestTrainer::report(TrainedVersion(QStringLiteral("k7")), QStringLiteral("v7"), 1)});
        // An empty column means no entry at all, not an entry with an empty name.
        if (!stored.isEmpty())
            snapshot.names.names.insert(QStringLiteral("v7"), stored);
        QCOMPARE(snapshot.activeLabel(Edition::personal()), personal);
        // The public build that names its fine-tuned model.
        BundleInfo::setMainForTesting(BundleInfo(QJsonObject{{"PemzoSpeechEncoderSHA256", QString(64, u'a')},
                                                             {"PemzoSpeechJoinerSHA256", QString(64, u'b')}}));
        QCOMPARE(snapshot.activeLabel(Edition::publicEdition(Edition::publicBundleID)), publicLabel);
        // The override is static and not part of the snapshot, so it would carry over into later
        // tests if it stayed set.
        BundleInfo::setMainForTesting(std::nullopt);
    }

    // The gain is rounded to a whole percentage: 43.6 becomes 44 and 0.4 becomes 0. A small gain
    // therefore still gives a text reading "0%", while a gain of exactly zero gives none.
    void gainText_data()
    {
        QTest::addColumn<std::optional<double>>("original");
        QTest::addColumn<std::optional<QString>>("text");
        const QString tail = QStringLiteral("% fewer mistakes than the original");
        // after is 0.1: gain = (original − 0.1) / original.
        QTest::newRow("0.25") << std::optional(0.4 / 3) << std::optional(QStringLiteral("25") + tail);
        QTest::newRow("0.436") << std::optional(0.1 / 0.564) << std::optional(QStringLiteral("44") + tail);
        QTest::newRow("0.004") << std::optional(0.1 / 0.996) << std::optional(QStringLiteral("0") + tail);
        QTest::newRow("0") << std::optional(0.1) << std::optional<QString>();
        QTest::newRow("no measures") << std::optional<double>() << std::optional<QString>();
    }

    void gainText()
    {
        QFETCH(std::optional<double>, original);
        QFETCH(std::optional<QString>, text);
        QList<TrainerStatus::Measure> results;
        // The 0.1 is the value after training and the last field is the original's. The row
        // without measures leaves the list empty instead of adding a measure with no original.
        if (original)
            results = {{{}, 0, 0.1, 0, original}};
        Snapshot snapshot;
        snapshot.activeKey = QStringLiteral("k7");
        snapshot.status = TestTrainer::status(QStringLiteral("v7"),
            {TestTrainer::report(TrainedVersion(QStringLiteral("k7")), QStringLiteral("v7"), 1, results)});
        QCOMPARE(snapshot.gainText(), text);
        // The same status without an active key gives no text, since the gain belongs to the
        // version in use.
        snapshot.activeKey.reset();
        QVERIFY(!snapshot.gainText());
    }
};

// Runs the tests under a core application, which gives the network code its event loop without
// needing a display.
QTEST_GUILESS_MAIN(TestVoiceModelUpdater)
#include "TestVoiceModelUpdater.moc"
