/*
 * Presses the buttons of the pairing entry and of the fresh-start alert, and compares what reaches
 * an account that records its calls as strings. A click travels from the entry to the recorder,
 * and the outcome returns through the account's model as a problem, a busy flag or a fresh-start
 * prompt. A scripted scanner takes the camera's place through a static factory, so it has to be
 * installed before the entry is asked to scan and removed afterwards. The alert tests need no
 * entry: they set and clear the prompt on the model and watch the message box follow.
 */
#include "PemzoClipboardKit/AccountView/PairingEntry.h"

#include "AccountFixture.h"
#include "PemzoClipboardKit/AccountView/FreshStartAlert.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCodeField.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPageTestHelpers.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>

using namespace pemzo;
using namespace pemzo::test;

namespace {

// Handles the events that are pending now and returns. Deferred deletes are not among them, so the
// tests wait for a widget to be gone with QTRY_VERIFY.
void settle() { QCoreApplication::processEvents(); }

// A camera stand-in: the test reports a payload through the last one made.
struct ScriptedScanner {
    ScriptedScanner()
    {
        // The factory is one static slot and the lambda holds this object's address, so the object
        // must stay in place and outlive any scan started through it.
        PairingEntry::scannerFactory() = [this](std::function<void(const QString&)> found) -> QWidget* {
            ++made;
            report = std::move(found);
            // Made without a parent, so the entry has to take it over. The scan test checks that
            // it is deleted in the end.
            auto* view = new QWidget;
            last = view;
            return view;
        };
    }
    // Leaves the slot empty for the tests that follow: withoutACameraThereIsNoScanButton relies on
    // that, and a factory left behind would write into a dead object.
    ~ScriptedScanner() { PairingEntry::scannerFactory() = nullptr; }

    int made = 0;
    // Kept after the scan has ended, which lets a test send a report from a scanner that no longer
    // exists.
    std::function<void(const QString&)> report;
    // Turns null by itself when the entry deletes the widget, so the deletion can be seen without
    // touching freed memory.
    QPointer<QWidget> last;
};

// The account is declared before the window and so is destroyed after it. The window deletes the
// entry as its child, and the entry works on the account's model until then.
struct Rig {
    Rig()
    {
        entry = new PairingEntry(account.model, QStringLiteral("This Is My First Pemzo Device"), [this] { ++paired; },
                                 &window);
        window.resize(560, 400);
        entry->resize(560, 400);
        // A child counts as visible only when its window is shown, and the tests check the
        // visibility of the scan button and the scanner row.
        window.show();
        settle();
    }
    void type(const QString& text) { entry->field()->editor()->setPlainText(text); }

    RecordedAccount account;
    QWidget window;
    PairingEntry* entry = nullptr;
    int paired = 0;
};

} // namespace

class TestPairingEntry : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Only the prefix decides whether the button is enabled. "pemzop1:" alone is enough, although
    // no code follows it, while "pemzo1:abc" lacks one letter and is turned down.
    void pairNeedsThePrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("a link code") << "pemzo1:abc" << false;
        QTest::newRow("the prefix alone") << "pemzop1:" << true;
        QTest::newRow("text around the code") << "my key: pemzop1:abc thanks" << true;
    }

    void pairNeedsThePrefix()
    {
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        Rig rig;
        QCOMPARE(rig.entry->field()->prompt(), QStringLiteral("pemzop1:…"));
        QCOMPARE(rig.entry->field()->accessibleName(), QStringLiteral("Pairing code"));
        rig.type(text);
        QCOMPARE(rig.entry->pairButton()->isEnabled(), enabled);
        // Clicked in the disabled rows too: a disabled button ignores click(), so the call list
        // must stay empty there.
        rig.entry->pairButton()->click();
        // Handed over untrimmed: the controller reads the code out of it.
        QCOMPARE(rig.account.calls, enabled ? QStringList{"pair " + text} : QStringList{});
        QCOMPARE(rig.paired, enabled ? 1 : 0);
    }

    void aRefusedPairingKeepsTheText()
    {
        Rig rig;
        // A refusal is played by setting a problem on the model during the call. The entry must
        // then leave its paired callback alone, which is why the count stays at 0.
        rig.account.onPair = [&rig](const QString&) {
            rig.account.model.setProblem(QStringLiteral("That pairing code is for a different account."));
        };
        rig.type(QStringLiteral("pemzop1:someone-else"));
        rig.entry->pairButton()->click();
        QCOMPARE(rig.paired, 0);
        QCOMPARE(rig.entry->code(), QStringLiteral("pemzop1:someone-else"));
        // A second press isn't blocked.
        rig.entry->pairButton()->click();
        // Two presses give two recorded calls, so the problem left by the first doesn't hold back
        // the second.
        QCOMPARE(rig.account.calls.size(), 2);
    }

    void theFreshButtonWaitsWhileBusy()
    {
        Rig rig;
        QCOMPARE(rig.entry->freshButton()->text(), QStringLiteral("This Is My First Pemzo Device"));
        // Busy holds back making a key but not pairing, so the two buttons are checked separately
        // under the same flag.
        rig.account.model.setBusy(true);
        QVERIFY(!rig.entry->freshButton()->isEnabled());
        // Pairing stays open while a key operation runs.
        rig.type(QStringLiteral("pemzop1:x"));
        QVERIFY(rig.entry->pairButton()->isEnabled());
        rig.account.model.setBusy(false);
        QVERIFY(rig.entry->freshButton()->isEnabled());
        rig.entry->freshButton()->click();
        QCOMPARE(rig.account.calls, QStringList{"createKey"});
    }

    void withoutACameraThereIsNoScanButton()
    {
        Rig rig;
        QVERIFY(!PairingEntry::scannerFactory());
        QVERIFY(!rig.entry->scanButton()->isVisible());
    }

    void aScanFillsTheFieldAndPairs()
    {
        ScriptedScanner camera;
        Rig rig;
        rig.entry->sync();
        QVERIFY(rig.entry->scanButton()->isVisible());
        QCOMPARE(rig.entry->scanButton()->text(), QStringLiteral("Scan with Camera…"));
        // Text is put in first to show that a scan replaces the field's content and doesn't add to
        // it.
        rig.type(QStringLiteral("typed before"));
        rig.entry->scanButton()->click();
        settle();
        QVERIFY(rig.entry->scanning());
        QCOMPARE(camera.made, 1);
        QVERIFY(rig.entry->scannerRow()->isVisible());
        QCOMPARE(rig.entry->scanner()->height(), PairingEntry::scannerHeight);
        QCOMPARE(rig.entry->scanButton()->text(), QStringLiteral("Stop Scanning"));

        // Plays the camera finding a code. This one call has to fill the field, end the scan, hide
        // the row and pair, with no press of the pair button.
        camera.report(QStringLiteral("pemzop1:scanned"));
        settle();
        QCOMPARE(rig.entry->code(), QStringLiteral("pemzop1:scanned"));
        QVERIFY(!rig.entry->scanning());
        QVERIFY(!rig.entry->scannerRow()->isVisible());
        QCOMPARE(rig.account.calls, QStringList{"pair pemzop1:scanned"});
        QCOMPARE(rig.paired, 1);
        // Waits, because the deletion may come in a later turn of the event loop. A scanner that
        // reports from its own code can't well be destroyed in the middle of that call.
        QTRY_VERIFY(!camera.last);
        // A late second report from the gone scanner does nothing.
        camera.report(QStringLiteral("pemzop1:again"));
        QCOMPARE(rig.account.calls.size(), 1);
    }

    void stopScanningKeepsTheField()
    {
        ScriptedScanner camera;
        Rig rig;
        rig.entry->sync();
        rig.type(QStringLiteral("pemzop1:half"));
        rig.entry->scanButton()->click();
        // The same button starts and stops: the first click makes scanner one, the second ends it
        // unreported, so nothing is paired and the typed text stays.
        rig.entry->scanButton()->click();
        settle();
        QVERIFY(!rig.entry->scanning());
        QVERIFY(!rig.entry->scannerRow()->isVisible());
        QCOMPARE(rig.entry->code(), QStringLiteral("pemzop1:half"));
        QVERIFY(rig.account.calls.isEmpty());
        // Each scanning makes a new scanner; hiding the entry stops it.
        rig.entry->scanButton()->click();
        QCOMPARE(camera.made, 2);
        // Hiding has to end the scan as the button does, or the camera would run on behind a page
        // nobody sees.
        rig.entry->hide();
        QVERIFY(!rig.entry->scanning());
    }

    void theFreshStartAlert_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("Pair Instead") << "Pair Instead" << QStringList{};
        QTest::newRow("Start Fresh") << "Start Fresh" << QStringList{"startFresh"};
    }

    void theFreshStartAlert()
    {
        QFETCH(QString, answer);
        QFETCH(QStringList, calls);
        RecordedAccount account;
        QWidget window;
        window.show();
        FreshStartAlert* alert = freshStartAlert(&window, account.model);
        QVERIFY(!alert->box());
        // The box must exist as soon as the prompt is set: it is read on the next line with no
        // events handled in between.
        account.model.setFreshStart(AccountModel::FreshStart{{QStringLiteral("Pixel")}});
        QMessageBox* box = alert->box();
        QVERIFY(box);
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->text(), QStringLiteral("Your account already has a key"));
        QCOMPARE(box->informativeText(), AccountModel::FreshStart{{QStringLiteral("Pixel")}}.message());
        QAbstractButton* instead = buttonOf(box, QStringLiteral("Pair Instead"));
        QAbstractButton* fresh = buttonOf(box, QStringLiteral("Start Fresh"));
        QVERIFY(instead && fresh);
        // The reject role makes this the answer for closing the box without choosing, so Escape
        // can't start afresh by accident. theAlertGoesWithThePrompt tries that out.
        QCOMPARE(box->buttonRole(instead), QMessageBox::RejectRole);
        QCOMPARE(box->buttonRole(fresh), QMessageBox::DestructiveRole);
        QCOMPARE(box->buttons().indexOf(instead) < box->buttons().indexOf(fresh), true);
        // Another change of the model doesn't stack a second alert.
        account.model.setBusy(true);
        QCOMPARE(alert->box(), box);

        // Both answers clear the prompt from the model, but only Start Fresh may reach the
        // account. Pair Instead leaves the call list empty.
        buttonOf(box, answer)->click();
        settle();
        QCOMPARE(account.calls, calls);
        QCOMPARE(account.model.freshStart(), std::nullopt);
        QTRY_VERIFY(!alert->box());
    }

    void theAlertGoesWithThePrompt()
    {
        RecordedAccount account;
        QWidget window;
        window.show();
        FreshStartAlert* alert = freshStartAlert(&window, account.model);
        account.model.setFreshStart(AccountModel::FreshStart{});
        // Held weakly because the box is deleted once its prompt is gone; a plain pointer would
        // dangle by the last check.
        QPointer<QMessageBox> box = alert->box();
        QVERIFY(box);
        // Escape closes it as Pair Instead.
        QTest::keyClick(box, Qt::Key_Escape);
        settle();
        QCOMPARE(account.model.freshStart(), std::nullopt);
        QVERIFY(account.calls.isEmpty());
        // A prompt cleared elsewhere closes its alert.
        account.model.setFreshStart(AccountModel::FreshStart{});
        box = alert->box();
        QVERIFY(box);
        // Here the model closes the box, the reverse of the Escape case. Closing it this way must
        // not count as an answer either, so no call is recorded.
        account.model.setFreshStart(std::nullopt);
        QTRY_VERIFY(!box);
        QVERIFY(account.calls.isEmpty());
    }
};

QTEST_MAIN(TestPairingEntry)
#include "TestPairingEntry.moc"
