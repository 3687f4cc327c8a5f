/*
 * Checks a style row from the outside: fieldsFor builds the row's input with callbacks that record
 * into a Calls, and the tests then hover, click, open the menu or send keys and compare what was
 * recorded with what the widgets show. Which callbacks and bindings are filled in decides which
 * buttons, menu items and fields the row has. The getters give fixed values and the setters just
 * record, so a write does not change what the row is bound to. Tests that click by position call
 * showRow first, because hit-testing needs a shown and laid-out row. A Calls is declared before
 * the row that uses it, since the callbacks hold a reference to it.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/Keyboard/HotkeyRecorder.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecorder.h"
#include "PemzoClipboardKit/SettingsPages/StyleRow.h"
#include "PemzoPlatform/Keys/MemoryKeyboard.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>
#include <QVBoxLayout>

using namespace pemzo;
using namespace pemzo::testing;

namespace {

using Kind = DictationMode::Kind;

// Plain values, so a copy is a snapshot: clickOnTheRow copies it before each click and looks at
// the differences. In the two lists a nullopt entry means the field was cleared, while an empty
// list means that nothing was written.
struct Calls {
    int use = 0;
    int edit = 0;
    int remove = 0;
    QList<std::optional<Hotkey>> dictate;
    QList<std::optional<Shortcut>> rewrite;

    bool none() const { return use == 0 && edit == 0 && remove == 0; }
};

// A key made of a modifier alone. It stands at namespace scope, so the getter in fieldsFor can
// return it without a capture.
const Hotkey rightAlt = Hotkey::modifier(ModifierKey::rightOption);

// A row as the styles page gives it: plain styles can't be removed, phone
// styles can't be edited, and only smart and custom styles rewrite.
StyleRow::Fields fieldsFor(Kind kind, bool inUse, Calls& calls)
{
    StyleRow::Fields f;
    f.mode.id = QStringLiteral("style-1");
    f.mode.name = QStringLiteral("Email");
    f.mode.icon = QStringLiteral("envelope");
    f.mode.kind = kind;
    f.inUse = inUse;
    f.summary = QStringLiteral("Polished, in your voice");
    // The getter returns Right Alt whatever has been written, as an owner would that ignores the
    // change. clickOnItsButtonsAndFields uses this to see the field go back to the bound value
    // after it is cleared.
    f.dictate = {[] { return std::optional<Hotkey>(rightAlt); },
                 [&calls](const std::optional<Hotkey>& v) { calls.dictate << v; }};
    // For plain and phone styles the optional stays empty, and the row then shows a dash in place
    // of the rewrite field.
    if (kind == Kind::smart || kind == Kind::custom)
        f.rewrite = DivuBinding<std::optional<Shortcut>>{
            [] { return std::optional<Shortcut>(Shortcut::rewriteDefault); },
            [&calls](const std::optional<Shortcut>& v) { calls.rewrite << v; }};
    // Set for smart and custom styles too, although their rows have a rewrite field and no dash to
    // carry it.
    f.noRewrite = kind == Kind::plain ? QStringLiteral("Plain changes nothing, so it has no rewrite")
                                      : QStringLiteral("Give it instructions to rewrite with it");
    f.use = [&calls] { ++calls.use; };
    // An empty callback is how the row learns that something isn't possible: without edit there is
    // neither a pencil button nor an Edit item, and without remove there is neither a remove
    // button nor the separator and item for it.
    if (kind != Kind::profile)
        f.edit = [&calls] { ++calls.edit; };
    if (kind != Kind::plain)
        f.remove = [&calls] { ++calls.remove; };
    return f;
}

// Separators become "|", so one list comparison covers the texts, their order and the grouping. A
// custom style gives four entries: Dictate in Email, Edit…, | and Delete….
QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    for (const QAction* a : menu->actions())
        texts << (a->isSeparator() ? QStringLiteral("|") : a->text());
    return texts;
}

// Finds an item by its exact text, so the ellipsis has to be the single character U+2026 and not
// three dots. Gives null when no item matches.
QAction* menuAction(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions()) {
        if (a->text() == text)
            return a;
    }
    return nullptr;
}

// A click where the pointer is: on the child under it, or the row.
void clickAt(QWidget* top, QPoint at)
{
    // QTest delivers the event to the widget it is given and does no hit-testing, so the child is
    // looked up here. childAt passes over hidden children, which is why buttons shown on hover
    // need hoverOn before they can be clicked this way.
    QWidget* target = top->childAt(at);
    if (!target)
        target = top;
    // The position must be in the target's own coordinates: with a child at (100, 10), a click at
    // (105, 12) in the row arrives there as (5, 2).
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(top, at));
}

// mapTo needs top to be an ancestor of child, so this works for anything inside the row but not
// for a widget of another window.
QPoint centreOf(QWidget* top, QWidget* child) { return child->mapTo(top, child->rect().center()); }

// Returns void because QVERIFY leaves the function with a bare return. The size is set before
// showing, so the first layout already has the final width.
void showRow(StyleRow& row)
{
    row.resize(640, row.sizeHint().height());
    row.show();
    QVERIFY(QTest::qWaitForWindowExposed(&row));
}

// X11 keycode of Backspace, which clears a recorder.
constexpr quint32 xBackspace = 22;

// Sends a press and a release, as a real keystroke does. The Qt key is left unknown, so the
// recorder has only the native scan code to go by. For Backspace that is 22: evdev's 14 plus the
// offset of 8 that X11 keycodes have.
void pressKey(QWidget* widget, quint32 x11)
{
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        // The last three arguments are scan code, virtual key and native modifiers. The keycode
        // belongs in the first of them.
        QKeyEvent event(type, Qt::Key_unknown, Qt::NoModifier, x11, 0, 0);
        QCoreApplication::sendEvent(widget, &event);
    }
}

} // namespace

// Lets the data tables carry a Kind in a QVariant. The macro specialises a Qt template, so it has
// to stand outside the namespaces and name the type in full.
Q_DECLARE_METATYPE(pemzo::DictationMode::Kind)

class TestStyleRow : public QObject {
    Q_OBJECT

    MemoryKeyboard m_usLayout;

private Q_SLOTS:
    // Keyboard gets a pointer to a member of this object, so cleanupTestCase has to hand back null
    // before the object goes.
    void initTestCase() { Keyboard::setCurrentForTesting(&m_usLayout); }
    void cleanupTestCase() { Keyboard::setCurrentForTesting(nullptr); }

    // Eight rows: four kinds, each in use and not in use. An empty removeSymbol means that the row
    // has no remove button at all.
    void byKind_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("inUse");
        QTest::addColumn<QString>("removeSymbol");
        QTest::addColumn<QString>("removeHelp");
        QTest::addColumn<QStringList>("menu");
        const QString dictate = QStringLiteral("Dictate in Email");
        for (const bool inUse : {false, true}) {
            const char* use = inUse ? "in use" : "not in use";
            // The "in use" part keeps the tags apart, so a failure names one of the two variants
            // and either can be run alone.
            QTest::addRow("plain, %s", use) << Kind::plain << inUse << QString() << QString()
                                            << QStringList{dictate, "Edit\u2026"};
            // QTest turns a plain string literal into a QString here, which matches the column
            // types. A QStringList has to be written out as one.
            QTest::addRow("smart, %s", use) << Kind::smart << inUse << "trash" << "Delete"
                                            << QStringList{dictate, "Edit\u2026", "|", "Delete\u2026"};
            QTest::addRow("custom, %s", use) << Kind::custom << inUse << "trash" << "Delete"
                                             << QStringList{dictate, "Edit\u2026", "|", "Delete\u2026"};
            // A phone style has no Edit item, so the separator follows Dictate directly. The
            // button's help and the menu item differ in capitals on purpose of the comparison:
            // both texts are checked exactly.
            QTest::addRow("profile, %s", use) << Kind::profile << inUse << "minus.circle" << "Remove from your styles"
                                              << QStringList{dictate, "|", "Remove from Your Styles"};
        }
    }

    void byKind()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, inUse);
        QFETCH(QString, removeSymbol);
        QFETCH(QString, removeHelp);
        QFETCH(QStringList, menu);
        Calls calls;
        // Kept in a variable of its own because noRewrite is compared with the dash's help further
        // down.
        const StyleRow::Fields fields = fieldsFor(kind, inUse, calls);
        StyleRow row(fields);
        // The scheme is fixed so that the hover fill can be compared with the light value of the
        // raised colour, whatever the desktop uses.
        DivuScheme::setFor(&row, DivuScheme::Value::light);

        // Buttons only under the pointer.
        const bool editable = kind != Kind::profile;
        // The buttons exist from the start and are merely hidden, so a null pointer means "not
        // possible for this kind" and not "not hovered".
        QCOMPARE(row.editButton() != nullptr, editable);
        QCOMPARE(row.removeButton() != nullptr, !removeSymbol.isEmpty());
        // The casts give the braced list one element type. isVisibleTo asks whether the button
        // would show along with the row; isVisible would be false in any case, as the row itself
        // isn't shown in this test.
        for (QWidget* button : {static_cast<QWidget*>(row.editButton()), static_cast<QWidget*>(row.removeButton())})
            QVERIFY(!button || !button->isVisibleTo(&row));
        // Zero alpha means no fill at rest, so the card behind the row shows through.
        QCOMPARE(row.backgroundColor().alpha(), 0);
        hoverOn(&row);
        if (editable) {
            QVERIFY(row.editButton()->isVisibleTo(&row));
            QCOMPARE(row.editButton()->symbol(), QStringLiteral("pencil"));
            QCOMPARE(row.editButton()->toolTip(), QStringLiteral("Edit"));
        }
        if (row.removeButton()) {
            QVERIFY(row.removeButton()->isVisibleTo(&row));
            QCOMPARE(row.removeButton()->symbol(), removeSymbol);
            QCOMPARE(row.removeButton()->toolTip(), removeHelp);
        }
        QCOMPARE(row.backgroundColor(), DivuPalette::raised().resolve(DivuScheme::Value::light));
        // The buttons have to go again too, or each row that the pointer had passed would keep its
        // own.
        hoverOff(&row);
        QVERIFY(!row.editButton() || !row.editButton()->isVisibleTo(&row));

        // The menu, its first item off for the style in use.
        std::unique_ptr<QMenu> contextMenu(row.makeContextMenu());
        QCOMPARE(menuTexts(contextMenu.get()), menu);
        // The Dictate item is first for each kind. For the style in use it stays in the menu and
        // is just disabled, so the expected texts are the same in both variants.
        QCOMPARE(contextMenu->actions().first()->isEnabled(), !inUse);

        // In use: the tag, the heavier name, and the label's ending.
        QCOMPARE(row.tagText() != nullptr, inUse);
        if (inUse)
            QCOMPARE(row.tagText()->text(), QStringLiteral("in use"));
        QCOMPARE(row.nameText()->textFont().weight(), inUse ? QFont::DemiBold : QFont::Medium);
        // Qt keeps this interface in its own cache, so it must not be deleted here.
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&row);
        QCOMPARE(a11y->text(QAccessible::Name), inUse ? QStringLiteral("Email, in use") : QStringLiteral("Email"));
        QCOMPARE(a11y->role(), QAccessible::Button);
        QCOMPARE(a11y->state().selected, inUse);
        QAccessibleActionInterface* actions = a11y->actionInterface();
        QVERIFY(actions && actions->actionNames().contains(QStringLiteral("Dictate in Email")));
        // The accessible action is expected to call use for the style in use as well, though its
        // menu item is disabled then: the count is 1 in all eight rows.
        actions->doAction(QStringLiteral("Dictate in Email"));
        QCOMPARE(calls.use, 1);

        // The rewrite field, or the dash with the reason as its help.
        const bool rewrites = kind == Kind::smart || kind == Kind::custom;
        // The field and the dash exclude each other, so exactly one of the two pointers is set.
        QCOMPARE(row.rewriteField() != nullptr, rewrites);
        QCOMPARE(row.rewriteDash() != nullptr, !rewrites);
        if (rewrites) {
            QCOMPARE(row.rewriteField()->accessibleName(), QStringLiteral("Rewrite in Email"));
            QCOMPARE(row.rewriteField()->shortcut(), std::optional<Shortcut>(Shortcut::rewriteDefault));
        } else {
            QCOMPARE(row.rewriteDash()->text(), QStringLiteral("\u2013"));
            // Compared with the text that was passed in, which for a phone style is the one about
            // giving instructions.
            QCOMPARE(row.rewriteDash()->toolTip(), fields.noRewrite);
            QCOMPARE(row.rewriteDash()->color(), DivuPalette::faint());
        }
        QCOMPARE(row.dictateField()->accessibleName(), QStringLiteral("Dictate in Email"));
        QCOMPARE(row.dictateField()->hotkey(), std::optional<Hotkey>(rightAlt));
        QCOMPARE(row.dictateField()->width(), StyleRow::fieldWidth);
    }

    // Two rows from the same fields, with and without a clash. The first is built and checked
    // before clash is set, so the summary text and its muted colour are known to be the normal
    // case.
    void clashTakesTheSummarysPlace()
    {
        Calls calls;
        StyleRow::Fields fields = fieldsFor(Kind::custom, false, calls);
        StyleRow plain(fields);
        QCOMPARE(plain.detailText()->text(), fields.summary);
        QCOMPARE(plain.detailText()->color(), DivuPalette::muted());
        fields.clash = QStringLiteral("Same keys as Note's Dictate");
        StyleRow clashing(fields);
        QCOMPARE(clashing.detailText()->text(), *fields.clash);
        QCOMPARE(clashing.detailText()->color(), DivuPalette::hot());
    }

    // Uses a style that is not in use, because its first item is enabled. Each count is compared
    // right after its own trigger.
    void menuItemsCallTheirCallbacks()
    {
        Calls calls;
        StyleRow row(fieldsFor(Kind::smart, false, calls));
        std::unique_ptr<QMenu> menu(row.makeContextMenu());
        menuAction(menu.get(), QStringLiteral("Dictate in Email"))->trigger();
        QCOMPARE(calls.use, 1);
        menuAction(menu.get(), QStringLiteral("Edit\u2026"))->trigger();
        QCOMPARE(calls.edit, 1);
        menuAction(menu.get(), QStringLiteral("Delete\u2026"))->trigger();
        QCOMPARE(calls.remove, 1);
    }

    // The numbers are calls for each click, not totals: a click on the row edits when the style
    // can be edited and otherwise uses it.
    void clickOnTheRow_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("edits");
        QTest::addColumn<int>("uses");
        QTest::newRow("editable: edits") << Kind::custom << 1 << 0;
        QTest::newRow("not editable: uses") << Kind::profile << 0 << 1;
    }

    // Anywhere but its buttons and fields, also between the items.
    void clickOnTheRow()
    {
        QFETCH(Kind, kind);
        QFETCH(int, edits);
        QFETCH(int, uses);
        Calls calls;
        StyleRow row(fieldsFor(kind, false, calls));
        showRow(row);
        // The name, the icon tile, the gap six pixels to the left of the dictate field, and a
        // point near the top left corner. The last two are meant to lie between or beside the
        // items.
        const QList<QPoint> places{centreOf(&row, row.nameText()), centreOf(&row, row.tile()),
                                   QPoint(row.dictateField()->x() - 6, row.height() / 2), QPoint(3, 3)};
        for (const QPoint& at : places) {
            // A snapshot for each click, so one place that does nothing can't be hidden by another
            // that fires twice.
            const Calls before = calls;
            clickAt(&row, at);
            QCOMPARE(calls.edit - before.edit, edits);
            QCOMPARE(calls.use - before.use, uses);
            QCOMPARE(calls.remove, 0);
        }
        // The dash takes the pointer for its help, and the click still reaches the row.
        if (row.rewriteDash()) {
            clickAt(&row, centreOf(&row, row.rewriteDash()));
            // Four places and the dash make five clicks, and each gives either one edit or one
            // use. Of the two kinds here only the phone style has a dash, so the five are all
            // uses.
            QCOMPARE(calls.edit + calls.use, 5);
        }
    }

    void clickOnItsButtonsAndFields()
    {
        Calls calls;
        StyleRow row(fieldsFor(Kind::custom, false, calls));
        showRow(row);
        // Without the hover the buttons are hidden, and the clicks meant for them would land on
        // the row behind.
        hoverOn(&row);
        // A layout change is normally handled later by a posted event. Activating it now gives the
        // buttons their final geometry before their positions are read.
        row.layout()->activate();
        clickAt(&row, centreOf(&row, row.editButton()));
        QCOMPARE(calls.edit, 1);
        QCOMPARE(calls.use, 0);
        // Just off the round face of the button: still not a click on the row.
        clickAt(&row, row.removeButton()->geometry().topLeft() + QPoint(1, 1));
        // Neither count may move: the corner belongs to the button, but it neither removes the
        // style nor falls through to the row as an edit.
        QCOMPARE(calls.remove, 0);
        QCOMPARE(calls.edit, 1);
        clickAt(&row, centreOf(&row, row.removeButton()));
        QCOMPARE(calls.remove, 1);
        QCOMPARE(calls.edit, 1);
        QCOMPARE(calls.use, 0);

        // The dictate field records instead, and Backspace clears through the binding.
        clickAt(&row, centreOf(&row, row.dictateField()));
        QVERIFY(row.dictateField()->recording().recording());
        pressKey(row.dictateField(), xBackspace);
        QVERIFY(!row.dictateField()->recording().recording());
        // One write of nullopt, which is how a cleared key is passed on. The extra parentheses
        // keep the commas of the type and the list from splitting the macro's arguments.
        QCOMPARE(calls.dictate, (QList<std::optional<Hotkey>>{std::nullopt}));
        // The field shows the bound value again, which the owner has not changed.
        QCOMPARE(row.dictateField()->hotkey(), std::optional<Hotkey>(rightAlt));

        clickAt(&row, centreOf(&row, row.rewriteField()));
        QVERIFY(row.rewriteField()->recording());
        pressKey(row.rewriteField(), xBackspace);
        QCOMPARE(calls.rewrite, (QList<std::optional<Shortcut>>{std::nullopt}));
        QCOMPARE(calls.edit, 1);
        // Starting and clearing a recording in both fields has not reached the row's own click
        // handling.
        QCOMPARE(calls.use, 0);
    }

    // The hovered fill of a card's first and last rows stays inside its corners.
    void hoverKeepsToTheCardsCorners()
    {
        Calls calls;
        DivuSettingsCard card;
        auto* first = new StyleRow(fieldsFor(Kind::smart, false, calls));
        auto* last = new StyleRow(fieldsFor(Kind::custom, false, calls));
        card.addRow(first);
        card.addRow(last);
        const QSize size(640, card.sizeHint().height());
        card.resize(size);
        // The same card at the same size and in the light scheme both times, so the two pictures
        // can differ by the hover alone.
        const QImage before = picture(&card, false, size);
        hoverOn(first);
        hoverOn(last);
        const QImage after = picture(&card, false, size);
        for (const QPoint corner : {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
                                    QPoint(size.width() - 1, size.height() - 1)})
            QCOMPARE(pixel(after, corner.x(), corner.y()), pixel(before, corner.x(), corner.y()));
        // Inside the corners the fill shows.
        QVERIFY(pixel(after, size.width() / 2, 2) != pixel(before, size.width() / 2, 2));
        // The mirror of the check at the top: the last pixel line is height - 1, so height - 3
        // lies two lines above it, just as y = 2 lies two below the first.
        QVERIFY(pixel(after, size.width() / 2, size.height() - 3) != pixel(before, size.width() / 2, size.height() - 3));
    }

    void renders_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // Rows of each kind: in use, hovered, with a clash and plain.
    void renders()
    {
        QFETCH(bool, dark);
        Calls calls;
        DivuSettingsCard card;
        const QList<std::pair<Kind, const char*>> styles{{Kind::plain, "Plain"}, {Kind::smart, "Smart"},
                                                         {Kind::custom, "Email"}, {Kind::profile, "Tweet"}};
        QList<StyleRow*> rows;
        for (const auto& [kind, name] : styles) {
            // The plain style is the one in use; the other three are not.
            StyleRow::Fields f = fieldsFor(kind, kind == Kind::plain, calls);
            f.mode.name = QString::fromLatin1(name);
            f.mode.icon = kind == Kind::plain ? QStringLiteral("text.alignleft")
                          : kind == Kind::profile ? QStringLiteral("quote.opening")
                                                  : f.mode.icon;
            if (kind == Kind::custom)
                f.clash = QStringLiteral("Same keys as Smart's Rewrite");
            // Shows an empty dictate field: the constant binding has no key.
            if (kind == Kind::profile)
                f.dictate = DivuBinding<std::optional<Hotkey>>::constant(std::nullopt);
            auto* row = new StyleRow(f);
            card.addRow(row);
            rows << row;
        }
        card.resize(640, card.sizeHint().height());
        // The second row, Smart, is the hovered one, so the picture has its buttons and fill next
        // to rows at rest.
        hoverOn(rows[1]);
        const QImage image = picture(&card, dark, QSize(640, card.sizeHint().height()));
        // The data tag goes into the name, so the light and dark runs keep separate pictures,
        // rows-light and rows-dark.
        QVERIFY(keepPicture(image, QStringLiteral("style-renders"),
                            QStringLiteral("rows-") + QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(TestStyleRow)
#include "TestStyleRow.moc"
