// The announcement of a new version on the pill, on the fake clock, and the
// updater that finds no framework on this system.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoClipboardKit/Tray/StatusMenu.h"
#include "PemzoClipboardKit/Controller/Updater.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoVoice/Engine/NoiseReduction.h"
#include "PemzoVoice/Engine/Sherpa.h"
#include "Support/VoiceAssets.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "PemzoVoice/DictationHistory/DictationHistory.h"

#include <QJsonObject>
#include <QTest>

using namespace pemzo;

namespace {

using Kind = PillModel::Phase::Kind;

// The fixed keys are inserted last and replace equal ones, so the extra entries can add to the
// bundle but cannot change its version or identifier.
BundleInfo bundleOf(const QString& version, QJsonObject more = {})
{
    more.insert("BundleIdentifier", "app.pemzo.mac");
    more.insert("CFBundleShortVersionString", version);
    more.insert("CFBundleVersion", "37");
    return BundleInfo(more);
}

// A launch prepared but not yet made: the constructor sets the fakes, the edition and the stored
// version, and the test calls launch(). The bundle is handed over by pointer, so it is declared
// before the controller and outlives it. The edition is put back by the test class's cleanup().
class Rig {
public:
    explicit Rig(const QString& version, const std::optional<QString>& stored, QJsonObject more = {},
                 bool personal = false, std::shared_ptr<VoiceActivityDetector> detector = {})
        : bundle(bundleOf(version, std::move(more)))
    {
        // Without a detector of the test's own, the one from the fakes stays. The lambda holds a
        // share of it, so it lives as long as the fake does.
        if (detector)
            fakes.voice.makeVAD = [detector] { return detector; };
        if (personal) {
            Edition edition = Edition::personal();
            edition.folderName = QStringLiteral("Pemzo Tests");
            Edition::setCurrentForTesting(edition);
        }
        // With no value the key stays missing, which the launch must tell apart from a stored
        // version.
        if (stored)
            fakes.defaults.set(AppController::lastLaunchedVersionKey, *stored);
        // A dictation's engine that never arrives: a dictation started stays on.
        fakes.voice.loadEngine = [](VoiceEngineHost::Request, VoiceEngineHost::Completion) {};
        AppController::Services services = fakes.tracedServices();
        // The address of a member, so the Rig has to stay where it was made for as long as the
        // controller lives.
        services.bundle = &bundle;
        controller = std::make_unique<AppController>(std::move(services));
    }

    // Kept out of the constructor so that a test can link the engine or add a dictation first, as
    // if from an earlier run.
    void launch() { controller->applicationDidFinishLaunching(); }
    PillModel& pill() { return controller->pill().model(); }
    std::optional<QString> stored() const { return fakes.defaults.string(AppController::lastLaunchedVersionKey); }

    // Makes the engine count as linked, which is all these tests need; nothing is expected to
    // answer at the address.
    void linkUp()
    {
        QVERIFY(controller->engine().setLink(
            LinkCode{QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("t"), QByteArray(32, '\x42'), 1}));
    }
    // Puts one dictation straight into the history, with the fake clock's time, so a launch after
    // it finds signs of earlier use.
    void addDictation()
    {
        DictationRecord record;
        record.id = QStringLiteral("0f0e0d0c-0b0a-4908-8706-050403020100");
        record.text = QStringLiteral("hello");
        record.created = fakes.clock.nowMillis();
        controller->voice().history().add(record);
    }

    BundleInfo bundle;
    test::ControllerFakes fakes;
    std::unique_ptr<AppController> controller;
};

// Looks the item up by its title, so its place in the menu does not matter.
bool hasUpdatesItem(const QList<MenuItem>& items)
{
    return std::any_of(items.cbegin(), items.cend(),
                       [](const MenuItem& item) { return item.title == StatusMenu::checkForUpdatesTitle; });
}

} // namespace

class TestAppControllerUpdates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { Edition::setCurrentForTesting(std::nullopt); }

    void anUpdateIsAnnouncedThreeSecondsAfterLaunch()
    {
        Rig rig(QStringLiteral("0.12.3"), QStringLiteral("0.12.2"));
        rig.launch();
        // The new version is stored during the launch itself, before any time has passed on the
        // clock, and so does not depend on the announcement.
        QCOMPARE(rig.stored(), std::optional<QString>(QStringLiteral("0.12.3")));
        // 2.9 seconds and then 0.1 more: the pill is still hidden just before the third second and
        // shows at it.
        rig.fakes.clock.advance(2.9);
        QVERIFY(rig.pill().phase().is(Kind::hidden));
        rig.fakes.clock.advance(0.1);
        QVERIFY(rig.pill().phase().is(Kind::done));
        QVERIFY(rig.pill().phase().ok());
        QCOMPARE(rig.pill().phase().text(), QStringLiteral("Updated to 0.12.3"));
        QCOMPARE(rig.pill().detail(), std::optional<QString>(QStringLiteral("Your rules, and more models")));
        QVERIFY(rig.pill().action);
        QCOMPARE(rig.pill().action->title, QStringLiteral("What's New"));
        // The same at the other end: counted from its appearance, the pill still stands at 8.9
        // seconds and is gone at 9.
        rig.fakes.clock.advance(8.9);
        QVERIFY(rig.pill().phase().is(Kind::done));
        rig.fakes.clock.advance(0.1);
        QVERIFY(rig.pill().phase().is(Kind::hidden));
    }

    void whatsNewHidesThePillAndOpensAbout()
    {
        Rig rig(QStringLiteral("0.12.3"), QStringLiteral("0.12.2"));
        rig.launch();
        rig.fakes.clock.advance(3);
        QVERIFY(rig.pill().action);
        // Runs what a click on the pill's button would run.
        rig.pill().action->run();
        // Moves no time, but gives work that is due at this very moment its turn before the pill
        // is looked at.
        rig.fakes.clock.advance(0);
        QVERIFY(rig.pill().phase().is(Kind::hidden));
        QCOMPARE(rig.controller->state().settingsPage(), SettingsPage::about);
        QVERIFY(rig.controller->settingsWindow());
        QVERIFY(rig.controller->settingsWindow()->isVisible());
    }

    void quietLaunches_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<QString>("busy");
        QTest::addColumn<bool>("shown");
        // An empty value means no version was ever stored, which is not the same as a stored one
        // that differs.
        const std::optional<QString> none;
        QTest::newRow("same version") << "0.12.3" << std::optional<QString>("0.12.3") << "" << false;
        // Being different is what counts, not being higher: 0.12.2 after 0.12.3 is announced too.
        QTest::newRow("downgrade counts") << "0.12.2" << std::optional<QString>("0.12.3") << "" << true;
        // Nothing stored and no other sign of use is a new install, which has no update to hear
        // of. In the next two rows a link or a dictation shows that the program was used before it
        // stored versions, so they do announce.
        QTest::newRow("new install") << "0.12.3" << none << "" << false;
        QTest::newRow("first store, linked") << "0.12.3" << none << "linked" << true;
        QTest::newRow("first store, with dictations") << "0.12.3" << none << "dictations" << true;
        // The version did change, from 0.0.9 to 0.1.0, but with no entry to show the launch stays
        // quiet.
        QTest::newRow("no changelog entry") << "0.1.0" << std::optional<QString>("0.0.9") << "" << false;
        QTest::newRow("dictating at three seconds") << "0.12.3" << std::optional<QString>("0.12.2") << "dictating"
                                                    << false;
        QTest::newRow("the pill shows something") << "0.12.3" << std::optional<QString>("0.12.2") << "pill" << false;
    }

    void quietLaunches()
    {
        QFETCH(QString, version);
        QFETCH(std::optional<QString>, stored);
        QFETCH(QString, busy);
        QFETCH(bool, shown);
        std::shared_ptr<VoiceActivityDetector> detector;
        // A dictation needs a working speech detector to start. Where none can be made the row is
        // skipped, since a dictation that never began would prove nothing.
        if (busy == u"dictating") {
            QString failure;
            detector = test::realDetector(&failure);
            if (!detector)
                QSKIP(qPrintable(QStringLiteral("no dictation can start here: ") + failure));
        }
        // In the public edition only the account links the engine.
        Rig rig(version, stored, {}, busy == u"linked", detector);
        // The link and the dictation have to be there before the launch, because it is the launch
        // that judges whether the program was used before.
        if (busy == u"linked")
            rig.linkUp();
        if (busy == u"dictations")
            rig.addDictation();
        rig.launch();
        // Stored whatever follows.
        QCOMPARE(rig.stored(), std::optional<QString>(version));
        // The pill and the dictation come after the launch, within its three seconds, so they are
        // what the announcement finds when its time comes.
        if (busy == u"pill")
            rig.controller->pill().show(PillModel::Phase::failed(QStringLiteral("No speech heard")));
        if (busy == u"dictating") {
            rig.fakes.voice.input->setSource({}, AudioFormat{16000, 1});
            // Names a folder as the active model, since without a model the dictation would be
            // refused. The Rig's loader never calls back, so the dictation is still on when the
            // clock reaches three seconds.
            VoiceModelUpdater::Snapshot snapshot = rig.controller->voice().model();
            snapshot.activeDir = rig.fakes.data.filePath(QStringLiteral("model"));
            rig.controller->voice().setModelForTesting(snapshot);
            rig.controller->voice().toggle();
            QVERIFY(rig.controller->voice().dictating());
        }
        rig.fakes.clock.advance(3);
        // Judged by the text and not by whether the pill shows, since in two of the quiet rows it
        // may be showing something else.
        const bool announced = rig.pill().phase().text().startsWith(QStringLiteral("Updated to "));
        QCOMPARE(announced, shown);
        // Never tried again.
        if (!shown) {
            // Clears the pill, so that nothing stands in the way of a late announcement during the
            // 30 seconds that follow.
            if (busy == u"pill")
                rig.controller->pill().hide(0);
            rig.fakes.clock.advance(30);
            QVERIFY(!rig.pill().phase().text().startsWith(QStringLiteral("Updated to ")));
        }
    }

    void theUpdaterHasNoControllerAndNothingOffersACheck_data()
    {
        QTest::addColumn<bool>("personal");
        QTest::addColumn<bool>("feed");
        QTest::newRow("public") << false << false;
        QTest::newRow("public, a feed named") << false << true;
        QTest::newRow("personal") << true << false;
    }

    void theUpdaterHasNoControllerAndNothingOffersACheck()
    {
        QFETCH(bool, personal);
        QFETCH(bool, feed);
        QJsonObject more;
        // A feed in the bundle is not enough: this row expects the same as the one without it.
        if (feed)
            more.insert(Updater::feedKey, "https://example.invalid/appcast.xml");
        // The stored version equals the running one, so no announcement mixes in.
        Rig rig(QStringLiteral("0.12.3"), QStringLiteral("0.12.3"), more, personal);
        rig.launch();
        // The public edition starts the updater and the personal one does not, yet neither ends up
        // with a controller.
        QCOMPARE(rig.fakes.trace.contains("startPublic"), !personal);
        QCOMPARE(rig.controller->updater().controller(), nullptr);
        QVERIFY(!rig.controller->state().canUpdate());
        // The menu has to agree with the state: where no check is possible, no item offers one.
        QVERIFY(!hasUpdatesItem(rig.controller->menuItems()));
        // Slot 65 does nothing, and the About page's button is hidden.
        rig.controller->state().actions().checkForUpdates();
        QCOMPARE(rig.controller->updater().controller(), nullptr);
    }
};

QTEST_MAIN(TestAppControllerUpdates)
#include "TestAppControllerUpdates.moc"
