/*
 * Checks the settings building blocks from the inside out: rows, the card that holds them and
 * draws their separators, the section that adds a header and a note, and the scrolling page around
 * it all. Most tests build one of these, render it with picture() to settle the layout, then
 * compare geometry, pixels and accessible names. Rows with a control work through a getter and
 * setter pair, so those tests keep the value in a local variable and watch it change when a click
 * is sent.
 */
#include "PemzoClipboardKit/DivuTestHelpers.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsPage.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace pemzo;
using namespace pemzo::testing;

namespace {

// Long enough to need more than two lines at the widths used below, which is what sets a cut hint
// apart from a wrapped note.
const QString longText = QStringLiteral("Choosing a clip pastes it at once into the app you were using, so there is no need to press Ctrl+V afterwards, which saves a step each time you pick one from the list.");

} // namespace

class TestDivuSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A header appears when there is a title or an accessory; info alone doesn't bring one about.
    // Where a header has info, the button's name comes from the title, as in "About History", or
    // is "More information" when there is no title to refer to.
    void headerRules_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("info");
        QTest::addColumn<bool>("accessory");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QString>("infoName");
        // An empty string in the table means "not given".
        QTest::newRow("title only") << QStringLiteral("History") << QString() << false << true << QString();
        QTest::newRow("title and info") << QStringLiteral("History") << QStringLiteral("Why") << false << true << QStringLiteral("About History");
        QTest::newRow("info alone shows nothing") << QString() << QStringLiteral("Why") << false << false << QString();
        QTest::newRow("accessory alone") << QString() << QString() << true << true << QString();
        QTest::newRow("accessory and info without title") << QString() << QStringLiteral("Why") << true << true << QStringLiteral("More information");
        QTest::newRow("nothing") << QString() << QString() << false << false << QString();
    }

    void headerRules()
    {
        QFETCH(QString, title);
        QFETCH(QString, info);
        QFETCH(bool, accessory);
        QFETCH(bool, header);
        QFETCH(QString, infoName);
        auto given = [](const QString& s) { return s.isEmpty() ? std::nullopt : std::optional(s); };
        // Made before the section and handed to it, but kept in a variable so that its place can
        // be checked later.
        QWidget* extra = accessory ? DivuButton::quiet(QStringLiteral("Clear"), DivuPalette::hot()) : nullptr;
        DivuSettingsSection section(given(title), given(info), std::nullopt, DivuPalette::muted(), extra);
        section.addRow(new DivuSettingsRow(QStringLiteral("Row"), std::nullopt, std::nullopt, DivuPalette::muted(), QStringLiteral("v")));
        picture(&section, false, {400, 120});
        QCOMPARE(section.header() != nullptr, header);
        // Without a header there is no title or button to look at, and header() is null.
        if (!header)
            return;
        QVERIFY(section.header()->height() >= 18);
        if (!title.isEmpty()) {
            QCOMPARE(section.titleText()->text(), title);
            QCOMPARE(section.titleText()->x(), 14);
            QVERIFY(qAbs(DivuFont::designSize(section.titleText()->textFont()) - 12) < 0.01);
            // The heading role lets a screen reader announce the title and jump between sections.
            QCOMPARE(QAccessible::queryAccessibleInterface(section.titleText())->role(), QAccessible::Heading);
        }
        // The expected name does double duty: when it is empty, there must be no info button at
        // all.
        QCOMPARE(section.infoButton() != nullptr, !infoName.isEmpty());
        if (section.infoButton())
            QCOMPARE(QAccessible::queryAccessibleInterface(section.infoButton())->text(QAccessible::Name), infoName);
        if (accessory) {
            // At the right end, 2 in from the edge.
            QCOMPARE(extra->geometry().right(), section.header()->width() - 1 - 2);
        }
    }

    void separatorsInAGroup()
    {
        // Rows inside a group row: the group's top row opens the card when the group does.
        for (const bool groupFirst : {true, false}) {
            DivuSettingsCard card;
            // The extra plain row pushes the group down, so the same top row then needs a
            // separator.
            if (!groupFirst)
                card.addRow(new DivuCardRow(nullptr));
            auto* group = new QWidget;
            auto* column = new QVBoxLayout(group);
            auto* top = new DivuCardRow(nullptr);
            auto* next = new DivuCardRow(nullptr);
            column->addWidget(top);
            column->addWidget(next);
            card.addRow(group);
            // Being first in its own group isn't enough: top goes without a line when the group
            // itself opens the card. The second row has a neighbour above it in both cases and
            // keeps its line. Nothing is rendered here, so the answer can't depend on painting.
            QCOMPARE(DivuSettingsCard::showsSeparator(top), !groupFirst);
            QVERIFY(DivuSettingsCard::showsSeparator(next));
        }
    }

    void cardSeparators()
    {
        DivuSettingsCard card;
        QList<DivuSettingsRow*> rows;
        for (const char* label : {"First", "Second", "Third"}) {
            auto* row = new DivuSettingsRow(QString::fromLatin1(label), std::nullopt, std::nullopt, DivuPalette::muted(), QStringLiteral("v"));
            rows << row;
            card.addRow(row);
        }
        // One card is rendered in both schemes, so colours kept from the light pass would show up
        // in the dark one.
        for (bool dark : {false, true}) {
            const auto s = schemeOf(dark);
            const QImage image = picture(&card, dark, {300, 120});
            const QColor surface = over(DivuPalette::surface().resolve(s), inkOf(dark));
            // Both colours are translucent, so the order matters: surface over the window's ink
            // first, then the hairline over that. In light, a channel of 246 becomes about 253 and
            // then about 230.
            const QColor line = over(DivuPalette::hairline().resolve(s), surface);
            QVERIFY(!DivuSettingsCard::showsSeparator(rows[0]));
            // The first row's top is the card's own edge, drawn once, not twice.
            QCOMPARE_COLOR(pixel(image, 100, 0), line);
            for (int i = 1; i < rows.size(); ++i) {
                QVERIFY(DivuSettingsCard::showsSeparator(rows[i]));
                const int y = rows[i]->y();
                // The line starts 14 in: under the text, not under the inset.
                QCOMPARE_COLOR(pixel(image, 14, y), line);
                QCOMPARE_COLOR(pixel(image, 150, y), line);
                // At 10 the pixel is still inside the 14 wide inset, so the card's surface shows
                // and not the line.
                QCOMPARE_COLOR(pixel(image, 10, y), surface);
                // Surface again one pixel lower, so the separator is a single pixel thick.
                QCOMPARE_COLOR(pixel(image, 150, y + 1), surface);
            }
            // Rounded corners: the very corner shows the window.
            QCOMPARE_COLOR(pixel(image, 0, 0), inkOf(dark));
        }
    }

    // The height is the content plus 7 above and 7 below, but at least 40. So 4 + 14 = 18 is
    // raised to 40, 26 + 14 is exactly 40, and 60 + 14 gives 74.
    void rowsAreAtLeast40High_data()
    {
        QTest::addColumn<int>("contentHeight");
        QTest::addColumn<int>("rowHeight");
        QTest::newRow("tiny content") << 4 << 40;
        QTest::newRow("just fits") << 26 << 40;
        QTest::newRow("tall content grows the row") << 60 << 74;
    }

    void rowsAreAtLeast40High()
    {
        QFETCH(int, contentHeight);
        QFETCH(int, rowHeight);
        DivuSettingsCard card;
        auto* content = new QWidget;
        content->setFixedSize(50, contentHeight);
        auto* row = new DivuCardRow(content, 7);
        card.addRow(row);
        card.addRow(new DivuSettingsRow(QStringLiteral("Plain"), std::nullopt, std::nullopt, DivuPalette::muted(), QStringLiteral("v")));
        // Rendered at the height the card asks for, so no spare room can stretch the rows and blur
        // the result.
        picture(&card, false, {300, card.sizeHint().height()});
        QCOMPARE(row->height(), rowHeight);
        QCOMPARE(content->x(), 14);
        // The plain row stays at the minimum however tall its neighbour grows.
        QCOMPARE(card.rows().at(1)->height(), 40);
    }

    void hintIsCutWhileNoteWraps()
    {
        DivuSettingsSection section(QStringLiteral("History"), std::nullopt, longText, DivuPalette::hot());
        auto* row = new DivuSettingsRow(QStringLiteral("Paste directly"), std::nullopt, longText, DivuPalette::muted(),
                                        new DivuSwitch(QStringLiteral("Paste directly"), DivuBinding<bool>::local(true)));
        section.addRow(row);
        // heightForWidth() is negative for a widget whose height doesn't depend on its width; 300
        // stands in for that case. Otherwise the section gets just the height its wrapped note
        // needs.
        picture(&section, false, {320, section.heightForWidth(320) > 0 ? section.heightForWidth(320) : 300});

        DivuText* hint = row->hintText();
        QVERIFY(hint);
        const QStringList hintLines = hint->linesAt(hint->width());
        QCOMPARE(hintLines.size(), 2);
        // U+2026 is the ellipsis, the sign that text was left out after the second line.
        QVERIFY(hintLines.last().endsWith(QChar(0x2026)));
        const QFontMetrics hfm(hint->textFont());
        // Line spacing includes the leading, the gap between two lines. The last line has none
        // after it, so one leading is taken off.
        QCOMPARE(hint->height(), 2 * hfm.lineSpacing() - hfm.leading());
        QVERIFY(qAbs(DivuFont::designSize(hint->textFont()) - 11.5) < 0.01);

        DivuText* note = section.noteText();
        QVERIFY(note);
        QCOMPARE(note->color(), DivuPalette::hot());
        const QStringList noteLines = note->linesAt(note->width());
        QVERIFY(noteLines.size() > 2);
        // Joining the lines must give back the whole text. simplified() evens out the white space
        // at the breaks on both sides.
        QCOMPARE(noteLines.join(QLatin1Char(' ')).simplified(), longText.simplified());
        const QFontMetrics nfm(note->textFont());
        QVERIFY(note->height() >= int(noteLines.size()) * nfm.lineSpacing() - nfm.leading());
        // mapTo() gives the place in the section even if the note sits inside another widget. The
        // 28 taken off the width below is this 14 on both sides.
        QCOMPARE(note->mapTo(&section, QPoint(0, 0)).x(), 14);
        QCOMPARE(note->width(), section.width() - 28);
    }

    // When a row is too narrow for both, the value gives way: the label keeps the full width it
    // asks for and the value is squeezed below its own.
    void labelKeepsItsRoom()
    {
        auto* value = new DivuText(QStringLiteral("a long value that will not fit here"), DivuFont::system(13), DivuPalette::muted());
        DivuSettingsRow row(QStringLiteral("Launch at login"), std::nullopt, std::nullopt, DivuPalette::muted(), value);
        picture(&row, false, {220, 40});
        QCOMPARE(row.labelText()->width(), row.labelText()->sizeHint().width());
        QVERIFY(value->width() < value->sizeHint().width());
        // Ties the value to the label's actual end, so a squeezed value can't slide under the
        // text.
        QVERIFY(value->x() >= row.labelText()->geometry().right() + 12);
    }

    void rowInfoIsAboutItsLabel()
    {
        DivuSettingsRow row(QStringLiteral("Sounds"), QStringLiteral("Plays a tick."), std::nullopt, DivuPalette::muted(), QStringLiteral("On"));
        QVERIFY(row.infoButton());
        // The name is built from the row's label, so several info buttons on a page can be told
        // apart by ear.
        QCOMPARE(QAccessible::queryAccessibleInterface(row.infoButton())->text(QAccessible::Name), QStringLiteral("About Sounds"));
        QCOMPARE(row.infoButton()->text(), QStringLiteral("Plays a tick."));
        // The row was given a plain string, and value() returns a general widget. The cast shows
        // that the string was wrapped in a text widget, which then takes the muted colour.
        auto* value = qobject_cast<DivuText*>(row.value());
        QVERIFY(value);
        QCOMPARE(value->color(), DivuPalette::muted());
    }

    void toggleRow()
    {
        // Declared before the row so that it outlives it: both lambdas hold a reference to this
        // variable.
        bool on = false;
        DivuToggleRow row(QStringLiteral("Paste directly"), std::nullopt, QStringLiteral("Hint"), {[&] { return on; }, [&](bool v) { on = v; }});
        picture(&row, false, {300, 50});
        DivuSwitch* toggle = row.toggle();
        QCOMPARE(QAccessible::queryAccessibleInterface(toggle)->text(QAccessible::Name), QStringLiteral("Paste directly"));
        QCOMPARE(row.hintText()->color(), DivuPalette::muted());
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(16, 9));
        QVERIFY(on);
        // Disabling a widget disables its children too, so the switch must ignore the next click.
        // The value is true by now, and a click that got through would turn it off.
        row.setEnabled(false);
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(16, 9));
        QVERIFY(on);
    }

    // A row is marked when its value equals the selection, whatever its position. That is why a
    // selection outside the list marks nothing and two options with the value 1 are both marked.
    void choiceRows_data()
    {
        QTest::addColumn<QList<DivuOption>>("options");
        QTest::addColumn<QVariant>("selection");
        QTest::addColumn<QList<bool>>("marked");
        const QList<DivuOption> looks{{QStringLiteral("system"), QStringLiteral("System")}, {QStringLiteral("light"), QStringLiteral("Light")}, {QStringLiteral("dark"), QStringLiteral("Dark")}};
        QTest::newRow("one selected") << looks << QVariant(QStringLiteral("light")) << QList<bool>{false, true, false};
        QTest::newRow("no match marks none") << looks << QVariant(QStringLiteral("sepia")) << QList<bool>{false, false, false};
        QTest::newRow("shared value marks both")
            << QList<DivuOption>{{1, QStringLiteral("One")}, {1, QStringLiteral("Also one")}, {2, QStringLiteral("Two")}} << QVariant(1) << QList<bool>{true, true, false};
    }

    void choiceRows()
    {
        QFETCH(QList<DivuOption>, options);
        QFETCH(QVariant, selection);
        QFETCH(QList<bool>, marked);
        DivuSettingsCard card;
        QVariant current = selection;
        int writes = 0;
        // The rows go straight into the card, one per option. The binding reads and writes the
        // local value, and the counter tells a click that wrote something from one that did
        // nothing.
        auto* rows = new DivuChoiceRows(&card, options, {[&] { return current; }, [&](const QVariant& v) { current = v; ++writes; }});
        QCOMPARE(card.rows().size(), options.size());
        const QImage image = picture(&card, false, {300, card.sizeHint().height()});
        const auto s = DivuScheme::Value::light;
        for (int i = 0; i < options.size(); ++i) {
            DivuChoiceRow* row = rows->rows()[i];
            QCOMPARE(row->isSelected(), marked[i]);
            QCOMPARE(row->mark(), marked[i] ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
            QCOMPARE(row->markColor(), (marked[i] ? DivuPalette::amber() : DivuPalette::faint()).resolve(s));
            QCOMPARE(row->labelFont().weight(), marked[i] ? QFont::Medium : QFont::Normal);
            QVERIFY(row->height() >= 40);
            // The selected state has to reach assistive tools as well, since the mark itself is
            // just a picture.
            QCOMPARE(QAccessible::queryAccessibleInterface(row)->state().selected, marked[i]);
            // The mark's middle: an amber disc when selected, an empty ring otherwise.
            const QPoint centre = row->geometry().topLeft() + QPoint(row->width() - 14 - 8, row->height() / 2);
            // Sampled 5 left of the centre: within the disc when the row is selected, and in the
            // hollow of the ring when it isn't.
            const QColor shown = pixel(image, centre.x() - 5, centre.y());
            const QColor surface = over(DivuPalette::surface().resolve(s), inkOf(false));
            if (marked[i])
                QCOMPARE_COLOR(shown, DivuPalette::amber().resolve(s));
            else
                QCOMPARE_COLOR(shown, surface);
        }
        // A click writes that row's value; a click in the inset does nothing.
        DivuChoiceRow* last = rows->rows().last();
        QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(5, 20));
        QCOMPARE(writes, 0);
        QTest::mouseClick(last, Qt::LeftButton, {}, QPoint(40, 20));
        QCOMPARE(current, options.last().value);
        QCOMPARE(writes, 1);
        // The row isn't told anything after the click; it has to pick the new value up through the
        // binding.
        QVERIFY(last->isSelected());
        // The card is disabled, not the row, so this checks that the state reaches the rows inside
        // it.
        card.setEnabled(false);
        QTest::mouseClick(rows->rows().first(), Qt::LeftButton, {}, QPoint(40, 20));
        QCOMPARE(writes, 1);
    }

    void page()
    {
        DivuSettingsPage page(QStringLiteral("General"));
        auto* section = new DivuSettingsSection(QStringLiteral("History"), std::nullopt, std::nullopt, DivuPalette::muted());
        section->addRow(new DivuSettingsRow(QStringLiteral("Row"), std::nullopt, std::nullopt, DivuPalette::muted(), QStringLiteral("v")));
        page.addSection(section);
        const QImage image = picture(&page, true, {400, 300});
        DivuText* title = page.titleText();
        QCOMPARE(QAccessible::queryAccessibleInterface(title)->role(), QAccessible::Heading);
        QVERIFY(qAbs(DivuFont::designSize(title->textFont()) - 20) < 0.01);
        QCOMPARE(title->textFont().weight(), QFont::DemiBold);
        QCOMPARE(title->geometry().topLeft(), QPoint(24, 18));
        QCOMPARE(section->x(), 24);
        // Measured against the viewport, not the page, because a scroll bar may take some of the
        // page's width. The 48 is 24 on both sides.
        QCOMPARE(section->width(), page.viewport()->width() - 48);
        // bottom() is the title's last pixel, so 1 is added to get past it before the gap of 24.
        QCOMPARE(section->y(), title->geometry().bottom() + 1 + 24);
        // The page lets the window's ink show through.
        QCOMPARE_COLOR(pixel(image, 5, 5), inkOf(true));
        // Near the lower edge, below the single short section, so the empty part of the page is
        // covered too.
        QCOMPARE_COLOR(pixel(image, 200, 295), inkOf(true));
    }

    // A page taller than the window scrolls with a bar whose track is the
    // page's own ground, light or dark, and whose handle still shows.
    void aLongPageScrollsOnItsOwnGround()
    {
        for (bool dark : {false, true}) {
            DivuSettingsPage page(QStringLiteral("General"));
            // Twelve sections with a row of at least 40 each need 480 or more, well over the 300
            // of the window, so the page has to scroll.
            for (int i = 0; i < 12; ++i) {
                auto* section = new DivuSettingsSection(QStringLiteral("Section"), std::nullopt, std::nullopt, DivuPalette::muted());
                section->addRow(new DivuSettingsRow(QStringLiteral("Row"), std::nullopt, std::nullopt, DivuPalette::muted(), QStringLiteral("v")));
                page.addSection(section);
            }
            const QImage image = picture(&page, dark, {400, 300});
            QScrollBar* bar = page.verticalScrollBar();
            QVERIFY(bar->maximum() > 0);
            // The bar has coordinates of its own, so its middle is mapped to the page before it
            // can be used on the page's image.
            const int x = bar->mapTo(&page, bar->rect().center()).x();
            // The page hasn't been scrolled, so the handle is at the top: y = 290 hits the bare
            // track and y = 10 below hits the handle. The handle must differ from the ground by
            // more than the tolerance of 8, or it would be lost against it.
            QCOMPARE_COLOR(pixel(image, x, 290), inkOf(dark));
            QVERIFY2(!close(pixel(image, x, 10), inkOf(dark), 8), qPrintable(describe(pixel(image, x, 10))));
        }
    }
};

QTEST_MAIN(TestDivuSettings)
#include "TestDivuSettings.moc"
