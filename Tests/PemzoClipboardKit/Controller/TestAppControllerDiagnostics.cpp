// The controller's diagnostics over fakes and the fake scheduler: the check
// run and its publishing, the fixes, Free Memory, the problem lines and the
// support log.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Diagnostics/DiagnosticChecks.h"
#include "PemzoClipboardKit/Diagnostics/ModelHealthWatch.h"
#include "PemzoClipboardKit/Diagnostics/SupportLog.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/Dictation/DictationKeys.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/AIController.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/System/SystemLog.h"
#include "PemzoSyncCore/ProblemLog.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "PemzoVoice/Models/ModelManifest.h"
#include "PemzoVoice/Models/SpeechBase.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "Support/VoiceAssets.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"
#include "Support/MainThreadProbe.h"
#include "Support/ModelFileServer.h"
#include "Support/RunTask.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <thread>

using namespace pemzo;

namespace {

constexpr qint64 mb = 1024 * 1024;

// Owns a controller and everything its services point into: bundle, problem log, fakes and the two
// values the callbacks read. The callbacks hold this, so a Rig must stay at the address where it
// was built; a test that needs to move one around keeps it behind a unique_ptr.
class Rig {
public:
    // With launch false the controller is built but not launched, so a test can first put files,
    // defaults or log lines in place and then call applicationDidFinishLaunching itself. A
    // detector, when given, replaces the fakes' own; stock is the list of model parts the voice
    // side should fetch.
    explicit Rig(bool launch = true, std::shared_ptr<VoiceActivityDetector> detector = {},
                 QList<ParakeetV2::Part> stock = {})
    {
        fakes.voice.stockParts = std::move(stock);
        if (detector)
            fakes.voice.makeVAD = [detector] { return detector; };
        // A dictation's engine that never arrives: a dictation started stays on.
        fakes.voice.loadEngine = [](VoiceEngineHost::Request, VoiceEngineHost::Completion) {};
        // The voice fakes are filled in above before the services are made from them, and the
        // controller then takes the services by move.
        AppController::Services services = fakes.tracedServices();
        services.bundle = &bundle;
        services.problems = &problems;
        // Read through this at each call, not copied, so a test can change footprint after the
        // controller is built and have the next measurement see it. The same goes for place below.
        services.footprint = [this] { return footprint; };
        services.chooseLogPlace = [this](const QString& name) {
            proposedNames.append(name);
            return place;
        };
        controller = std::make_unique<AppController>(std::move(services));
        if (launch)
            controller->applicationDidFinishLaunching();
        // Steps recorded during the launch are dropped, so counts in a test start at zero. A Rig
        // built with launch false gets no such clearing after its later launch; such a test clears
        // the trace itself if it compares notices.
        fakes.trace.clear();
    }

    // Goes through the controller, so this and actions() may not be called once a test has reset
    // it. Copy the actions first if they are needed afterwards.
    AppState& state() { return controller->state(); }
    AppState::Actions& actions() { return controller->state().actions(); }
    // Counts steps equal to the whole string, which suits plain steps such as "runChecks". Notices
    // carry an icon name and a text, so they are collected by prefix in notices().
    int count(const QString& step) const { return int(fakes.trace.count(step)); }
    // The notices in the order they were shown, each as icon and text, for example "notice
    // memorychip: Freed 0 bytes". An empty list therefore proves that neither a success nor a
    // failure was announced.
    QStringList notices() const
    {
        QStringList out;
        for (const QString& step : fakes.trace) {
            if (step.startsWith(QStringLiteral("notice ")))
                out.append(step);
        }
        return out;
    }

    // Without a build number: the export reads "(?)".
    BundleInfo bundle{QJsonObject{{"BundleIdentifier", "app.pemzo.mac"}, {"CFBundleShortVersionString", "0.12.3"}}};
    test::ControllerFakes fakes;
    // Takes its time from the fake clock, so fakes has to be declared before it.
    ProblemLog problems{50, [this] { return QDateTime::fromMSecsSinceEpoch(fakes.clock.nowMillis()); }};
    qint64 footprint = 200 * mb;
    // The answer of the save dialog: a path, or nullopt for a dialog that was cancelled, which is
    // also how a Rig starts.
    std::optional<QString> place;
    QStringList proposedNames;
    // Declared last so that it is destroyed first, while the bundle, fakes and problem log it was
    // given pointers to are still alive.
    std::unique_ptr<AppController> controller;
};


// A trained version installed under the key: its manifest and four files of
// the sizes it lists.
void installVersion(const VoiceModelStore& store, const QString& key)
{
    const QString folder = store.versionDir(key);
    QDir().mkpath(folder);
    ModelManifest manifest;
    manifest.key = key;
    manifest.version = QStringLiteral("v3");
    for (const QString& name : VoiceModelStore::needed) {
        QFile file(QDir(folder).filePath(name));
        file.open(QIODevice::WriteOnly);
        // 1000 bytes, to agree with the size the manifest entry gives. The digest there isn't
        // computed from these bytes, so a check that accepts this version has gone by the files
        // and their sizes, not by their content.
        file.write(QByteArray(1000, 'x'));
        ModelManifest::Entry entry;
        entry.name = name;
        entry.size = 1000;
        entry.sha256 = QString(64, u'0');
        entry.from = QStringLiteral("pieces");
        manifest.files.append(entry);
    }
    // Written after the loop because the manifest has to list every file first. The QFile objects
    // flush and close when they go out of scope, so the version is complete on disk when the
    // function returns.
    QFile written(QDir(folder).filePath(VoiceModelStore::manifestFile));
    written.open(QIODevice::WriteOnly);
    written.write(manifest.toJson());
}

// Builds the line the export should hold for a check, so the export test can compare line by line.
// A passing check titled T with detail D gives "  ok  T: D"; a failing one has "!!" in place of
// "ok", padded so the titles line up.
QString checkLine(const DiagnosticCheck& check)
{
    return QStringLiteral("  ") + (check.ok ? QStringLiteral("ok  ") : QStringLiteral("!!  ")) + check.title
        + QStringLiteral(": ") + check.detail;
}

} // namespace

// Each test builds its own Rig, so tests share only process-wide state: the locale, the system
// log, ProblemLog::shared(), the edition and bundle overrides and PEMZO_MODELS. cleanup() resets
// the overrides and the variable; the logs carry over, so a test that depends on their content
// clears them or compares against a count taken beforehand.
class TestAppControllerDiagnostics : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Sizes and dates are compared as text, such as "200.0 MB", so the number format can't
        // depend on the machine's settings.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        SystemLog::install();
    }
    // Runs after every test row, including one that failed: a failing QCOMPARE returns from the
    // test at once, so resets written at a test's end would be skipped and the next row would
    // inherit the overrides.
    void cleanup()
    {
        Edition::setCurrentForTesting(std::nullopt);
        BundleInfo::setMainForTesting(std::nullopt);
        qunsetenv("PEMZO_MODELS");
    }

    // A stock fill that can't start fetches nothing and leaves nothing
    // behind; the pill, the model check's Download line and the problem log
    // say why, once.
    void aStockFillThatCantStartSaysWhy_data()
    {
        QTest::addColumn<QJsonObject>("bundle");
        QTest::addColumn<bool>("blocked"); // a file stands where the stock folder goes
        const QString digest(64, u'a');
        const char* encoder = "PemzoSpeechEncoderSHA256";
        const char* joiner = "PemzoSpeechJoinerSHA256";
        QTest::newRow("the joiner's digest missing") << QJsonObject{{encoder, digest}} << false;
        // A build variable that was not expanded is text, not 64 hex digits. It has to be refused
        // with the same reason as an absent digest.
        QTest::newRow("a digest that isn't one") << QJsonObject{{encoder, digest}, {joiner, "$(JOINER_SHA)"}} << false;
        // Both digests are well formed here, so the blocked folder is the one thing left to stop
        // the fill.
        QTest::newRow("no room for the stock folder") << QJsonObject{{encoder, digest}, {joiner, digest}} << true;
    }

    void aStockFillThatCantStartSaysWhy()
    {
        QFETCH(QJsonObject, bundle);
        QFETCH(bool, blocked);
        QTemporaryDir served;
        test::ModelFileServer server(served.path());
        QVERIFY(server.start());
        // Set before the parts are computed, because their addresses are built from it; the loop
        // below confirms that each part points at the loopback server.
        qputenv("PEMZO_MODELS", server.url().toString().toUtf8());
        BundleInfo::setMainForTesting(BundleInfo(bundle));
        const QList<ParakeetV2::Part> parts =
            SpeechBase::parts(Edition::publicEdition(Edition::publicBundleID), BundleInfo(bundle));
        // Every part from the loopback server: nothing here reaches the model hub.
        for (const ParakeetV2::Part& part : parts)
            QCOMPARE(part.url().host(), QStringLiteral("127.0.0.1"));
        Rig rig(true, {}, parts);
        VoiceController& voice = rig.controller->voice();
        if (blocked) {
            // A plain file at the folder's path makes creating the folder fail. It goes in after
            // the launch, since the path comes from the controller's store, but before the first
            // key press, which is what asks for the model.
            QFile file(voice.store().stockDir());
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString why = blocked
            ? voice.store().stockDir() + QStringLiteral(": the folder can't be created")
            : QStringLiteral("This build doesn't carry the checksums of its voice model, so it can't download it.");

        // The shared log outlives each row.
        const auto logged = [&why] {
            int count = 0;
            for (const ProblemLog::Entry& entry : ProblemLog::shared().recent())
                count += entry.area == u"voice model"
                    && entry.message == QStringLiteral("the voice model can't be brought in: ") + why;
            return count;
        };
        // Counted as a difference, not a total. The first two rows expect the same reason, so the
        // second can start from one entry left by the first and must then end with two.
        const int loggedBefore = logged();
        // Two key presses five fake seconds apart: each must show the refusal and its reason on
        // the pill, while the log gains a single entry for both.
        for (int attempt = 0; attempt < 2; ++attempt) {
            voice.keys().fire(DictationAction::toggle);
            QCOMPARE(voice.pill().model().phase(), PillModel::Phase::failed(VoiceController::noModelTitle));
            QCOMPARE(voice.pill().model().detail(), std::optional(why));
            rig.fakes.clock.advance(5);
        }
        // Delivers whatever the refusals queued on the main thread before the checks run and are
        // read.
        QCoreApplication::processEvents();
        rig.actions().runChecks();
        // value() gives an empty check if the list is too short, so a missing or moved model check
        // fails on the id below instead of on an index out of range.
        const DiagnosticCheck model = rig.state().checks().value(2);
        QCOMPARE(model.id, QStringLiteral("model"));
        QCOMPARE(model.detail, why);
        QCOMPARE(model.fix, std::optional<QString>(QStringLiteral("Download")));
        QVERIFY(!model.ok);

        QCOMPARE(logged(), loggedBefore + 1);
        QVERIFY(server.requests().isEmpty());
        // Hidden files are included and subfolders searched, so a partial download can't go
        // unnoticed under a dotted name or inside a version's folder.
        QDirIterator files(voice.store().root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            QVERIFY2(!files.next().endsWith(VoiceModelStore::partSuffix), qPrintable(files.filePath()));
    }

    // A stock fetch with no route to the model server: when it has failed,
    // the next refusal says why, and so does the row of the model that
    // failed. A trained version in use keeps the page and the badge clear.
    void aFetchThatFailsSaysSoWhereTheUserLooks_data()
    {
        QTest::addColumn<bool>("trained");
        QTest::newRow("no model yet") << false;
        QTest::newRow("a trained version in use") << true;
    }

    void aFetchThatFailsSaysSoWhereTheUserLooks()
    {
        QFETCH(bool, trained);
        // A port nothing listens on: every connection is refused.
        quint16 port = 0;
        {
            // Listening without a port number lets the system pick a free one. The server closes
            // at the end of the block, which leaves a port number that was valid a moment ago and
            // has no listener.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            port = closed.serverPort();
        }
        qputenv("PEMZO_MODELS", QStringLiteral("http://127.0.0.1:%1").arg(port).toUtf8());
        const BundleInfo bundle(QJsonObject{{"PemzoSpeechEncoderSHA256", QString(64, u'a')},
                                            {"PemzoSpeechJoinerSHA256", QString(64, u'b')}});
        BundleInfo::setMainForTesting(bundle);
        // Not launched yet: the trained version and the stored permission must be in place when
        // the launch looks for them.
        Rig rig(false, {}, SpeechBase::parts(Edition::publicEdition(Edition::publicBundleID), bundle));
        VoiceController& voice = rig.controller->voice();
        const QString key = QStringLiteral("voice-v3");
        if (trained) {
            installVersion(voice.store(), key);
            // The user asked for the download before; the stock is fetched behind the version.
            rig.fakes.defaults.set(VoiceController::downloadAllowedKey, true);
        }
        rig.controller->applicationDidFinishLaunching();
        const QString noConnection = VoiceModelUpdater::noConnectionText;
        if (!trained) {
            // Without a version in use, the key press is what sets the download going, and the
            // pill reports it as under way. The trained row relies on the stored permission
            // instead.
            voice.keys().fire(DictationAction::toggle);
            QCOMPARE(voice.pill().model().detail(), std::optional(VoiceController::downloadingDetail));
        }
        // The fetch tries again and again, then gives up.
        for (int tick = 0; tick < 600 && voice.model().phase.kind != VoiceModelUpdater::Phase::Kind::failed; ++tick) {
            // Both kinds of time must pass: the real wait lets the sockets report their refusals,
            // and the fake second moves the retry delays along. The loop allows 600 fake seconds
            // in about three real ones, and if the fetch hasn't given up by then, the comparison
            // below fails instead of the test hanging.
            QTest::qWait(5);
            rig.fakes.clock.advance(1);
        }
        QCOMPARE(voice.model().phase, VoiceModelUpdater::Phase::failed(noConnection));
        QCOMPARE(voice.model().stockFailure, std::optional(noConnection));
        // Brings the updater's outcome into the app state, which the assertions below read, before
        // the checks are run.
        rig.controller->refreshVoice();
        // Run before the next key press, because that press starts another try and the check
        // should be read while the failure is the latest result.
        rig.actions().runChecks();
        const DiagnosticCheck model = rig.state().checks().value(2);
        QCOMPARE(model.id, QStringLiteral("model"));
        if (trained) {
            QCOMPARE(voice.model().activeKey, std::optional(key));
            // Under the version in use nothing is wrong; the original's row says why it didn't come.
            QCOMPARE(rig.state().voiceStatus(), std::nullopt);
            QVERIFY(!rig.state().voiceFailed());
            QCOMPARE(rig.state().originalProblem(), std::optional(noConnection));
            QVERIFY2(model.ok, qPrintable(model.detail));
            QCOMPARE(rig.state().problems(), DiagnosticChecks::problems(rig.state().checks()));
            QVERIFY(std::none_of(rig.state().checks().cbegin(), rig.state().checks().cend(),
                                 [](const DiagnosticCheck& c) { return c.id == u"model" && !c.ok; }));
        } else {
            // The next refusal says the fetch failed and why, and another try starts.
            voice.keys().fire(DictationAction::toggle);
            QCOMPARE(voice.pill().model().phase(), PillModel::Phase::failed(VoiceController::noModelTitle));
            QCOMPARE(voice.pill().model().detail(), std::optional(noConnection));
            QCOMPARE(rig.state().voiceModel(), AppController::noVoiceModelYet);
            QCOMPARE(rig.state().voiceStatus(), std::optional(noConnection));
            QVERIFY(rig.state().voiceFailed());
            QCOMPARE(rig.state().originalProblem(), std::nullopt);
            QVERIFY(!model.ok);
            QCOMPARE(model.detail, noConnection);
            QCOMPARE(model.fix, std::optional<QString>(QStringLiteral("Download")));
            // At least one, not exactly one: other checks can fail in this rig too, such as sync,
            // which isn't linked.
            QVERIFY(rig.state().problems() >= 1);
        }
    }

    void theChecksArePublishedOnlyWhenTheyChange()
    {
        Rig rig;
        rig.actions().runChecks();
        const QList<DiagnosticCheck> checks = rig.state().checks();
        QCOMPARE(checks.size(), 7);
        QCOMPARE(rig.state().problems(), DiagnosticChecks::problems(checks));
        // The footprint is 200 × 1024 × 1024 bytes, so the text counts a megabyte as 1024 × 1024.
        QCOMPARE(rig.state().memoryText(), QStringLiteral("200.0 MB"));
        // Not linked: the sync check fails and offers the link.
        QCOMPARE(checks.at(4).fix, std::optional<QString>(QStringLiteral("Link…")));

        // Attached after the first run has published. A second run over the same values must emit
        // no change signal at all, so views bound to the state aren't redrawn for nothing.
        QSignalSpy anything(&rig.state(), &AppState::objectWillChange);
        rig.actions().runChecks();
        QCOMPARE(anything.count(), 0);

        // Going from 200 to 300 MB changes the memory text and the memory check's detail, so both
        // are published once. The check's verdict stays the same, so the number of problems does
        // too and its signal must not fire.
        rig.footprint = 300 * mb;
        QSignalSpy memory(&rig.state(), &AppState::memoryTextWillChange);
        QSignalSpy list(&rig.state(), &AppState::checksWillChange);
        QSignalSpy problems(&rig.state(), &AppState::problemsWillChange);
        rig.actions().runChecks();
        QCOMPARE(memory.count(), 1);
        QCOMPARE(list.count(), 1);
        QCOMPARE(problems.count(), 0);
        QCOMPARE(rig.state().checks().at(6).detail, QStringLiteral("Pemzo 300.0 MB."));
    }

    void theSettingsAndMenuWindowsRunTheChecks()
    {
        Rig rig;
        // One opening must give one traced run, and its seven checks are already published when
        // the call returns: nothing here advances the clock or waits.
        rig.controller->showSettings();
        QCOMPARE(rig.count("runChecks"), 1);
        QCOMPARE(rig.state().checks().size(), 7);
    }

    // A damaged model is hashed whole: off the main thread, once for each
    // state of its folder, however often the windows open.
    void aDamagedModelIsCheckedOffTheMainThreadOncePerChange()
    {
        // Files of the right sizes whose digests can't match: each check reads them all.
        constexpr qint64 partSize = 96 * mb;
        QList<ParakeetV2::Part> stock;
        for (const QString& name : VoiceModelStore::needed)
            stock.append({name, partSize, QString(64, u'0'), std::nullopt});
        Rig rig(true, {}, stock);
        VoiceController& voice = rig.controller->voice();
        const QDir folder(voice.store().stockDir());
        QVERIFY(folder.mkpath(QStringLiteral(".")));
        // ReadWrite creates the file if needed and keeps what is there; resize then grows or cuts
        // it to the given size. At full size the four files come to 4 × 96 = 384 MB, enough
        // hashing to hold up the main thread noticeably if it were done there.
        const auto sized = [&folder](const QString& name, qint64 size) {
            QFile file(folder.filePath(name));
            return file.open(QIODevice::ReadWrite) && file.resize(size);
        };
        for (const QString& name : VoiceModelStore::needed)
            QVERIFY(sized(name, partSize));
        // Opened once before, so the probe times the check and not the window's making.
        rig.controller->showSettings();
        // The current snapshot is copied and only its folder changed, so the controller takes the
        // damaged folder for the version in use without any download.
        VoiceModelUpdater::Snapshot snapshot = voice.model();
        snapshot.activeDir = folder.path();
        voice.setModelForTesting(snapshot);
        const auto modelDetail = [&rig] { return rig.state().checks().value(2).detail; };

        // Two states of the same folder: first the right sizes with wrong digests, then the first
        // file one byte short. The second state differs from the first, so it must be checked
        // anew, but again just once.
        for (const qint64 size : {partSize, partSize - 1}) {
            QVERIFY(sized(VoiceModelStore::needed.first(), size));
            // Taken at the start of each round, so the comparison at its end allows one new check
            // for the three openings together.
            const int before = rig.controller->modelHealth().checks();
            test::MainThreadProbe probe;
            for (int open = 0; open < 3; ++open) {
                rig.controller->showSettings();
                // Keeps the event loop turning between openings, so the probe can measure delays
                // and a finished check can report back to the main thread.
                QTest::qWait(30);
            }
            // The result arrives later through the event loop. The limit is generous because
            // reading and hashing this much data takes very different times on different disks.
            QTRY_VERIFY_WITH_TIMEOUT(modelDetail().contains(QStringLiteral(" is damaged (")), 30000);
            QVERIFY2(probe.maxLateMs() <= 100, qPrintable(QStringLiteral("late by %1 ms").arg(probe.maxLateMs())));
            QCOMPARE(rig.controller->modelHealth().checks(), before + 1);
        }
        rig.controller->showSettings();
        // One check per round makes two. This last opening adds none because the folder hasn't
        // changed, and the total also shows that the opening before the snapshot was set started
        // no check.
        QCOMPARE(rig.controller->modelHealth().checks(), 2);
    }

    void fixesActByIDAndRunTheChecksASecondLater_data()
    {
        QTest::addColumn<QString>("id");
        QTest::newRow("keys") << "keys";
        QTest::newRow("polish") << "polish";
        QTest::newRow("sync, unlinked") << "sync";
        QTest::newRow("accessibility") << "accessibility";
        QTest::newRow("model, no folder") << "model";
        // An id no fix belongs to changes no page and no setting, yet the checks still run again a
        // second later.
        QTest::newRow("unknown") << "mystery";
    }

    void fixesActByIDAndRunTheChecksASecondLater()
    {
        QFETCH(QString, id);
        Rig rig;
        QList<VoiceController::ModelCheck> modelChecks;
        // Records the request instead of carrying it out, so the model row fetches nothing and the
        // test can look at whether the download was allowed.
        rig.controller->voice().runModelCheck = [&](const VoiceController::ModelCheck& check) {
            modelChecks.append(check);
        };
        // Starts switched off, and the page starts at general, so a change made by the fix stands
        // out from what was there before.
        rig.fakes.defaults.set("pasteDirectly", false);
        rig.state().setSettingsPage(SettingsPage::general);

        const int before = rig.count("runChecks");
        rig.actions().fixCheck(id);
        // The unlinked sync fix opens the settings, which run the checks at once.
        const int opened = rig.count("runChecks") - before;
        QCOMPARE(opened, id == u"sync" ? 1 : 0);
        const SettingsPage page = rig.state().settingsPage();
        if (id == u"keys")
            QCOMPARE(page, SettingsPage::dictation);
        else if (id == u"polish")
            QCOMPARE(page, SettingsPage::styles);
        else if (id == u"sync")
            QCOMPARE(page, SettingsPage::account); // the public edition links on its account page
        else
            QCOMPARE(page, SettingsPage::general);
        // Compared in every row and not just in the matching one: each fix must make its own
        // change, and the other rows show that it makes no one else's.
        QCOMPARE(rig.fakes.defaults.boolValue("pasteDirectly"), id == u"accessibility");
        QCOMPARE(rig.fakes.defaults.boolValue(VoiceController::downloadAllowedKey), id == u"model");
        QCOMPARE(modelChecks.size(), id == u"model" ? 1 : 0);
        // The download is allowed now, so the check fetches the model.
        if (id == u"model")
            QVERIFY(modelChecks.first().allowDownload);

        // After 0.9 s nothing new may have run; at 1.0 s there is exactly one more run. For sync
        // that makes two in all: one from opening the settings and one from the delayed rerun.
        rig.fakes.clock.advance(0.9);
        QCOMPARE(rig.count("runChecks"), before + opened);
        rig.fakes.clock.advance(0.1);
        QCOMPARE(rig.count("runChecks"), before + opened + 1);
    }

    void theMicFixStartsATestAndNoRerun()
    {
        Rig rig;
        rig.fakes.voice.input->setSource({}, AudioFormat{16000, 1});
        rig.actions().fixCheck(QStringLiteral("mic"));
        QVERIFY(rig.controller->voice().testingMicrophone());
        // Empty levels and no levels differ: an InputLevels without samples is a meter that has
        // started listening, while nullopt means there is no meter.
        QCOMPARE(rig.state().micLevels(), std::optional<InputLevels>(InputLevels()));
        // The other fixes have run the checks again by now. The microphone test gets no such
        // rerun, so the count stays at zero.
        rig.fakes.clock.advance(1);
        QCOMPARE(rig.count("runChecks"), 0);
    }

    // No test starts while one runs (nor during a dictation): the meter
    // keeps what it shows rather than waiting for levels that never come.
    void theMicFixKeepsTheMeterWhenNoTestStarts()
    {
        Rig rig;
        rig.fakes.voice.input->setSource({}, AudioFormat{16000, 1});
        rig.actions().testMicrophone();
        QVERIFY(rig.controller->voice().testingMicrophone());
        // Levels with samples in them, so a meter reset to an empty InputLevels would differ and
        // fail the comparisons below.
        InputLevels levels;
        levels.add(QList<float>(512, 0.5f));
        rig.state().setMicLevels(levels);
        rig.actions().fixCheck(QStringLiteral("mic"));
        QCOMPARE(rig.state().micLevels(), std::optional<InputLevels>(levels));
        // Asking for a test directly while one runs must leave the meter alone just as the fix
        // does.
        rig.actions().testMicrophone();
        QCOMPARE(rig.state().micLevels(), std::optional<InputLevels>(levels));
    }

    void theMicFixDuringADictationLeavesNoListeningMeter()
    {
        QString failure;
        // A dictation needs a working detector. Where none can be made, the test is skipped with
        // the reason rather than failed.
        const std::shared_ptr<VoiceActivityDetector> detector = test::realDetector(&failure);
        if (!detector)
            QSKIP(qPrintable(QStringLiteral("no dictation can start here: ") + failure));
        Rig rig(true, detector);
        rig.fakes.voice.input->setSource({}, AudioFormat{16000, 1});
        VoiceModelUpdater::Snapshot snapshot = rig.controller->voice().model();
        // A folder in the snapshot lets the dictation start as if a model were installed. The
        // engine load set up in Rig doesn't complete, so the session is still on when the fix is
        // tried.
        snapshot.activeDir = rig.fakes.data.filePath(QStringLiteral("model"));
        rig.controller->voice().setModelForTesting(snapshot);
        rig.controller->voice().toggle();
        QVERIFY(rig.controller->voice().hasSession());
        rig.actions().fixCheck(QStringLiteral("mic"));
        QVERIFY(!rig.controller->voice().testingMicrophone());
        QCOMPARE(rig.state().micLevels(), std::nullopt);
    }

    void theMemoryFixRunsTheChecksTwice()
    {
        Rig rig;
        // Two delays start here: freeing memory measures again and runs the checks after 0.6 s,
        // and the fix has its own rerun at 1 s. The two advances, 0.6 and 0.4, stop at each in
        // turn.
        rig.actions().fixCheck(QStringLiteral("memory"));
        QCOMPARE(rig.count("freeMemory"), 1);
        rig.fakes.clock.advance(0.6);
        QCOMPARE(rig.count("runChecks"), 1);
        // The footprint hasn't changed between the two measurements, so nothing counts as freed.
        QCOMPARE(rig.notices(), QStringList{"notice memorychip: Freed 0 bytes"});
        rig.fakes.clock.advance(0.4);
        QCOMPARE(rig.count("runChecks"), 2);
    }

    void freedIsNeverBelowZero_data()
    {
        QTest::addColumn<qint64>("after");
        QTest::addColumn<QString>("notice");
        // The rig starts at 200 MB, so an end at 50 MB frees 150. An end at 260 MB would give
        // minus 60, which must be shown as 0 bytes.
        QTest::newRow("shrank") << 50 * mb << "notice memorychip: Freed 150.0 MB";
        QTest::newRow("same") << 200 * mb << "notice memorychip: Freed 0 bytes";
        QTest::newRow("grew") << 260 * mb << "notice memorychip: Freed 0 bytes";
    }

    void freedIsNeverBelowZero()
    {
        QFETCH(qint64, after);
        QFETCH(QString, notice);
        Rig rig;
        rig.actions().freeMemory();
        // Changed between the two measurements: the first is taken when freeMemory is called, the
        // second 0.6 s later. Setting it any earlier would make both equal and the difference
        // zero.
        rig.footprint = after;
        rig.fakes.clock.advance(0.6);
        QCOMPARE(rig.notices(), QStringList{notice});
        QCOMPARE(rig.count("runChecks"), 1);
        QCOMPARE(rig.state().memoryText(), DiagnosticChecks::memorySize(after));
    }

    void freeMemoryAfterTheControllerIsGoneDoesNothing()
    {
        Rig rig;
        rig.actions().freeMemory();
        // A copy, because rig.actions() reaches the actions through the controller that is about
        // to go.
        AppState::Actions actions = rig.actions();
        rig.controller.reset();
        // The measurement scheduled by freeMemory comes due now, with no controller left to
        // receive it. The test passes if neither this nor the calls below touch the destroyed
        // object.
        rig.fakes.clock.advance(1);
        actions.freeMemory();
        actions.runChecks();
        actions.fixCheck(QStringLiteral("memory"));
    }

    void unloadAfterZeroMinutesStoresOne()
    {
        Rig rig;
        rig.actions().setUnloadAfterMinutes(0);
        // The minimum of one minute must reach all four places: the stored setting, the polish
        // model, the voice engine's host, which counts in seconds and so has 60.0, and the state
        // the settings page shows.
        QCOMPARE(rig.fakes.defaults.integer("dictation.unloadAfterMinutes"), 1);
        QCOMPARE(rig.controller->localModel().idleMinutes(), 1);
        QCOMPARE(rig.controller->voice().host().idleRelease(), 60.0);
        QCOMPARE(rig.state().unloadAfterMinutes(), 1);
    }

    void fortyProblemsShowTheTwelveNewest()
    {
        Rig rig;
        for (int i = 0; i < 40; ++i)
            rig.problems.add(QStringLiteral("sync"), QStringLiteral("failure %1").arg(i));
        // Publishing goes through the event loop, so the list is waited for. Newest comes first:
        // of failures 0 to 39 the twelve shown run from 39 down to 28.
        QTRY_COMPARE(rig.state().lastErrors().size(), 12);
        QVERIFY(rig.state().lastErrors().first().endsWith(QStringLiteral("sync: failure 39")));
        QVERIFY(rig.state().lastErrors().last().endsWith(QStringLiteral("sync: failure 28")));
        rig.problems.clear();
        // Refreshed by hand, so the emptied list can be compared at once without waiting for the
        // event loop.
        rig.controller->refreshProblems();
        QCOMPARE(rig.state().lastErrors(), QStringList());
    }

    void aProblemFromAWorkerIsPublishedOnTheMainThread()
    {
        Rig rig;
        QList<QThread*> threads;
        // A direct connection runs the lambda on whichever thread emits the signal. The default
        // kind would queue an emission from the worker to the main thread, and the list would name
        // the main thread even when the signal came from the wrong one.
        connect(&rig.state(), &AppState::lastErrorsWillChange, this,
                [&] { threads.append(QThread::currentThread()); }, Qt::DirectConnection);
        std::thread worker([&] { rig.problems.add(QStringLiteral("voice"), QStringLiteral("engine stalled")); });
        // Joined before the event loop turns, so the worker is finished with the log before the
        // main thread waits for the published line.
        worker.join();
        QTRY_COMPARE(rig.state().lastErrors().size(), 1);
        QCOMPARE(threads, QList<QThread*>{QThread::currentThread()});
        QVERIFY(rig.state().lastErrors().first().endsWith(QStringLiteral("  voice: engine stalled")));
    }

    void aProblemAfterTheControllerIsGoneTouchesNothing()
    {
        auto rig = std::make_unique<Rig>();
        // The log belongs to the rig and outlives the controller, so it can still be written to
        // after the reset.
        ProblemLog& problems = rig->problems;
        rig->problems.add(QStringLiteral("sync"), QStringLiteral("before"));
        rig->controller.reset();
        // The destroyed controller must have taken its change handler out of the log. If it
        // stayed, the worker's add below would call into freed memory.
        QVERIFY(!problems.onChange());
        std::thread worker([&] { problems.add(QStringLiteral("sync"), QStringLiteral("after")); });
        worker.join();
        // The first problem may have queued a publish before the reset; it comes up here and must
        // find nothing to touch. Both entries are still in the log afterwards.
        QCoreApplication::processEvents();
        QCOMPARE(problems.recent().size(), 2);
    }

    void theExportHoldsTheHeaderTheChecksAndTheLinesSinceLaunch()
    {
        SystemLog::clearForTesting();
        Rig rig(false);
        // The fake clock isn't advanced before the launch below, so this is exactly the launch
        // time the controller will see.
        const QDateTime launch = QDateTime::fromMSecsSinceEpoch(rig.fakes.clock.nowMillis());
        // Six seconds before the launch lies outside the five the export reaches back, and four
        // seconds lies inside, so the two lines test the limit from both sides.
        SystemLog::record(SystemLog::Level::notice, "app.pemzo.mac.sync", "too early", launch.addSecs(-6));
        SystemLog::record(SystemLog::Level::error, "app.pemzo.mac.voice", "just before", launch.addSecs(-4));
        rig.controller->applicationDidFinishLaunching();
        rig.actions().runChecks();
        QTemporaryDir dir;
        rig.place = dir.filePath(QStringLiteral("support.txt"));
        // This rig was launched by the test, after Rig's own clearing, so the launch's steps are
        // removed here.
        rig.fakes.trace.clear();

        rig.actions().exportLogs();
        QCOMPARE(rig.proposedNames, QStringList{SupportLog::fileName(launch)});
        QCOMPARE(rig.notices(), QStringList{"notice doc.text: Log saved"});
        QFile file(*rig.place);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));

        QCOMPARE(lines.at(0), QStringLiteral("Pemzo Clipboard 0.12.3 (?) · ") + QSysInfo::prettyProductName());
        QVERIFY(lines.at(1).startsWith(QStringLiteral("Started ") + QLocale().toString(launch, QLocale::ShortFormat)
                                       + QStringLiteral(" · memory 200.0 MB")));
        QCOMPARE(lines.at(2), QStringLiteral("Checks:"));
        const QList<DiagnosticCheck> checks = rig.state().checks();
        for (int i = 0; i < checks.size(); ++i)
            QCOMPARE(lines.at(3 + i), checkLine(checks.at(i)));
        QCOMPARE(lines.at(10), QStringLiteral("Recent problems:"));
        QCOMPARE(lines.at(11), QString());
        QCOMPARE(lines.at(12), QString());
        // Then the log lines from five seconds before the launch on.
        const QStringList logLines = lines.mid(13);
        // Only the end of the line is compared, because a time stands in front. The category
        // "app.pemzo.mac.voice" appears shortened to [voice].
        QVERIFY(std::any_of(logLines.cbegin(), logLines.cend(), [](const QString& line) {
            return line.endsWith(QStringLiteral(" ERROR [voice] just before"));
        }));
        QVERIFY(!lines.join(QLatin1Char('\n')).contains(QStringLiteral("too early")));
    }

    void theExportListsTheRecentProblems()
    {
        Rig rig;
        rig.problems.add(QStringLiteral("sync"), QStringLiteral("The server said 500."));
        rig.problems.add(QStringLiteral("voice"), QStringLiteral("The model is damaged."));
        QTemporaryDir dir;
        rig.place = dir.filePath(QStringLiteral("support.txt"));
        rig.actions().exportLogs();
        QFile file(*rig.place);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        const QList<ProblemLog::Entry> recent = rig.problems.recent();
        // The problems follow in the order recent() gives them, each indented by two spaces on its
        // own line, with one empty line after the last.
        QVERIFY(text.contains(QStringLiteral("\nRecent problems:\n  ") + recent.at(0).line() + QStringLiteral("\n  ")
                              + recent.at(1).line() + QStringLiteral("\n\n")));
    }

    void aCancelledExportWritesNothing()
    {
        Rig rig;
        QTemporaryDir dir;
        rig.place.reset();
        rig.actions().exportLogs();
        // The user was asked once, and cancelling is a choice, not a failure, so there is neither
        // a success nor an error notice.
        QCOMPARE(rig.proposedNames.size(), 1);
        QCOMPARE(rig.notices(), QStringList());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }

    void anUnwritablePlaceSaysSo()
    {
        Rig rig;
        QTemporaryDir dir;
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // The parent of this path is a regular file, so creating the file fails for any user.
        // Taking away write permission wouldn't stop a test run as root.
        rig.place = dir.filePath(QStringLiteral("plain/support.txt"));
        rig.actions().exportLogs();
        QCOMPARE(rig.notices(), QStringList{"notice exclamationmark.triangle: Couldn't save the log"});
        QVERIFY(!QFile::exists(*rig.place));
    }

    // A session's clip, dictation, link code and Groq key leave no trace in the log.
    void theLogHoldsNothingTheUserCopiedSaidOrSaved()
    {
        // The system log is shared by the whole run, so lines from earlier tests are removed first
        // and the export covers this session.
        SystemLog::clearForTesting();
        Rig rig;
        const QString clip = QStringLiteral("clip-marker-4417");
        const QString said = QStringLiteral("dictated-marker-5521");
        const QString token = QStringLiteral("token-marker-6630");
        const QString key = QStringLiteral("gsk_key_marker_7742");

        PasteboardItem item;
        item.setData(PasteboardType::string, clip.toUtf8());
        rig.fakes.pasteboard.setItems({item});
        // The engine notices the clip when it next polls the pasteboard, so one interval has to
        // pass; the history is then waited for, which shows that the clip really went through the
        // app.
        rig.fakes.clock.advance(SyncEngine::pollInterval);
        QTRY_VERIFY(!rig.controller->engine().history().isEmpty());

        DictationRecord record;
        record.id = QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100");
        record.text = said;
        record.created = rig.fakes.clock.nowMillis();
        rig.controller->voice().history().add(record);
        rig.controller->refreshDictations();
        QCOMPARE(rig.controller->model().dictations().size(), 1);

        const LinkCode link{QUrl(QStringLiteral("http://127.0.0.1:9")), token, QByteArray(32, '\x42'), 1};
        // No error means the link was accepted. Its address is on the loopback interface, so the
        // token doesn't leave the machine.
        QCOMPARE(rig.actions().link(link.encoded()), std::nullopt);
        rig.fakes.clock.advance(1);
        test::runTask(rig.actions().saveGroqKey(key));
        // An ordinary problem that must turn up in the export. Without it, an empty file would
        // pass the search for secrets below.
        rig.problems.add(QStringLiteral("sync"), QStringLiteral("The server refused the request."));

        QTemporaryDir dir;
        rig.place = dir.filePath(QStringLiteral("support.txt"));
        rig.actions().runChecks();
        rig.actions().exportLogs();
        QFile file(*rig.place);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        QVERIFY(text.contains(QStringLiteral("The server refused the request.")));
        // Besides the raw values, the whole link code and its key in Base64 are searched for,
        // since a log line could carry either form. The markers are unlikely words, so a match
        // means that the value itself got into the text.
        for (const QString& secret : {clip, said, token, key, link.encoded(), QString::fromLatin1(link.key.toBase64())})
            QVERIFY2(!text.contains(secret), qPrintable(secret));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included at the end,
// after the class is defined; without it the test's slots and meta-object wouldn't link.
QTEST_MAIN(TestAppControllerDiagnostics)
#include "TestAppControllerDiagnostics.moc"
