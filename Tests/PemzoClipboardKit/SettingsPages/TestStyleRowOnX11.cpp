// Style rows on a real X server, where the context menu grabs the pointer:
// after the menu, only the row under the pointer looks hovered.

#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/SettingsPages/StyleRow.h"
#include "Support/XvfbSession.h"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

// Xlib's macros clash with Qt names, so it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace pemzo;

namespace {

// main hands this to execWithXvfb, and initTestCase skips when it isn't empty. A skip there leaves
// out the test functions as well.
QString g_skipReason;

struct Calls {
    int use = 0;
    int remove = 0;
};

// The id is the name in lower case. edit is given an empty function and not left out, because the
// row has an edit button only when edit is set, and that button's visibility is checked.
StyleRow* rowFor(const QString& name, Calls& calls)
{
    StyleRow::Fields f;
    f.mode.id = name.toLower();
    f.mode.name = name;
    f.mode.kind = DictationMode::Kind::smart;
    f.summary = QStringLiteral("Polished");
    f.dictate = DivuBinding<std::optional<Hotkey>>::constant(std::nullopt);
    f.use = [&calls] { ++calls.use; };
    f.edit = [] {};
    f.remove = [&calls] { ++calls.remove; };
    return new StyleRow(f);
}

QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

} // namespace

class TestStyleRowOnX11 : public QObject {
    Q_OBJECT

    Display* m_display = nullptr;

    // Goes through the X server, so Qt gets real enter, leave and motion events, and the menu's
    // grab takes part. Screen -1 means the one the pointer is on. Xlib buffers requests, so
    // without the flush the server might not see the motion until much later.
    void moveTo(QPoint global)
    {
        XTestFakeMotionEvent(m_display, -1, global.x(), global.y(), CurrentTime);
        XFlush(m_display);
    }

    // A press and its release together. Button 1 is the left and 3 the right one.
    void press(unsigned button)
    {
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        XFlush(m_display);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        // A connection of its own, apart from the one Qt uses.
        m_display = XOpenDisplay(nullptr);
        QVERIFY(m_display);
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(m_display, &event, &error, &major, &minor))
            QSKIP("the X server has no XTest extension");
    }

    void cleanupTestCase()
    {
        // Still null when initTestCase skipped before opening the display.
        if (m_display)
            XCloseDisplay(m_display);
    }

    // The menu of one row is used with the pointer, which ends over another row.
    void hoverFollowsThePointerAfterTheMenu()
    {
        Calls calls;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* card = new DivuSettingsCard;
        StyleRow* smart = rowFor(QStringLiteral("Smart"), calls);
        StyleRow* email = rowFor(QStringLiteral("Email"), calls);
        card->addRow(smart);
        card->addRow(email);
        layout->addWidget(card);
        window.resize(640, 200);
        window.move(40, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        auto centre = [](QWidget* w) { return w->mapToGlobal(w->rect().center()); };
        // 200 pixels left of the middle is still inside the 640-pixel window. Events arrive
        // through the server, so the hover is waited for.
        moveTo(centre(smart) - QPoint(200, 0));
        QTRY_VERIFY(smart->isHovered());
        QVERIFY(smart->editButton()->isVisible());

        press(3);
        QMenu* menu = nullptr;
        // The menu is created when the click arrives, so the search is repeated until it finds one
        // that is visible.
        QTRY_VERIFY((menu = smart->findChild<QMenu*>()) && menu->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QAction* remove = actionNamed(menu, QStringLiteral("Delete\u2026"));
        QVERIFY(remove);
        moveTo(menu->mapToGlobal(menu->actionGeometry(remove).center()));
        // Gives the menu time to handle the motion and make the item current before the button
        // goes down.
        QTest::qWait(100);
        press(1);
        QTRY_COMPARE(calls.remove, 1);

        moveTo(centre(email) - QPoint(200, 0));
        QTRY_VERIFY(email->isHovered());
        QTRY_VERIFY(!smart->isHovered());
        QVERIFY(!smart->editButton()->isVisible());
        // Neither the right click nor the click in the menu counted as a click on Dictate.
        QCOMPARE(calls.use, 0);
    }
};

// A main of its own and not QTEST_MAIN, so that execWithXvfb can be given the skip reason.
int main(int argc, char** argv)
{
    return pemzo::test::execWithXvfb<TestStyleRowOnX11, QApplication>(argc, argv, g_skipReason);
}

#include "TestStyleRowOnX11.moc"
