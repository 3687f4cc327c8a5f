// The personal edition's link window under a real X server: it opens at the
// first start, a code copied by another program while unlinked opens it
// filled in, and Link links this computer with the sync server.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCodeField.h"
#include "PemzoClipboardKit/Link/LinkForm.h"
#include "PemzoClipboardKit/Link/LinkView.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/SyncTestServer.h"
#include "Support/XclipPeer.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

using namespace pemzo;

namespace {

// Empty while the tests can run. main() hands it to execWithXvfb, and initTestCase turns any text
// in it into a skip.
QString g_skipReason;

const QString token = QStringLiteral("link-token");

// The controller of the personal edition on the real clipboard, the rest fakes.
struct Rig {
    Rig()
    {
        // The result is kept because a check in a constructor could not stop the test; the tests
        // verify ok before they touch the controller.
        ok = server.start();
        server.addToken(token, token);
        link.url = server.url();
        link.token = token;
        link.key = QByteArray(32, '\x42');
        Edition edition = Edition::personal();
        edition.keychainService = QStringLiteral("app.pemzo.mac.tests");
        edition.folderName = QStringLiteral("Pemzo Tests");
        // Must come before the controller is made, so that it starts under the test edition, with
        // its own keychain service and folder names apart from the usual ones.
        Edition::setCurrentForTesting(edition);
        controller = std::make_unique<AppController>(fakes.services());
    }
    // The controller is told to terminate and destroyed before the edition is put back, so it
    // spends its whole life under the test edition.
    ~Rig()
    {
        if (controller)
            controller->applicationWillTerminate();
        controller.reset();
        Edition::setCurrentForTesting(std::nullopt);
    }

    test::SyncTestServer server;
    test::ControllerFakes fakes;
    LinkCode link;
    std::unique_ptr<AppController> controller;
    bool ok = false;
};

} // namespace

class TestLinkWindowOnX11 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips all the tests of the class.
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        if (!test::XclipPeer::available())
            QSKIP("xclip is needed to copy from another program");
    }

    void opensAtTheFirstStartAndLinks()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.controller->applicationDidFinishLaunching();
        QWidget* window = rig.controller->linkWindow();
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        QCOMPARE(window->size(), LinkView::size);
        LinkView* view = rig.controller->linkView();
        QVERIFY(!view->showsLinked());
        QCOMPARE(rig.controller->linkForm().code(), QString());
        QVERIFY(!view->cancelButton()->isVisible());

        // The code typed in and Link pressed: linked with the server.
        QTest::keyClicks(view->codeField()->editor(), rig.link.encoded());
        QCOMPARE(rig.controller->linkForm().code(), rig.link.encoded());
        view->linkButton()->click();
        QVERIFY(view->showsLinked());
        QVERIFY(rig.controller->engine().isLinked());
        QVERIFY(rig.controller->engine().isCurrentLink(rig.link));
        // The view and the engine change at once on the click, but the state reports linked only
        // later, hence the wait of up to five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->state().linked(), 5000);

        // Done closes it; the window is kept for the next opening.
        view->doneButton()->click();
        QTRY_VERIFY(!window->isVisible());
        // The second opening reuses the window but starts again at the code entry. Cancel is
        // offered this time, because the computer is now linked.
        rig.controller->state().actions().showLink();
        QCOMPARE(rig.controller->linkWindow(), window);
        QTRY_VERIFY(window->isVisible());
        QVERIFY(!view->showsLinked());
        QVERIFY(view->cancelButton()->isVisible());
    }

    void aCodeCopiedWhileUnlinkedOpensItFilledIn()
    {
        Rig rig;
        QVERIFY(rig.ok);
        rig.controller->applicationDidFinishLaunching();
        QTRY_VERIFY(rig.controller->linkWindow() && rig.controller->linkWindow()->isVisible());
        // Closes the window of the first start, so that its coming back can only be due to the
        // copied code.
        rig.controller->state().actions().closeLink();
        QTRY_VERIFY(!rig.controller->linkWindow()->isVisible());

        test::XclipPeer other;
        QVERIFY(other.copy(rig.link.encoded().toUtf8()));
        // The copy is made by another process and has to be noticed first, so this polls for up to
        // ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(rig.controller->linkWindow()->isVisible(), 10000);
        QCOMPARE(rig.controller->linkForm().code(), rig.link.encoded());
        QVERIFY(rig.controller->linkForm().foundOnClipboard());
        QCOMPARE(rig.controller->linkView()->status(), LinkForm::foundMessage);

        QTest::keyClick(rig.controller->linkView()->codeField()->editor(), Qt::Key_Return);
        QVERIFY(rig.controller->linkView()->showsLinked());
        QVERIFY(rig.controller->engine().isCurrentLink(rig.link));
        // xclip stays alive in the background to serve what it copied, so its processes have to be
        // ended.
        other.stopOwners();
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestLinkWindowOnX11, QApplication>(argc, argv, g_skipReason);
}

#include "TestLinkWindowOnX11.moc"
