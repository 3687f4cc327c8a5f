/*
 * Drives the account page through changes to its model and checks which sections, rows, texts and
 * buttons it then shows. Every test function builds a fresh Rig, sets state on the recorded model,
 * lets the event loop run with settle(), and reads the page. Presses travel the other way: a
 * button calls one of the model's actions, which notes its name in a list. Those recorders don't
 * change the model, so a test plays the controller itself, by setting the model directly or
 * through onPair. The last test also writes pictures of the page to disk.
 */
#include "PemzoClipboardKit/AccountView/AccountPage.h"

#include "AccountFixture.h"
#include "PemzoClipboardKit/AccountView/KeyDiffersRow.h"
#include "PemzoClipboardKit/AccountView/PairingEntry.h"
#include "PemzoClipboardKit/AccountView/QrView.h"
#include "PemzoClipboardKit/AccountView/SignInWaiting.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCodeField.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/DrawnTexts.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTestHelpers.h"
#include "PemzoSyncCore/Cloud/PairingCode.h"
#include "Support/QrReader.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;
using pemzo::testing::DrawnTexts;

namespace {

// Handles the events already pending and returns, without waiting for later ones. The tests call
// it between changing the model and reading visibility, sizes or sections, so that layout and show
// events have been delivered by then.
void settle() { QCoreApplication::processEvents(); }

// The user id and key are fixed, so two calls are expected to give the same text. The tests rely
// on that: one call goes into the model and another is compared with what the QR reader finds.
QString aPairingCode()
{
    PairingCode code;
    code.userId = QStringLiteral("user-1");
    code.key = QByteArray(32, '\x21');
    return code.encoded();
}

// The page in a window, shown off screen.
struct Rig {
    // The page is a child of the window, which deletes it, so the raw pointer owns nothing.
    // Members are destroyed in reverse order: the window, and the page with it, goes before the
    // state and the account model the page was built on. Keep the window declared after those two.
    // No layout manages the page, hence the resize by hand.
    Rig()
    {
        window.resize(620, 900);
        page = new AccountPage(account.model, state, &window);
        page->resize(window.size());
        // A fixed clock, so that a device's age, as in "Seen 5 min ago", comes out the same
        // whenever the tests run.
        page->setNow([] { return QDateTime::fromMSecsSinceEpoch(nowMillis); });
        window.show();
        settle();
    }
    static constexpr qint64 nowMillis = 1'800'000'000'000;
    RecordedAccount account;
    AppState state;
    QWidget window;
    AccountPage* page = nullptr;
};

// The rows of a section shown, top to bottom.
QList<QWidget*> shownRows(DivuSettingsSection* section)
{
    QList<QWidget*> rows;
    // isHidden() asks about the row itself, while isVisible() would also need each of its
    // ancestors to be on screen. The card's own order is kept.
    for (QWidget* row : section->card()->rows()) {
        if (!row->isHidden())
            rows << row;
    }
    return rows;
}

} // namespace

// Qt Test runs the private slots in turn. A slot whose name ends in _data isn't a test: it fills
// the table for the slot it is named after, which then runs once for each row, here with a new Rig
// each time.
class TestAccountPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once, before the first test. Text formatted through the default locale would otherwise
    // follow the settings of the machine running the tests.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // The calls column holds the expected action names in the order the test presses the buttons,
    // Google before Apple. The busy row expects both names, so being busy must not disable either
    // button.
    void signedOut_data()
    {
        QTest::addColumn<bool>("google");
        QTest::addColumn<bool>("apple");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("Google") << true << false << false << QStringList{"signInGoogle"};
        QTest::newRow("Apple") << false << true << false << QStringList{"signInApple"};
        QTest::newRow("both, busy") << true << true << true << QStringList{"signInGoogle", "signInApple"};
        QTest::newRow("neither") << false << false << false << QStringList{};
    }

    // The note about using the same account follows Google alone, while the "isn't set up" text
    // needs both providers to be missing. In the row "both, busy", both buttons and the busy
    // indicator show, the text stays hidden, and the two presses record signInGoogle and then
    // signInApple.
    void signedOut()
    {
        QFETCH(bool, google);
        QFETCH(bool, apple);
        QFETCH(bool, busy);
        QFETCH(QStringList, calls);
        Rig rig;
        rig.account.model.setGoogleAvailable(google);
        rig.account.model.setAppleAvailable(apple);
        rig.account.model.setBusy(busy);
        settle();
        QCOMPARE(rig.page->titleText()->text(), QStringLiteral("Account"));
        QCOMPARE(rig.page->sections(), QList<QWidget*>{rig.page->signedOutSection()});
        QCOMPARE(rig.page->signedOutSection()->titleText()->text(), QStringLiteral("Pemzo account"));
        QCOMPARE(rig.page->googleButton()->isVisible(), google);
        QCOMPARE(rig.page->appleButton()->isVisible(), apple);
        QCOMPARE(rig.page->busyIndicator()->isVisible(), busy);
        QCOMPARE(rig.page->notSetUpText()->isVisible(), !google && !apple);
        QCOMPARE(rig.page->notSetUpText()->text(), QStringLiteral("Sign-in isn't set up in this build yet."));
        QCOMPARE(rig.page->sameAccountNote()->isVisible(), google);
        if (google)
            rig.page->googleButton()->click();
        if (apple)
            rig.page->appleButton()->click();
        QCOMPARE(rig.account.calls, calls);
    }

    // The page is redrawn in place at each change: every section it lists is
    // on screen with its rows, never only the title.
    void everyChangeOfStateShowsItsSections()
    {
        Rig rig;
        AccountModel& m = rig.account.model;
        m.setGoogleAvailable(true);
        // Compares the whole list, so an extra, missing or reordered section fails too. The
        // visible flag alone would pass a section whose rows were given no height, so each must
        // also be at least 40 pixels tall.
        const auto shownWhole = [&rig](const QList<QWidget*>& expected) {
            settle();
            if (rig.page->sections() != expected)
                return false;
            for (QWidget* section : expected) {
                if (!section->isVisible() || section->height() < 40)
                    return false;
            }
            return true;
        };
        QVERIFY(shownWhole({rig.page->signedOutSection()}));
        rig.account.signIn(false);
        QVERIFY(shownWhole({rig.page->accountSection(), rig.page->pairingSection()}));
        m.setPaired(true);
        QVERIFY(shownWhole({rig.page->accountSection(), rig.page->pairingSection()}));
        QVERIFY(rig.page->thisComputerRow()->isVisible());
        // Both flags change before the page is checked again. Google's availability was set once
        // at the start and isn't touched here, so its button must return with the signed-out
        // section. The sign-in that follows shows that the same page can go round the states a
        // second time.
        m.setSignedIn(false);
        m.setPaired(false);
        QVERIFY(shownWhole({rig.page->signedOutSection()}));
        QVERIFY(rig.page->googleButton()->isVisible());
        rig.account.signIn(true);
        QVERIFY(shownWhole({rig.page->accountSection(), rig.page->pairingSection()}));
        QVERIFY(rig.page->signOutButton()->isVisible());
    }

    // While Google's page is awaited: the address to open by hand, its copy
    // button and Cancel; gone once the wait ends.
    void waitingForTheBrowser()
    {
        Rig rig;
        AccountModel& m = rig.account.model;
        QStringList calls;
        // The fixture fills in neither of these two actions, so the test supplies them with a list
        // of its own.
        m.actions().cancelSignIn = [&calls] { calls << QStringLiteral("cancelSignIn"); };
        m.actions().copySignInPage = [&calls] { calls << QStringLiteral("copySignInPage"); };
        m.setGoogleAvailable(true);
        settle();
        QVERIFY(!rig.page->waitingRow()->isVisible());
        const QString page = QStringLiteral("https://accounts.example/o/auth?client_id=1&state=abc");
        m.setBusy(true);
        m.setSignInPage(page);
        settle();
        QVERIFY(rig.page->waitingRow()->isVisible());
        SignInWaiting* waiting = rig.page->waiting();
        QVERIFY(waiting->isVisible());
        QCOMPARE(waiting->addressField()->text(), page);
        QVERIFY(waiting->addressField()->isReadOnly());
        // Read-only must still allow selecting: the user may need to copy the address by hand, and
        // the selection has to hold all of it.
        waiting->addressField()->selectAll();
        QCOMPARE(waiting->addressField()->selectedText(), page);
        // A second press is the controller's to answer: the button stays.
        QVERIFY(rig.page->googleButton()->isVisible() && rig.page->googleButton()->isEnabled());
        waiting->copyButton()->click();
        waiting->cancelButton()->click();
        QCOMPARE(calls, (QStringList{"copySignInPage", "cancelSignIn"}));
        m.setSignInPage(std::nullopt);
        m.setBusy(false);
        settle();
        QVERIFY(!rig.page->waitingRow()->isVisible());
    }

    // Nothing is set on the model first: a new one has neither provider available, which is enough
    // to bring up both the text and the help row. Making Google available hides the help row
    // again.
    void noSignInSaysWhy()
    {
        Rig rig;
        settle();
        QVERIFY(rig.page->notSetUpText()->isVisible());
        QVERIFY(rig.page->noSignInHelpRow()->isVisible());
        QVERIFY(rig.page->noSignInHelpRow()->findChild<DivuText*>()->text().contains(QStringLiteral("Google client id")));
        rig.account.model.setGoogleAvailable(true);
        settle();
        QVERIFY(!rig.page->noSignInHelpRow()->isVisible());
    }

    void signedInAs_data()
    {
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<QString>("shown");
        QTest::newRow("an address") << std::optional<QString>("ada@example.org") << "ada@example.org";
        QTest::newRow("no address") << std::optional<QString>() << "your Pemzo account";
    }

    // The email is always passed on, even when empty, because leaving the argument out would make
    // signIn() use its default address and the fallback wording would go untested.
    void signedInAs()
    {
        QFETCH(std::optional<QString>, email);
        QFETCH(QString, shown);
        Rig rig;
        rig.account.signIn(true, email);
        settle();
        QCOMPARE(rig.page->signedInAs(), shown);
        QCOMPARE(rig.page->sections(), (QList<QWidget*>{rig.page->accountSection(), rig.page->pairingSection()}));
    }

    void pairedShowsTheCodeOnlyWhenAsked()
    {
        Rig rig;
        rig.account.signIn(true);
        settle();
        QCOMPARE(rig.page->thisComputerValue(), QStringLiteral("Has your account's key"));
        QVERIFY(rig.page->buttonsRow()->isVisible());
        QVERIFY(rig.page->showCodeButton()->isVisible());
        QVERIFY(rig.page->pairAgainButton()->isVisible());
        QVERIFY(!rig.page->codeRow()->isVisible());
        QVERIFY(!rig.page->entry()->isVisible());
        // The press only records the request. The page shows a code once the model holds one,
        // which the test sets itself below.
        rig.page->showCodeButton()->click();
        QCOMPARE(rig.account.calls, QStringList{"showPairingCode"});

        // The controller shows the code: a QR code and Copy Code take the buttons' place.
        rig.account.model.setPairingCode(aPairingCode());
        settle();
        QVERIFY(rig.page->codeRow()->isVisible());
        QVERIFY(!rig.page->buttonsRow()->isVisible());
        // The view is null whenever no QR code is shown, so this check must come before the lines
        // that use it.
        QVERIFY(rig.page->qrView());
        QCOMPARE(rig.page->qrView()->size(), QSize(150, 150));
        QCOMPARE(rig.page->qrView()->accessibleName(), QStringLiteral("Pairing code"));
        // Grabs the widget as drawn and reads it back, so the comparison covers the real picture:
        // exactly one QR code, carrying the full pairing code.
        QCOMPARE(qrPayloads(rig.page->qrView()->grab().toImage()), QStringList{aPairingCode()});
        rig.page->copyCodeButton()->click();
        QCOMPARE(rig.account.calls, (QStringList{"showPairingCode", "copyPairingCode"}));
        // The code's text is drawn nowhere on the page.
        QVERIFY(!DrawnTexts::of(&rig.window).join(u' ').contains(PairingCode::prefix));

        // Hidden again, the QR code goes with it.
        rig.account.model.setPairingCode(std::nullopt);
        settle();
        QVERIFY(!rig.page->qrView());
        QVERIFY(rig.page->buttonsRow()->isVisible());
    }

    // A lowercase x needs the QR byte mode, whose largest symbol holds 2,953 bytes, so 3,000 of
    // them can't fit even before the prefix is counted. The row must stay without a picture, since
    // copying is then the remaining way to pass the code on.
    void aCodeTooLongForAQrCodeKeepsCopyCode()
    {
        Rig rig;
        rig.account.signIn(true);
        rig.account.model.setPairingCode(PairingCode::prefix + QString(3000, u'x'));
        settle();
        QVERIFY(rig.page->codeRow()->isVisible());
        QVERIFY(!rig.page->qrView());
        QVERIFY(rig.page->copyCodeButton()->isVisible());
    }

    // Sets a differing key and a pairing code together to show which one wins: the code stays
    // hidden although the model holds it, and the button to show it goes too, leaving only the one
    // to pair again.
    void whenTheKeyDiffers()
    {
        Rig rig;
        rig.account.signIn(true);
        rig.account.model.setKeyDiffers(true);
        rig.account.model.setPairingCode(aPairingCode());
        settle();
        const QList<QWidget*> rows = shownRows(rig.page->pairingSection());
        // first() must not be called on an empty list, so this check stops the test before that.
        QVERIFY(!rows.isEmpty());
        QCOMPARE(rows.first(), rig.page->keyDiffersRow());
        QCOMPARE(rig.page->thisComputerValue(), QStringLiteral("Has a different key"));
        QVERIFY(!rig.page->codeRow()->isVisible());
        QVERIFY(!rig.page->qrView());
        QVERIFY(rig.page->buttonsRow()->isVisible());
        QVERIFY(!rig.page->showCodeButton()->isVisible());
        QVERIFY(rig.page->pairAgainButton()->isVisible());

        // The row's own button opens the entry.
        rig.page->keyDiffersRow()->pairAgainButton()->click();
        settle();
        QVERIFY(rig.page->pairingAgain());
        QVERIFY(rig.page->entry()->isVisible());
        QCOMPARE(rig.page->entry()->freshButton()->text(), QStringLiteral("Start Fresh…"));
    }

    void pairingAgainWinsUntilAPairingSucceeds()
    {
        Rig rig;
        rig.account.signIn(true);
        rig.account.model.setPairingCode(aPairingCode());
        settle();
        QVERIFY(rig.page->codeRow()->isVisible());
        QVERIFY(rig.page->qrView());
        // The code takes the place of the buttons row, so it is cleared to bring back the button
        // pressed next. Setting it again after that press checks that the open entry wins over a
        // code that arrives later.
        rig.account.model.setPairingCode(std::nullopt);
        settle();
        rig.page->pairAgainButton()->click();
        rig.account.model.setPairingCode(aPairingCode());
        settle();
        QVERIFY(rig.page->pairingAgain());
        QVERIFY(rig.page->entry()->isVisible());
        QVERIFY(!rig.page->codeRow()->isVisible());
        QVERIFY(!rig.page->buttonsRow()->isVisible());

        // Refused: the entry stays, with the text.
        rig.account.onPair = [&rig](const QString&) {
            rig.account.model.setProblem(QStringLiteral("That pairing code is for a different account."));
        };
        // The press runs the model's pair action, which calls onPair with the text, and that sets
        // the problem before the press returns. With a problem set, the page must keep the entry
        // open and its text unchanged, and add the message as its last section.
        rig.page->entry()->field()->editor()->setPlainText(QStringLiteral("pemzop1:other"));
        rig.page->entry()->pairButton()->click();
        settle();
        QVERIFY(rig.page->pairingAgain());
        QCOMPARE(rig.page->entry()->code(), QStringLiteral("pemzop1:other"));
        QCOMPARE(rig.page->problem(), QStringLiteral("That pairing code is for a different account."));
        QCOMPARE(rig.page->sections().last()->findChild<DivuText*>()->text(),
                 QStringLiteral("That pairing code is for a different account."));

        // Paired: the code row is back.
        rig.account.onPair = [&rig](const QString&) { rig.account.model.setProblem(std::nullopt); };
        // The refused text is still in the field, so this press sends it again. This time the
        // model is left without a problem, which is what closes the entry. Two sections remain,
        // account and pairing, because the problem's line has gone too.
        rig.page->entry()->pairButton()->click();
        settle();
        QVERIFY(!rig.page->pairingAgain());
        QVERIFY(rig.page->codeRow()->isVisible());
        QCOMPARE(rig.page->sections().size(), 2);
    }

    // Without a key the entry is there at once, with no press to pair again. Its fresh button then
    // asks for a first key through createKey, under a different label from the one it has when the
    // key differs.
    void notPairedOffersTheEntry()
    {
        Rig rig;
        rig.account.signIn(false);
        settle();
        QVERIFY(!rig.page->thisComputerRow()->isVisible());
        QVERIFY(rig.page->entry()->isVisible());
        QCOMPARE(rig.page->entry()->freshButton()->text(), QStringLiteral("This Is My First Pemzo Device"));
        rig.page->entry()->freshButton()->click();
        QCOMPARE(rig.account.calls, QStringList{"createKey"});
    }

    void devices_data()
    {
        QTest::addColumn<QList<Device>>("devices");
        QTest::addColumn<QList<std::pair<QString, QString>>>("rows");
        using Rows = QList<std::pair<QString, QString>>;
        // With now at 1,800,000,000,000 ms, this is 300,000 ms earlier. The laptop gets that time
        // and must read "Seen 5 min ago". The phone's is a whole day older, yet it must read
        // "Online", since being online outranks the time.
        const qint64 fiveMinutesAgo = Rig::nowMillis - 5 * 60'000;
        Device phone{QStringLiteral("Pixel"), true, fiveMinutesAgo - 86'400'000, 0, QStringLiteral("d1"), false};
        Device laptop{QStringLiteral("Laptop"), false, fiveMinutesAgo, 0, std::nullopt, false};
        QTest::newRow("online whatever its last time, one without id by name")
            << QList<Device>{phone, laptop} << Rows{{"Pixel", "Online"}, {"Laptop", "Seen 5 min ago"}};
        QTest::newRow("none: no section") << QList<Device>{} << Rows{};
    }

    void devices()
    {
        QFETCH(QList<Device>, devices);
        using Rows = QList<std::pair<QString, QString>>;
        // The alias is needed because QFETCH is a macro: the comma inside the pair's template
        // arguments would split the type into two macro arguments.
        QFETCH(Rows, rows);
        Rig rig;
        rig.account.signIn(true);
        rig.account.model.setDevices(devices);
        settle();
        // With no devices the section must be absent, a null pointer rather than an empty or
        // hidden section, so it is only used when rows are expected.
        QCOMPARE(rig.page->devicesSection() != nullptr, !rows.isEmpty());
        if (!rows.isEmpty()) {
            QCOMPARE(rig.page->devicesSection()->titleText()->text(), QStringLiteral("Your other devices"));
            QCOMPARE(rig.page->deviceRows(), rows);
        }
    }

    void theProblemShowsInEveryState_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed out") << false;
        QTest::newRow("signed in") << true;
    }

    void theProblemShowsInEveryState()
    {
        QFETCH(bool, signedIn);
        Rig rig;
        if (signedIn)
            rig.account.signIn(true);
        rig.account.model.setProblem(QStringLiteral("Pemzo's server answered 500."));
        settle();
        QWidget* line = rig.page->sections().last();
        QCOMPARE(line->findChild<DivuText*>()->text(), QStringLiteral("Pemzo's server answered 500."));
        rig.account.model.setProblem(std::nullopt);
        settle();
        // The old widget is only looked up by its pointer and not used, as the page may have
        // deleted it when the problem was cleared.
        QVERIFY(!rig.page->sections().contains(line));
    }

    void signingOutAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("Cancel") << "Cancel" << QStringList{};
        QTest::newRow("Sign Out") << "Sign Out" << QStringList{"signOut"};
    }

    void signingOutAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, calls);
        Rig rig;
        rig.account.signIn(true);
        settle();
        // The press has to return with the alert still open, so that the test can go on to inspect
        // it and answer. An alert run with exec() would block here.
        rig.page->signOutButton()->click();
        QVERIFY(rig.page->confirmSignOut());
        QMessageBox* box = rig.page->signOutAlert();
        QVERIFY(box);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), QStringLiteral("Sign out of Pemzo?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("This computer stops syncing. Its clipboard history and dictations stay here."));
        QCOMPARE(box->buttonRole(buttonOf(box, QStringLiteral("Sign Out"))), QMessageBox::DestructiveRole);
        // A second press doesn't stack a second alert.
        rig.page->signOutButton()->click();
        // click() acts on the button directly, so the alert's window modality doesn't stop it. The
        // page itself has to notice that an alert is already open.
        QCOMPARE(rig.page->signOutAlert(), box);
        buttonOf(box, answer)->click();
        settle();
        QCOMPARE(rig.account.calls, calls);
        QVERIFY(!rig.page->confirmSignOut());
    }

    void renders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("dark");
        // Four states in two schemes give eight rows. The row's tag, such as "paired-code-dark",
        // also becomes the picture's file name, so tags must be unique and fit for a file name.
        for (const char* name : {"signed-out", "first-device", "paired-code", "key-differs"}) {
            QTest::addRow("%s-light", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s-dark", name) << QString::fromLatin1(name) << true;
        }
    }

    void renders()
    {
        QFETCH(QString, name);
        QFETCH(bool, dark);
        Rig rig;
        AccountModel& m = rig.account.model;
        m.setGoogleAvailable(true);
        // The name picks the state: "signed-out" skips this block, "first-device" signs in without
        // a key, and the other two sign in with one. The devices are set for all three that sign
        // in.
        if (name != QStringLiteral("signed-out")) {
            rig.account.signIn(name != QStringLiteral("first-device"));
            m.setDevices({{QStringLiteral("Pixel 8"), true, 0, 0, QStringLiteral("d1"), false},
                          {QStringLiteral("Work laptop"), false, Rig::nowMillis - 300'000, 0, QStringLiteral("d2"),
                           false}});
        }
        if (name == QStringLiteral("paired-code"))
            m.setPairingCode(aPairingCode());
        if (name == QStringLiteral("key-differs"))
            m.setKeyDiffers(true);
        settle();
        const QSize size(620, 760);
        const auto png = Snapshot::png(rig.page, size, dark);
        QVERIFY(png && !png->isEmpty());
        // The pictures go beside the test program and stay there after the run for someone to look
        // at. Opening a file for writing empties it, so each run replaces the last one's pictures.
        const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/account-renders");
        QVERIFY(QDir().mkpath(folder));
        QFile file(folder + u'/' + QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".png"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(*png);
        if (name == QStringLiteral("paired-code")) {
            // The QR code reads from the picture, in either scheme.
            QImage picture;
            // Loads the bytes just rendered rather than the saved file, so this check doesn't
            // depend on the write.
            QVERIFY(picture.loadFromData(*png, "PNG"));
            QCOMPARE(qrPayloads(picture), QStringList{aPairingCode()});
        }
    }
};

// Supplies main() with the application object that widgets need. The class has Q_OBJECT but is
// defined in a .cpp file, so moc's output must be included after it, or the link would fail.
QTEST_MAIN(TestAccountPage)
#include "TestAccountPage.moc"
