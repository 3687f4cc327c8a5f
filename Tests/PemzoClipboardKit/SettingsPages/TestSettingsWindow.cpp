// The settings window as the controller shows it, over fakes.

#include "PemzoClipboardKit/Controller/AppController.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Controller/ControllerFakes.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/SettingsPages/AboutSection.h"
#include "PemzoClipboardKit/SettingsPages/GeneralSection.h"
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"
#include "PemzoClipboardKit/SettingsPages/SettingsWindow.h"
#include "PemzoClipboardKit/SettingsPages/WhatsNewSection.h"

#include <QLineEdit>
#include <QPointer>
#include <QTest>

using namespace pemzo;

namespace {

using Origin = std::optional<QPoint>;
using Screens = QList<PanelScreen>;

// Runs the events already queued, so that work posted by a click or a state change has happened
// before the next check.
void settle() { QCoreApplication::processEvents(); }

// Members are destroyed in reverse order, so the controller goes before the fakes it was built
// over. The trace member is a reference into fakes and has to stay declared after it.
class Rig {
public:
    Rig()
    {
        controller = std::make_unique<AppController>(fakes.tracedServices());
        controller->applicationDidFinishLaunching();
    }

    SettingsWindow* show()
    {
        controller->showSettings();
        SettingsWindow* window = controller->settingsWindow();
        // A failing QVERIFY returns without a value, which would not compile in a function that
        // returns a pointer. The lambda gives it a void function to leave.
        [&] { QVERIFY(window && QTest::qWaitForWindowExposed(window)); }();
        settle();
        return window;
    }

    test::ControllerFakes fakes;
    QStringList& trace = fakes.trace;
    std::unique_ptr<AppController> controller;
};

} // namespace

class TestSettingsWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void madeOnceAndKeptWhenClosed()
    {
        Rig rig;
        // Launching alone makes no window; the first showSettings() does.
        QVERIFY(!rig.controller->settingsWindow());
        SettingsWindow* window = rig.show();
        QCOMPARE(window->windowTitle(), Edition::current().appName + QStringLiteral(" Settings"));
        QCOMPARE(window->size(), SettingsView::size);
        // Equal minimum and maximum sizes are what stop the user resizing the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

        // The view state outlives a close: the search and the rows opened.
        rig.controller->state().actions().openSettingsPage(SettingsPage::about);
        settle();
        SettingsView* view = window->view();
        view->searchField()->setText(QStringLiteral("vers"));
        auto* about = qobject_cast<AboutSection*>(view->section(SettingsSection::about));
        QVERIFY(about);
        WhatsNewRow* oldest = about->whatsNew()->rows().last();
        oldest->heading()->click();
        const QSet<QString> open = about->whatsNew()->open();
        // The click opens one row, so a count of two means another row was open already.
        QCOMPARE(open.size(), 2);

        window->close();
        QVERIFY(!window->isVisible());
        // A QPointer turns null if its window is destroyed, so the comparison after the second
        // show fails unless the closed window itself comes back.
        const QPointer<SettingsWindow> kept(window);
        rig.show();
        QCOMPARE(rig.controller->settingsWindow(), kept.data());
        QVERIFY(window->isVisible());
        QCOMPARE(view->query(), QStringLiteral("vers"));
        QCOMPARE(view->section(SettingsSection::about), about);
        QCOMPARE(about->whatsNew()->open(), open);
    }

    void refusedLoginItemSnapsBack()
    {
        Rig rig;
        rig.fakes.loginItem.refuse = true;
        rig.controller->state().actions().openSettingsPage(SettingsPage::general);
        SettingsWindow* window = rig.show();
        auto* general = qobject_cast<GeneralSection*>(window->view()->section(SettingsSection::general));
        QVERIFY(general);
        DivuSwitch* toggle = general->openAtLogin();
        // Both halves compare against this starting value, so the test holds whether the fake
        // begins enabled or not.
        const bool registered = rig.fakes.loginItem.isEnabled();
        QCOMPARE(toggle->isOn(), registered);
        // Emptied so that the notice found below can only come from this click.
        rig.trace.clear();
        toggle->click();
        settle();
        QCOMPARE(toggle->isOn(), registered);
        QVERIFY(rig.trace.contains(QStringLiteral("notice exclamationmark.triangle: Couldn't change Open at Login")));

        rig.fakes.loginItem.refuse = false;
        toggle->click();
        settle();
        QCOMPARE(rig.fakes.loginItem.isEnabled(), !registered);
        QCOMPARE(toggle->isOn(), !registered);
    }

    void checkForUpdatesDoesNothing()
    {
        Rig rig;
        QVERIFY(!rig.controller->state().canUpdate());
        // Launching may already have written to the trace, so it is emptied before the action is
        // tried.
        rig.trace.clear();
        rig.controller->state().actions().checkForUpdates();
        QVERIFY(rig.trace.isEmpty());
    }

    void centredOrigin_data()
    {
        // Column types must match the ones QFETCH names in centredOrigin(), as Qt Test checks them
        // at run time.
        QTest::addColumn<Screens>("screens");
        QTest::addColumn<int>("primary");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<Origin>("origin");
        // The first rectangle decides which screen holds the pointer, the second is the area to
        // centre in. Here they differ by a strip 30 high at the top.
        const PanelScreen left{{0, 0, 1920, 1080}, {0, 30, 1920, 1050}};
        const PanelScreen right{{1920, 0, 1280, 800}, {1920, 0, 1280, 800}};
        // The expected offsets follow from a 780 by 620 window: (1280 - 780) / 2 = 250 and (800 -
        // 620) / 2 = 90.
        QTest::newRow("pointer on the second screen") << Screens{left, right} << 0 << QPoint(2000, 400)
                                                      << Origin(QPoint(1920 + 250, 90));
        // The pointer at y 10 is inside the full rectangle but above the usable one, and still
        // selects this screen over primary 1. Centring gives (1920 - 780) / 2 = 570 and 30 + (1050
        // - 620) / 2 = 245.
        QTest::newRow("pointer on the first, below its panel") << Screens{left, right} << 1 << QPoint(10, 10)
                                                               << Origin(QPoint(570, 30 + 215));
        QTest::newRow("pointer off every screen: the primary") << Screens{left, right} << 1 << QPoint(-50, -50)
                                                               << Origin(QPoint(1920 + 250, 90));
        // With an empty list the primary index 0 points at nothing, so the result is an empty
        // optional.
        QTest::newRow("no screen") << Screens{} << 0 << QPoint(0, 0) << Origin();
    }

    void centredOrigin()
    {
        QFETCH(Screens, screens);
        QFETCH(int, primary);
        QFETCH(QPoint, pointer);
        QFETCH(Origin, origin);
        QCOMPARE(SettingsWindow::centredOrigin(screens, primary, pointer, SettingsView::size), origin);
    }
};

// The moc output is included after this because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestSettingsWindow)
#include "TestSettingsWindow.moc"
