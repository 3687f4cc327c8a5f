// The first-run window as the controller opens, keeps and finishes it.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Account/AccountController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Onboarding/OnboardingView.h"
#include "PemzoPlatform/Settings/UserDefaults.h"

#include <QPointer>
#include <QTest>

using namespace pemzo;
using Step = OnboardingModel::Step;

namespace {

// Owns the fakes and one controller built over them. The fakes are declared before the controller,
// so they are destroyed after it and are still there while it shuts down.
struct Rig {
    explicit Rig(bool personal = false, bool onboarded = false)
    {
        // The edition is switched before the controller is made, so whatever the controller reads
        // of it while being built or launched is already the personal one.
        if (personal) {
            Edition edition = Edition::personal();
            edition.folderName = QStringLiteral("Pemzo Tests");
            Edition::setCurrentForTesting(edition);
        }
        // Stored before the controller exists, because the launch decides by this flag whether to
        // open the window.
        fakes.defaults.set(AppController::onboardedKey, onboarded);
        controller = std::make_unique<AppController>(fakes.tracedServices());
    }

    ~Rig()
    {
        // The controller goes first, while the edition it ran under is still set. The override is
        // static, so leaving it in place would hand the personal edition to the next test.
        controller.reset();
        Edition::setCurrentForTesting(std::nullopt);
    }

    void launch()
    {
        controller->applicationDidFinishLaunching();
        // Gives the events that launching posted one pass, so that queued work has had its turn
        // before a test looks.
        QCoreApplication::processEvents();
    }

    bool onboarded() { return fakes.defaults.boolValue(AppController::onboardedKey); }
    // The trace notes showOnboarding by name whoever calls it, so a launch that opens the window
    // plus one direct call gives 2.
    int opened() const { return int(fakes.trace.count(QStringLiteral("showOnboarding"))); }

    test::ControllerFakes fakes;
    std::unique_ptr<AppController> controller;
};

} // namespace

class TestAppControllerOnboarding : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opensAtStartUntilFinished_data()
    {
        QTest::addColumn<bool>("personal");
        QTest::addColumn<bool>("onboarded");
        QTest::addColumn<bool>("opens");
        QTest::newRow("public, new") << false << false << true;
        QTest::newRow("public, finished before") << false << true << false;
        QTest::newRow("personal") << true << false << false;
    }

    void opensAtStartUntilFinished()
    {
        QFETCH(bool, personal);
        QFETCH(bool, onboarded);
        QFETCH(bool, opens);
        Rig rig(personal, onboarded);
        rig.launch();
        QCOMPARE(rig.opened(), opens ? 1 : 0);
        // The trace shows that opening was asked for, the pointer that a window came of it. Both
        // are needed, since the personal edition can be asked and still make none.
        QCOMPARE(rig.controller->onboardingWindow() != nullptr, opens);
        // Asked for directly, the personal edition still opens nothing.
        if (personal) {
            rig.controller->showOnboarding();
            QCOMPARE(rig.controller->onboardingWindow(), nullptr);
        }
        // The checks below use the window, which is null in the rows that open nothing.
        if (!opens)
            return;
        QWidget* window = rig.controller->onboardingWindow();
        QVERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Welcome to Pemzo"));
        QCOMPARE(window->size(), OnboardingView::size);
        QCOMPARE(rig.controller->onboardingView()->model().step(), Step::welcome);
        // Signing in raises this window first.
        QCOMPARE(rig.controller->account()->window(), window);
    }

    void theCloseButtonKeepsItForLater()
    {
        Rig rig;
        rig.launch();
        // A QPointer turns null when its object is deleted, so the check after closing can tell a
        // hidden window from a deleted one.
        QPointer<QWidget> window = rig.controller->onboardingWindow();
        OnboardingModel& model = rig.controller->onboardingView()->model();
        // Any step but welcome would do: a model made anew starts at welcome, so a rebuilt one
        // would show.
        model.setStep(Step::accessibility);
        window->close();
        QCoreApplication::processEvents();
        QVERIFY(window);
        QVERIFY(!window->isVisible());
        // Closing is not finishing. The flag stays false, so the next launch opens the window
        // again.
        QVERIFY(!rig.onboarded());
        // Shown again with the model it was made with.
        rig.controller->showOnboarding();
        QCOMPARE(rig.controller->onboardingWindow(), window.data());
        QVERIFY(window->isVisible());
        QCOMPARE(&rig.controller->onboardingView()->model(), &model);
        QCOMPARE(model.step(), Step::accessibility);
    }

    void finishingRecordsItAndForgetsTheWindow()
    {
        Rig rig;
        rig.launch();
        QPointer<QWidget> window = rig.controller->onboardingWindow();
        OnboardingView* view = rig.controller->onboardingView();
        view->model().setStep(Step::done);
        // The window is finished by a click on the last step's button, as a user does it, so the
        // path from the view to the controller is tested too.
        view->nextButton(Step::done)->click();
        QVERIFY(rig.onboarded());
        // The controller lets go of the window at once, but the object itself goes a little later.
        // The wait below runs the event loop until the QPointer turns null.
        QCOMPARE(rig.controller->onboardingWindow(), nullptr);
        QTRY_VERIFY(!window);

        // The stored flag holds back the launch, not a direct call: a new window opens at welcome,
        // and the count goes from 1 to 2.
        rig.controller->showOnboarding();
        QVERIFY(rig.controller->onboardingWindow());
        QCOMPARE(rig.controller->onboardingView()->model().step(), Step::welcome);
        QCOMPARE(rig.opened(), 2);
    }

    void thePermissionsAreReadAgain()
    {
        // Already finished, so the launch opens no window and the call below is the first to show
        // it.
        Rig rig(false, true);
        rig.launch();
        QCOMPARE(rig.controller->state().micAllowed(), std::optional(true));
        // The launch has read the permission as granted. Changing the fake tells the controller
        // nothing, so the new answer can reach the state only if showOnboarding reads it again.
        rig.fakes.voice.permission = AudioCapture::Permission::denied;
        rig.controller->showOnboarding();
        QCOMPARE(rig.controller->state().micAllowed(), std::optional(false));
    }
};

QTEST_MAIN(TestAppControllerOnboarding)
#include "TestAppControllerOnboarding.moc"
