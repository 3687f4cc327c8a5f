// The public edition's Account page under a real X server, against the
// loopback stand-ins of Google and the account server with a fake browser:
// sign in, make the first key, see the pairing code as a QR code, and copy
// it to the real clipboard marked as a secret.

#include "PemzoClipboardKit/Controller/AppController.h"

#include "PemzoClipboardKit/Account/AccountController.h"
#include "PemzoClipboardKit/AccountView/AccountPage.h"
#include "PemzoClipboardKit/AccountView/PairingEntry.h"
#include "PemzoClipboardKit/AccountView/QrView.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoPlatform/Clipboard/Pasteboard.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/Cloud/PairingCode.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"
#include "Support/FakeBrowser.h"
#include "Support/QrReader.h"
#include "Support/SyncTestServer.h"
#include "Support/XclipPeer.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

using namespace pemzo;

namespace {

// Filled by execWithXvfb, which main hands it to by name. A text here makes initTestCase skip the
// class with that text as the reason; empty means the tests can run.
QString g_skipReason;

// The server's account and its Google identity are both registered under this one token, so the
// browser sign-in ends at the account the test added.
const QString idToken = QStringLiteral("id-ada");
const QString userId = QStringLiteral("user-1");

} // namespace

class TestAccountPageOnX11 : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // A skip inside initTestCase skips the test functions that follow too, so neither a
        // missing X server nor a missing xclip counts as a failure.
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        if (!test::XclipPeer::available())
            QSKIP("xclip is needed to read the clipboard from another program");
    }

    // The token hook is static and outlives the controller. Qt Test runs cleanup even after a
    // failed check has returned early, so the hook can't carry over into later code.
    void cleanup() { SyncAPI::accountToken = nullptr; }

    // Goes the whole way in one function because the steps build on each other: signing in shows
    // the pairing entry, making a key gives the code, and the code is what the QR view and the
    // clipboard must both hold.
    void signInMakeTheKeyAndCopyTheCode()
    {
        test::SyncTestServer server;
        QVERIFY(server.start());
        server.addAccount(idToken, userId, QStringLiteral("ada@example.org"));
        server.setGoogleIdentity(idToken);
        qputenv("PEMZO_CLOUD_API", server.url().toString().toUtf8());
        qputenv("PEMZO_GOOGLE_AUTH", server.googleAuthorizeUrl().toString().toUtf8());
        qputenv("PEMZO_GOOGLE_TOKEN", server.googleTokenUrl().toString().toUtf8());
        // A failed QVERIFY returns from the function at once, so the variables are unset by a
        // guard and not at the end.
        const auto unset = qScopeGuard([] {
            qunsetenv("PEMZO_CLOUD_API");
            qunsetenv("PEMZO_GOOGLE_AUTH");
            qunsetenv("PEMZO_GOOGLE_TOKEN");
        });
        // The fakes, the browser and the bundle are declared before the controller, so they are
        // destroyed after it on an early return as well. The services point into them.
        test::ControllerFakes fakes;
        test::FakeBrowser browser;
        BundleInfo bundle{QJsonObject{{"PemzoGoogleClientID", "123-pemzo.apps.googleusercontent.com"}}};
        // The real clipboard; the rest fakes.
        AppController::Services services = fakes.services();
        services.bundle = &bundle;
        services.openUrl = browser.urlOpener();
        auto controller = std::make_unique<AppController>(std::move(services));
        controller->applicationDidFinishLaunching();

        controller->state().actions().showLink();
        SettingsWindow* window = controller->settingsWindow();
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        auto* page = window->findChild<AccountPage*>();
        QVERIFY(page);
        QVERIFY(page->googleButton()->isVisible());

        page->googleButton()->click();
        AccountModel& account = *controller->state().account();
        // Waits for busy to end as well as for the sign-in: the fresh button is disabled while the
        // model is busy, and a click on a disabled button does nothing.
        QTRY_VERIFY_WITH_TIMEOUT(account.signedIn() && !account.busy(), 10000);
        QTRY_VERIFY(page->entry()->isVisible());
        QCOMPARE(page->signedInAs(), QStringLiteral("ada@example.org"));

        page->entry()->freshButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(account.paired() && !account.busy(), 10000);
        // Read only once paired() holds, since the key is dereferenced without a check.
        const QString code = controller->account()->auth().userKey()->encoded();
        QTRY_VERIFY(page->qrView());
        QVERIFY(page->qrView()->isVisible());
        // Decodes the pixels the view really painted. Comparing with a list of one also rules out
        // a second symbol in the picture.
        QCOMPARE(test::qrPayloads(page->qrView()->grab().toImage()), QStringList{code});

        page->copyCodeButton()->click();
        // Reads through a separate program, so the answer comes by way of the X selection and not
        // from the app's own objects.
        test::XclipPeer reader;
        QCOMPARE(QString::fromUtf8(reader.paste()), code);
        QCOMPARE(reader.paste(PasteboardType::kdePasswordHintMime).trimmed(), PasteboardType::kdePasswordHintSecret);
        // TARGETS is the X11 request for the list of formats the clipboard owner offers. The two
        // markers only have to be named in it; their contents aren't read.
        const QByteArray targets = reader.paste(QStringLiteral("TARGETS"));
        QVERIFY2(targets.contains(PasteboardType::mimeType(PasteboardType::concealed).toUtf8()), targets.constData());
        QVERIFY2(targets.contains(PasteboardType::mimeType(PasteboardType::transient).toUtf8()), targets.constData());
        // It is no clip: neither in the history nor sent.
        QTest::qWait(int(SyncEngine::pollInterval * 2500));
        // Checked after the wait above, because an empty history straight after the copy would
        // prove nothing. qWait counts in milliseconds, so with an interval in seconds the factor
        // 2500 spans two and a half polls.
        for (const HistoryItem& clip : controller->engine().history())
            QVERIFY(!clip->kind.text.contains(PairingCode::prefix));
        QVERIFY(server.clips(userId).isEmpty());
        // The controller is shut down and destroyed here while the server and the fakes it uses
        // are still alive.
        controller->applicationWillTerminate();
        controller.reset();
        Edition::setCurrentForTesting(std::nullopt);
    }
};

int main(int argc, char** argv)
{
    return test::execWithXvfb<TestAccountPageOnX11, QApplication>(argc, argv, g_skipReason);
}

#include "TestAccountPageOnX11.moc"
