/*
 * Drives the onboarding window page by page against a recording account and state, and checks
 * which step follows, which rows show and which actions are called. A local Rig sets the account
 * and the step first and then builds and shows the view, so what a test changes afterwards is news
 * to the window. The view may answer a change on a later turn of the event loop, hence the
 * settle() calls between a change and its check. A test that feeds the scanner creates its
 * ScriptedCamera before the Rig, because the scanner takes its frame source from the factory that
 * the camera replaces.
 */
#include "PemzoClipboardKit/Onboarding/OnboardingView.h"

#include "../AccountView/AccountFixture.h"
#include "../DivuTestHelpers.h"
#include "../RecordingActions.h"
#include "PemzoClipboardKit/AccountView/FreshStartAlert.h"
#include "PemzoClipboardKit/AccountView/SignInWaiting.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCodeField.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/Keyboard/HotkeyRecorder.h"
#include "PemzoClipboardKit/Onboarding/QRScannerView.h"
#include "PemzoClipboardKit/Onboarding/QrScanCore.h"
#include "PemzoSyncCore/Edition.h"
#include "QrFrames.h"
#include "ScriptedCamera.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using namespace pemzo::testing;
using Step = OnboardingModel::Step;
using A = DictationAction;

// Lets microphoneRows use a column with three answers: yes, no and not asked.
Q_DECLARE_METATYPE(std::optional<bool>)

namespace {

// Lets the window catch up with changes to the models. Work that the first pass puts off to
// another turn of the event loop is done in the second.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The X11 keycode of the Escape key, the kind of number that press() passes on.
constexpr quint32 xEscape = 9;

// Sends a key press and its release straight to the widget, so it needn't have the focus. The Qt
// key is left unknown and the keycode goes in as the native scan code, which is what the recorder
// has to tell keys by.
void press(QWidget* widget, quint32 x11)
{
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, x11, 0, 0);
        QCoreApplication::sendEvent(widget, &event);
    }
}

// An empty optional puts data without text on the clipboard. That differs from an empty text: a
// paste must then leave the field alone.
void setClipboard(const std::optional<QString>& text)
{
    auto* data = new QMimeData;
    if (text)
        data->setText(*text);
    else
        data->setData(QStringLiteral("image/png"), QByteArray("not text"));
    // The clipboard takes over the data, so it isn't deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

// The window over a recording account and state, shown off screen, opened on a step.
struct Rig {
    // The state has to be declared before the actions, which are built from it. The view comes
    // last, so it is destroyed before the models it was given.
    explicit Rig(Step at = Step::welcome, bool signedIn = false, bool paired = false)
        : actions(state)
    {
        // Set before the view exists: a window that opens on a signed-in account must stay on its
        // page, whereas the same change made later moves it on.
        account.model.setSignedIn(signedIn);
        account.model.setPaired(paired);
        model.setStep(at);
        view = std::make_unique<OnboardingView>(model, account.model, state);
        view->show();
        settle();
    }

    // True for a widget that isn't hidden and lies on the current page. The second half matters
    // because the view holds the widgets of the other pages too. The pointer must not be null.
    bool shows(QWidget* widget) const { return widget->isVisibleTo(view.get()) && view->currentPage()->isAncestorOf(widget); }

    RecordedAccount account;
    AppState state;
    RecordingActions actions;
    OnboardingModel model;
    std::unique_ptr<OnboardingView> view;
};

} // namespace

class TestOnboardingView : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so the public edition holds for the whole class until
    // cleanupTestCase() ends it.
    void initTestCase()
    {
        Edition::setCurrentForTesting(Edition::publicEdition(QStringLiteral("app.pemzo.mac.tests")));
        DivuMotion::setReduceMotion(true);
    }
    void cleanupTestCase() { Edition::setCurrentForTesting(std::nullopt); }
    // Runs before each test and each data row. A pairing code left on the clipboard by the one
    // before would otherwise fill the field on the pair page.
    void init() { setClipboard(QString()); }

    // Signing in moves the window on from the welcome page, and pairing moves it on from the pair
    // page. What counts is the change from signed out to signed in, not the state: an account that
    // was signed in from the start stays on welcome until it has signed out and in again.
    void transitions_data()
    {
        QTest::addColumn<Step>("from");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<Step>("to");
        QTest::newRow("signing in, not paired") << Step::welcome << false << QStringList{"signIn"} << Step::pair;
        QTest::newRow("signing in on an account this computer holds the key of")
            << Step::welcome << false << QStringList{"signInPaired"} << Step::microphone;
        QTest::newRow("signing in, then pairing") << Step::welcome << false << QStringList{"signIn", "pair"}
                                                  << Step::microphone;
        QTest::newRow("pairing on the welcome page") << Step::welcome << true << QStringList{"pair"} << Step::welcome;
        QTest::newRow("signing in on the pair page") << Step::pair << false << QStringList{"signIn"} << Step::pair;
        QTest::newRow("signing in on a later page") << Step::accessibility << false << QStringList{"signInPaired"}
                                                    << Step::accessibility;
        QTest::newRow("pairing on a later page") << Step::shortcuts << true << QStringList{"pair"} << Step::shortcuts;
        QTest::newRow("signed in when it opened") << Step::welcome << true << QStringList{"busy"} << Step::welcome;
        QTest::newRow("signing out") << Step::welcome << true << QStringList{"signOut"} << Step::welcome;
        QTest::newRow("signing out and in again") << Step::welcome << true << QStringList{"signOut", "signIn"}
                                                  << Step::pair;
    }

    void transitions()
    {
        QFETCH(Step, from);
        QFETCH(bool, signedIn);
        QFETCH(QStringList, changes);
        QFETCH(Step, to);
        Rig rig(from, signedIn);
        AccountModel& account = rig.account.model;
        for (const QString& change : changes) {
            if (change == u"signIn") {
                account.setSignedIn(true);
            } else if (change == u"signInPaired") {
                // As the account controller applies a session: both fields, then the window looks.
                account.setSignedIn(true);
                account.setPaired(true);
            } else if (change == u"pair") {
                account.setPaired(true);
            } else if (change == u"signOut") {
                account.setSignedIn(false);
            } else {
                // The remaining word is busy: a change of the account that has nothing to do with
                // signing in and must not move the page.
                account.setBusy(true);
            }
            // Settling after each word keeps signIn and pair two separate events. With
            // signInPaired both fields are set before the window gets its turn, and it ends on the
            // microphone page.
            settle();
        }
        QCOMPARE(rig.model.step(), to);
        // The window is compared as well as the model, since the step could change while the old
        // page stays up.
        QCOMPARE(rig.view->currentPage(), rig.view->page(to));
        QVERIFY(rig.view->currentPage()->isVisible());
    }

    // Only forward, by the pages' own buttons.
    void theButtonsMoveOn()
    {
        Rig rig;
        // Going on without an account passes over the pair page.
        rig.view->withoutAccountButton()->click();
        QCOMPARE(rig.model.step(), Step::microphone);
        rig.view->nextButton(Step::microphone)->click();
        QCOMPARE(rig.model.step(), Step::accessibility);
        rig.view->nextButton(Step::accessibility)->click();
        QCOMPARE(rig.model.step(), Step::shortcuts);
        // Return presses the page's button.
        QTest::keyClick(rig.view.get(), Qt::Key_Return);
        QCOMPARE(rig.model.step(), Step::done);
        // A second window, because the first one never came to the pair page.
        Rig later(Step::pair, true);
        later.view->laterButton()->click();
        QCOMPARE(later.model.step(), Step::microphone);
        // These two pages have buttons of their own and no common next button.
        QCOMPARE(rig.view->nextButton(Step::welcome), nullptr);
        QCOMPARE(rig.view->nextButton(Step::pair), nullptr);
    }

    void theIndicatorFillsToTheCurrentStep_data()
    {
        // The rows take their names from the enum, so a step added to allSteps() gets its row by
        // itself.
        QTest::addColumn<Step>("step");
        for (Step step : OnboardingModel::allSteps())
            QTest::newRow(QMetaEnum::fromType<Step>().valueToKey(int(step))) << step;
    }

    void theIndicatorFillsToTheCurrentStep()
    {
        QFETCH(Step, step);
        Rig rig(step, true);
        const QImage picture = Snapshot::image(rig.view.get(), OnboardingView::size, false);
        // The picture may have more pixels than the window has points, so a position is multiplied
        // by the ratio before its pixel is read.
        const qreal ratio = picture.devicePixelRatio();
        const QColor amber = DivuPalette::amber().resolve(DivuScheme::Value::light);
        // Six capsules share the width between the insets, less five gaps of 6.
        const qreal width = (OnboardingView::size.width() - 2 * OnboardingView::inset - 5 * 6) / 6.0;
        for (int i = 0; i < 6; ++i) {
            // Each capsule is read at the middle of its width, away from its ends.
            const QPointF centre(OnboardingView::inset + i * (width + 6) + width / 2, 23);
            const QColor seen = picture.pixelColor((centre * ratio).toPoint());
            // On the pair step, number 1, capsules 0 and 1 must be amber and 2 to 5 must not.
            // Comparing the two truths with == checks both directions; the 6 is the tolerance for
            // the colour.
            QVERIFY2(close(seen, amber, 6) == (i <= int(step)),
                     qPrintable(QStringLiteral("capsule %1 is %2").arg(i).arg(describe(seen))));
        }
    }

    // The two providers and busy vary apart from each other: the busy sign shows even when there
    // is no button to sign in with.
    void welcomeRows_data()
    {
        QTest::addColumn<bool>("google");
        QTest::addColumn<bool>("apple");
        QTest::addColumn<bool>("busy");
        QTest::newRow("Google") << true << false << false;
        QTest::newRow("Google, busy") << true << false << true;
        QTest::newRow("Apple only") << false << true << false;
        QTest::newRow("both") << true << true << false;
        QTest::newRow("neither") << false << false << false;
        QTest::newRow("neither, busy") << false << false << true;
    }

    void welcomeRows()
    {
        QFETCH(bool, google);
        QFETCH(bool, apple);
        QFETCH(bool, busy);
        Rig rig;
        AccountModel& account = rig.account.model;
        account.setGoogleAvailable(google);
        account.setAppleAvailable(apple);
        account.setBusy(busy);
        settle();
        OnboardingView& view = *rig.view;
        QCOMPARE(rig.shows(view.googleButton()), google);
        QCOMPARE(rig.shows(view.appleButton()), apple);
        // The note only with the Google button.
        QCOMPARE(rig.shows(view.sameAccountNote()), google);
        QCOMPARE(rig.shows(view.busyIndicator()), busy);
        QVERIFY(rig.shows(view.withoutAccountButton()));
        // Without any sign-in the page says why in their place.
        QCOMPARE(rig.shows(view.noSignInNote()), !google && !apple);
        // No sign-in page has been set, so busy alone must not bring up the waiting part.
        QVERIFY(!rig.shows(view.signInWaiting()));
        if (google) {
            QCOMPARE(view.googleButton()->width(), view.page(Step::welcome)->width());
            // The row that is busy comes here too, so the button has to answer while the account
            // is busy.
            view.googleButton()->click();
            QCOMPARE(rig.account.calls, QStringList{"signInGoogle"});
        }
    }

    void theBrowsersPageWhileItIsAwaited()
    {
        Rig rig;
        AccountModel& account = rig.account.model;
        QStringList calls;
        // Takes the place of the account's action for this test, so the cancel click is caught in
        // a list of its own.
        account.actions().cancelSignIn = [&calls] { calls << QStringLiteral("cancelSignIn"); };
        account.setGoogleAvailable(true);
        account.setBusy(true);
        // The address is what brings up the waiting part, and clearing it below is what takes it
        // away.
        account.setSignInPage(QStringLiteral("https://accounts.example/o/auth?state=abc"));
        settle();
        SignInWaiting* waiting = rig.view->signInWaiting();
        QVERIFY(rig.shows(waiting));
        QCOMPARE(waiting->addressField()->text(), QStringLiteral("https://accounts.example/o/auth?state=abc"));
        waiting->cancelButton()->click();
        QCOMPARE(calls, QStringList{"cancelSignIn"});
        account.setSignInPage(std::nullopt);
        settle();
        QVERIFY(!rig.shows(waiting));
    }

    // The clipboard is taken over just when it contains the pairing prefix. The text then goes in
    // whole, with the words around the code. The link code pemzo1: doesn't match, because pemzop1:
    // has a p before the digit.
    void aCodeOnTheClipboardFillsTheField_data()
    {
        QTest::addColumn<std::optional<QString>>("clipboard");
        QTest::addColumn<QString>("field");
        QTest::newRow("a pairing code") << std::optional<QString>("pemzop1:abc") << "pemzop1:abc";
        QTest::newRow("a code in a sentence") << std::optional<QString>("my code pemzop1:abc ok")
                                              << "my code pemzop1:abc ok";
        QTest::newRow("other text") << std::optional<QString>("hello") << "";
        QTest::newRow("a link code") << std::optional<QString>("pemzo1:abc") << "";
        QTest::newRow("no text") << std::optional<QString>() << "";
    }

    void aCodeOnTheClipboardFillsTheField()
    {
        QFETCH(std::optional<QString>, clipboard);
        QFETCH(QString, field);
        Rig rig;
        // Set after the window has opened and before signing in, so the text has to be picked up
        // on the way to the pair page.
        setClipboard(clipboard);
        rig.account.model.setSignedIn(true);
        settle();
        QCOMPARE(rig.model.step(), Step::pair);
        QCOMPARE(rig.model.code(), field);
        QCOMPARE(rig.view->codeField()->text(), field);
        // Whatever was filled in contains the prefix, so a filled field and a ready button go
        // together.
        QCOMPARE(rig.view->pairButton()->isEnabled(), !field.isEmpty());
    }

    // Pasting by hand is less choosy than the filling on arrival: hello is taken here, and spaces
    // and line breaks are kept. Data without text changes nothing, so typed stays in the field.
    void pasteTakesAnyTextExactly_data()
    {
        QTest::addColumn<std::optional<QString>>("clipboard");
        QTest::addColumn<QString>("field");
        QTest::newRow("a code with white space") << std::optional<QString>(" pemzop1:ab\ncd ") << " pemzop1:ab\ncd ";
        QTest::newRow("other text") << std::optional<QString>("hello") << "hello";
        QTest::newRow("no text") << std::optional<QString>() << "typed";
    }

    void pasteTakesAnyTextExactly()
    {
        QFETCH(std::optional<QString>, clipboard);
        QFETCH(QString, field);
        Rig rig(Step::pair, true);
        rig.view->codeField()->editor()->setPlainText(QStringLiteral("typed"));
        QCOMPARE(rig.model.code(), QStringLiteral("typed"));
        setClipboard(clipboard);
        rig.view->pasteButton()->click();
        QCOMPARE(rig.model.code(), field);
        QCOMPARE(rig.view->codeField()->text(), field);
        // Pasting must not start the pairing by itself.
        QVERIFY(rig.account.calls.isEmpty());
    }

    // The prefix may stand anywhere in the text, and what follows it doesn't matter to the button.
    // Nor does a busy account hold the pair button back.
    void pairNeedsThePrefixAnywhere_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("no prefix") << "abc" << false << false;
        QTest::newRow("the link-code prefix") << "pemzo1:abc" << false << false;
        QTest::newRow("a code") << "pemzop1:abc" << false << true;
        QTest::newRow("text around the code") << "here: pemzop1:abc thanks" << false << true;
        QTest::newRow("a code while busy") << "pemzop1:abc" << true << true;
    }

    void pairNeedsThePrefixAnywhere()
    {
        QFETCH(QString, text);
        QFETCH(bool, busy);
        QFETCH(bool, enabled);
        Rig rig(Step::pair, true);
        rig.account.model.setBusy(busy);
        settle();
        QCOMPARE(rig.view->codeField()->prompt(), QStringLiteral("pemzop1:…"));
        QCOMPARE(rig.view->codeField()->accessibleName(), QStringLiteral("Pairing code"));
        rig.view->codeField()->editor()->setPlainText(text);
        QCOMPARE(rig.view->pairButton()->isEnabled(), enabled);
        // Only the first-device button waits while busy.
        QCOMPARE(rig.view->freshButton()->isEnabled(), !busy);
        // Both buttons are clicked in every row, since a click on a disabled one does nothing; the
        // recorded calls then show which of them were enabled. The pairing gets the full text, so
        // the row with words around the code expects pair here: pemzop1:abc thanks.
        rig.view->pairButton()->click();
        rig.view->freshButton()->click();
        QStringList expected;
        if (enabled)
            expected << "pair " + text;
        if (!busy)
            expected << "createKey";
        QCOMPARE(rig.account.calls, expected);
    }

    void aRefusedCodeStaysWithItsProblem()
    {
        Rig rig(Step::pair, true);
        // The test plays the account: the pairing call sets a problem and leaves the account
        // unpaired, so the step has no reason to change.
        rig.account.onPair = [&rig](const QString&) {
            rig.account.model.setProblem(QStringLiteral("That isn't a Pemzo pairing code (it starts with pemzop1:)."));
        };
        QVERIFY(!rig.view->problemLine()->isVisible());
        rig.view->codeField()->editor()->setPlainText(QStringLiteral("pemzop1:nope"));
        rig.view->pairButton()->click();
        settle();
        QCOMPARE(rig.model.step(), Step::pair);
        QCOMPARE(rig.model.code(), QStringLiteral("pemzop1:nope"));
        QVERIFY(rig.view->problemLine()->isVisible());
        QCOMPARE(rig.view->problemLine()->text(),
                 QStringLiteral("That isn't a Pemzo pairing code (it starts with pemzop1:)."));
        // The line follows the account's problem, so clearing that hides it again.
        rig.account.model.setProblem(std::nullopt);
        settle();
        QVERIFY(!rig.view->problemLine()->isVisible());
    }

    void aScannedCodeFillsTheFieldStopsAndPairs()
    {
        // Made before the Rig, so that the scanner gets its frames from the script, and destroyed
        // after it, because the source refers to the camera.
        ScriptedCamera camera;
        Rig rig(Step::pair, true);
        // Remembers how often the camera had stopped at the moment of pairing; -1 means that
        // pairing never began. The count at the end of the test couldn't show which came first.
        int stopsWhenPairing = -1;
        rig.account.onPair = [&](const QString&) { stopsWhenPairing = camera.stops; };
        rig.view->codeField()->editor()->setPlainText(QStringLiteral("typed before"));
        QCOMPARE(rig.view->scanButton()->text(), OnboardingView::scanTitle);
        rig.view->scanButton()->click();
        QVERIFY(rig.model.scanning());
        QCOMPARE(rig.view->scanButton()->text(), OnboardingView::stopTitle);
        QVERIFY(rig.view->scanner());
        QCOMPARE(rig.view->scannerFrame()->height(), OnboardingView::scannerHeight);
        QCOMPARE(rig.view->scannerFrame()->width(), rig.view->page(Step::pair)->width());
        // The camera may start on a later turn of the event loop, and the frames have to wait for
        // it.
        QTRY_COMPARE(camera.starts, 1);

        // A web address is passed over; the pairing code is taken.
        camera.showFromAnotherThread(
            frameOf(codesPicture({QStringLiteral("https://example.org/")}), QVideoFrameFormat::Format_NV12));
        const QString code = realPairingCode();
        camera.showFromAnotherThread(frameOf(codesPicture({code}), QVideoFrameFormat::Format_NV12));
        // The frames come from another thread and the result needs the event loop to reach the
        // window, so the test polls here.
        QTRY_VERIFY(!rig.model.scanning());
        QCOMPARE(rig.account.calls, QStringList{"pair " + code});
        QCOMPARE(rig.model.code(), code);
        QCOMPARE(rig.view->codeField()->text(), code);
        QCOMPARE(rig.view->scanButton()->text(), OnboardingView::scanTitle);
        QCOMPARE(rig.view->scanner(), nullptr);
        // The camera stopped before the pairing began.
        QCOMPARE(stopsWhenPairing, 1);
        settle();
        // After another round of events there is still a single call: one scan pairs once.
        QCOMPARE(rig.account.calls.size(), 1);
    }

    // The machine's own camera, of which there is none here.
    void withoutACameraTheAreaStaysBlack()
    {
        // No ScriptedCamera is alive here, so the scanner uses the standard frame source.
        Rig rig(Step::pair, true);
        rig.view->scanButton()->click();
        // A QPointer becomes null when the widget is deleted, which the test waits for further
        // down.
        QPointer<QRScannerView> first = rig.view->scanner();
        QVERIFY(first);
        QTest::qWait(100);
        const QImage area = Snapshot::image(rig.view->scannerFrame(), rig.view->scannerFrame()->size(), false);
        const QPoint middle(area.width() / 2, area.height() / 2);
        QCOMPARE(QColor(area.pixel(middle)), QColor(Qt::black));
        // No frame came, so none was judged. Scanning stays on all the same: a missing camera
        // doesn't end it.
        QCOMPARE(first->core()->judged(), 0);
        QVERIFY(rig.account.calls.isEmpty());
        QVERIFY(rig.model.scanning());

        // Stopping removes the scanner; scanning again makes a new one.
        rig.view->scanButton()->click();
        QVERIFY(!rig.model.scanning());
        // The view lets go of the scanner at once, while the widget itself may be deleted later,
        // hence the polling on the next line.
        QCOMPARE(rig.view->scanner(), nullptr);
        QTRY_VERIFY(!first);
        rig.view->scanButton()->click();
        QVERIFY(rig.view->scanner());
    }

    void hidingOrLeavingThePageStopsTheCamera()
    {
        ScriptedCamera camera;
        Rig rig(Step::pair, true);
        // Scanning is switched on through the model here, and the view has to follow it just as it
        // does after a click.
        rig.model.setScanning(true);
        QTRY_COMPARE(camera.starts, 1);
        rig.view->hide();
        QVERIFY(!rig.model.scanning());
        // scanning() is false as soon as hide() returns; the camera may take a little longer to
        // stop.
        QTRY_COMPARE(camera.stops, 1);
        // Shown again, the page keeps its code and scans only when asked.
        rig.view->show();
        QVERIFY(!rig.model.scanning());
        rig.model.setScanning(true);
        // The second scan makes a new frame source instead of starting the first one again.
        QCOMPARE(camera.made, 2);
        rig.view->laterButton()->click();
        QCOMPARE(rig.model.step(), Step::microphone);
        QVERIFY(!rig.model.scanning());
        QCOMPARE(rig.view->scanner(), nullptr);
    }

    void theFreshStartAlertIsAttached()
    {
        Rig rig(Step::pair, true);
        // There is no box before the account has a fresh start to ask about.
        QVERIFY(!rig.view->freshStart()->box());
        rig.account.model.setFreshStart(AccountModel::FreshStart{{QStringLiteral("Pixel 8")}});
        settle();
        QMessageBox* box = rig.view->freshStart()->box();
        QVERIFY(box);
        QCOMPARE(box->text(), AccountModel::FreshStart::title);
        // Turning the question down must clear it in the account as well and leave the window on
        // its page.
        box->reject();
        settle();
        QCOMPARE(rig.account.model.freshStart(), std::nullopt);
        QCOMPARE(rig.model.step(), Step::pair);
    }

    // The permission has three values. An empty one means that nobody has asked yet and must not
    // be taken for a refusal.
    void microphoneRows_data()
    {
        QTest::addColumn<std::optional<bool>>("allowed");
        QTest::addColumn<QString>("device");
        const QString usb = QStringLiteral("USB Microphone · 48 kHz · mono");
        QTest::newRow("not asked yet") << std::optional<bool>() << usb;
        QTest::newRow("allowed") << std::optional<bool>(true) << usb;
        QTest::newRow("refused") << std::optional<bool>(false) << usb;
        // Allowed, but nothing to hear with: the step names what's missing.
        QTest::newRow("allowed, no microphone") << std::optional<bool>(true) << QStringLiteral("No microphone");
    }

    void microphoneRows()
    {
        QFETCH(std::optional<bool>, allowed);
        QFETCH(QString, device);
        Rig rig(Step::microphone);
        rig.state.setMicAllowed(allowed);
        rig.state.setMicDevice(device);
        settle();
        OnboardingView& view = *rig.view;
        // The permission can be given while no microphone is there, so the two are judged apart
        // and the device's text tells the difference.
        const bool missing = device == u"No microphone";
        QCOMPARE(rig.shows(view.allowMicrophoneButton()), !allowed.has_value());
        // An optional compared with true or false is equal just when it holds that value, so the
        // empty one matches none of these three labels.
        QCOMPARE(rig.shows(view.micAllowedLabel()), allowed == true && !missing);
        QCOMPARE(rig.shows(view.micMissingLabel()), allowed == true && missing);
        QCOMPARE(view.micMissingLabel()->accessibleName(), QStringLiteral("No microphone"));
        QCOMPARE(rig.shows(view.micDeniedLabel()), allowed == false);
        // Asks whether the optional is empty. A refusal holds the value false and so doesn't come
        // in here.
        if (!allowed) {
            view.allowMicrophoneButton()->click();
            QCOMPARE(rig.actions.names(), QStringList{"requestMicrophone"});
        }
        // The user goes on whatever the answer.
        QCOMPARE(view.nextButton(Step::microphone)->text(), QStringLiteral("Continue"));
        view.nextButton(Step::microphone)->click();
        QCOMPARE(rig.model.step(), Step::accessibility);
    }

    void accessibilityRows_data()
    {
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("next");
        QTest::newRow("allowed") << true << "Continue";
        QTest::newRow("not allowed") << false << "Skip for Now";
    }

    void accessibilityRows()
    {
        QFETCH(bool, allowed);
        QFETCH(QString, next);
        Rig rig(Step::accessibility);
        rig.state.setAccessibilityAllowed(allowed);
        settle();
        OnboardingView& view = *rig.view;
        QCOMPARE(rig.shows(view.accessAllowedLabel()), allowed);
        QCOMPARE(rig.shows(view.allowAccessibilityButton()), !allowed);
        // The words on the button tell the user that the step can be left undone when the
        // permission is missing.
        QCOMPARE(view.nextButton(Step::accessibility)->text(), next);
        if (!allowed) {
            view.allowAccessibilityButton()->click();
            QCOMPARE(rig.actions.names(), QStringList{"allowPasting"});
        }
        // Switched on elsewhere, the page follows.
        rig.state.setAccessibilityAllowed(!allowed);
        settle();
        QCOMPARE(rig.shows(view.accessAllowedLabel()), !allowed);
    }

    void theKeysRows()
    {
        Rig rig(Step::shortcuts);
        DictationBindings bindings = DictationActions::defaults();
        // One action loses its key, so the loop below meets rows with a key and one without.
        bindings.remove(A::toggle);
        rig.state.setDictationBindings(bindings);
        settle();
        for (A action : OnboardingView::keyActions()) {
            HotkeyRecorder* recorder = rig.view->recorder(action);
            QVERIFY(rig.shows(recorder));
            // contains() comes first because value() would hand back a default Hotkey for the
            // missing action, which isn't the same as none.
            const std::optional<Hotkey> bound =
                bindings.contains(action) ? std::optional<Hotkey>(bindings.value(action)) : std::nullopt;
            QCOMPARE(recorder->hotkey(), bound);
        }
        // Stop has no row on this page, so asking for its recorder gives nullptr.
        QCOMPARE(rig.view->recorder(A::stop), nullptr);
        // A cleared key goes to the state as none.
        HotkeyRecorder* hold = rig.view->recorder(A::hold);
        // The click starts the recording, and Backspace then clears the key instead of being
        // recorded as one.
        hold->click();
        press(hold, 22); // Backspace
        QCOMPARE(rig.actions.names(), QStringList{"setDictationShortcut"});
        QCOMPARE(rig.actions.calls()[0].arguments.value(0).value<A>(), A::hold);
        QCOMPARE(rig.actions.calls()[0].arguments.value(1).value<std::optional<Hotkey>>(), std::nullopt);
    }

    // Of these three rows the cancel row alone takes Escape as a key. In the other two it breaks
    // off the recording and leaves the shortcut as it was.
    void escapeRecordsOnlyInTheCancelRow_data()
    {
        QTest::addColumn<A>("action");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("cancel") << A::cancel << true;
        QTest::newRow("hold") << A::hold << false;
        QTest::newRow("start and stop") << A::toggle << false;
    }

    void escapeRecordsOnlyInTheCancelRow()
    {
        QFETCH(A, action);
        QFETCH(bool, recorded);
        Rig rig(Step::shortcuts);
        HotkeyRecorder* field = rig.view->recorder(action);
        field->click();
        QVERIFY(field->recording().recording());
        press(field, xEscape);
        // The recording ends in both cases; the difference is whether a shortcut was sent to the
        // state.
        QVERIFY(!field->recording().recording());
        if (recorded) {
            QCOMPARE(rig.actions.names(), QStringList{"setDictationShortcut"});
            // The keycode 9 arrives as key 53 without modifiers, so a Hotkey holds a number of its
            // own and not the native one.
            QCOMPARE(rig.actions.calls()[0].arguments.value(1).value<std::optional<Hotkey>>(),
                     std::optional(Hotkey::combo(53, {})));
        } else {
            QVERIFY(rig.actions.calls().isEmpty());
        }
        // In neither case may Escape move the window to another step.
        QCOMPARE(rig.model.step(), Step::shortcuts);
    }

    // Without a hold key the sentence falls back to the words your dictation key, so it reads on
    // without a gap.
    void theClosingText_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::newRow("a hold key") << true;
        QTest::newRow("no hold key") << false;
    }

    void theClosingText()
    {
        QFETCH(bool, bound);
        Rig rig(Step::done);
        DictationBindings bindings = DictationActions::defaults();
        if (!bound)
            bindings.remove(A::hold);
        rig.state.setDictationBindings(bindings);
        settle();
        const QString key = bound ? bindings.value(A::hold).label() : QStringLiteral("your dictation key");
        // With an empty label the comparison below could pass on a sentence with a hole in it.
        QVERIFY(!key.isEmpty());
        QCOMPARE(rig.view->closingLabel()->text(),
                 QStringLiteral("Pemzo lives in your tray. Hold ") + key + QStringLiteral(" anywhere and talk."));
    }

    void finishingCallsOnFinishOnce()
    {
        Rig rig(Step::done);
        int finished = 0;
        rig.model.onFinish = [&finished] { ++finished; };
        DivuButton* finish = rig.view->nextButton(Step::done);
        QCOMPARE(finish->text(), QStringLiteral("Start Using Pemzo"));
        QCOMPARE(finish->kind(), DivuButton::Kind::primary);
        // keyClick sends a press and a release, and the two together must count as one finish.
        QTest::keyClick(rig.view.get(), Qt::Key_Return);
        QCOMPARE(finished, 1);
        // The step stays at done: what happens next is left to onFinish.
        QCOMPARE(rig.model.step(), Step::done);
    }

    // Makes two rows for each step, with names such as welcome-light and welcome-dark. The name is
    // also handed to keepPicture(), so no two may be alike.
    void renders_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<bool>("dark");
        for (Step step : OnboardingModel::allSteps()) {
            const char* name = QMetaEnum::fromType<Step>().valueToKey(int(step));
            QTest::addRow("%s-light", name) << step << false;
            QTest::addRow("%s-dark", name) << step << true;
        }
    }

    void renders()
    {
        QFETCH(Step, step);
        QFETCH(bool, dark);
        // The welcome page is drawn signed out and the later pages signed in.
        Rig rig(step, step != Step::welcome);
        rig.account.model.setGoogleAvailable(true);
        // Nothing has been allowed yet, so the permission pages are drawn with their buttons to
        // ask for access.
        rig.state.setMicAllowed(std::nullopt);
        rig.state.setAccessibilityAllowed(false);
        // A code of real length shows how the field looks with a long text in it.
        if (step == Step::pair)
            rig.model.setCode(realPairingCode());
        settle();
        const QImage picture = Snapshot::image(rig.view.get(), OnboardingView::size, dark);
        QVERIFY(keepPicture(picture, QStringLiteral("onboarding-renders"), QString::fromLatin1(QTest::currentDataTag())));
        // The title reads against the window in either scheme.
        const QRect title(OnboardingView::inset, 40, 200, 24);
        // The background is read near the left edge at half height and compared with the strongest
        // contrast inside the title's rectangle. 4.5 is the least ratio that WCAG level AA asks
        // for normal text.
        QVERIFY(strongestContrast(picture, title, picture.pixelColor(2, picture.height() / 2)) > 4.5);
    }
};

QTEST_MAIN(TestOnboardingView)
#include "TestOnboardingView.moc"
