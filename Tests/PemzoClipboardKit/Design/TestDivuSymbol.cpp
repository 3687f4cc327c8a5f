// The symbols the windows name each get a glyph of their own, drawn inside
// the box they are given.

#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/History/HistoryFilter.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryModelBinding.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"
#include "PemzoClipboardKit/SettingsPages/ModeEditor.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"
#include "PemzoSyncCore/AI/AIProfiles.h"
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace pemzo;

namespace {

// With a margin of 8 around a box of 16 the canvas is 32 by 32 pixels, so a glyph that spills over
// any edge of its box leaves ink that can be counted instead of being clipped by the image.
constexpr int side = 16;
constexpr int margin = 8;
// Starts at (8, 8) and covers pixels 8 to 23 on both axes. The same rectangle is given to the
// painter and used for counting, so the two can't drift apart.
const QRect box(margin, margin, side, side);
const QColor ink(20, 20, 20);

// Paints one symbol alone on a clear canvas, so that every pixel with alpha afterwards came from
// the symbol. Two results can be compared with == to tell whether two names draw the same picture.
QImage drawn(const QString& name, QFont::Weight weight = QFont::Normal)
{
    QImage image(side + 2 * margin, side + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory. Without this fill, leftover bytes would count as
    // ink and equal glyphs could compare as different.
    image.fill(Qt::transparent);
    QPainter p(&image);
    DivuSymbol::paint(&p, name, QRectF(box), ink, side, weight);
    // Finishes painting before the image is handed on, so the painter no longer holds it when the
    // caller reads the pixels.
    p.end();
    return image;
}

// What a picture holds, split at the edge of the box. The two counts treat faint and solid pixels
// alike, while the weight tells them apart.
struct Ink {
    int inside = 0;
    int outside = 0;
    // A full box of opaque pixels gives 16 * 16 * 255 = 65280. Summing alpha rather than counting
    // pixels lets a soft edge count for less than a solid area.
    qint64 weight = 0; // the alpha summed over the box
};

// Walks the whole canvas, margin included, and sorts each painted pixel by its position.
Ink inkOf(const QImage& image)
{
    Ink out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(image.pixel(x, y));
            // Only fully clear pixels are skipped: an antialiased edge with an alpha of 1 still
            // counts as a pixel, so even a faint spill into the margin is noticed.
            if (alpha == 0)
                continue;
            // QRect::contains takes the edge pixels as inside: 8 and 23 belong to the box, 7 and
            // 24 don't.
            if (box.contains(x, y)) {
                ++out.inside;
                out.weight += alpha;
            } else {
                ++out.outside;
            }
        }
    }
    return out;
}

// Names the windows, notices and menus use as they stand.
const QStringList namedInWindows = {
    // The menu-bar window: footer, launcher and send buttons, the dictate button, the hidden-icon note.
    QStringLiteral("clock.arrow.circlepath"), QStringLiteral("chart.bar"), QStringLiteral("gearshape"),
    QStringLiteral("power"), QStringLiteral("waveform.badge.magnifyingglass"), QStringLiteral("paperplane"),
    QStringLiteral("mic.fill"), QStringLiteral("menubar.rectangle"),
    // Notices.
    QStringLiteral("paperplane.fill"), QStringLiteral("exclamationmark.triangle"),
    QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("key.fill"), QStringLiteral("photo"),
    QStringLiteral("doc.on.clipboard"), QStringLiteral("doc.text"), QStringLiteral("memorychip"),
    // The tray's states and menu.
    QStringLiteral("doc.on.clipboard.fill"), QStringLiteral("pause.circle"), QStringLiteral("mic"),
    // The history window and the design controls.
    QStringLiteral("magnifyingglass"), QStringLiteral("xmark.circle.fill"), QStringLiteral("cursorarrow.click.2"),
    QStringLiteral("trash"), QStringLiteral("checkmark.circle.fill"), QStringLiteral("circle"),
    QStringLiteral("pin.fill"), QStringLiteral("arrow.up.circle"), QStringLiteral("chevron.down"),
    QStringLiteral("chevron.up.chevron.down"), QStringLiteral("info.circle"), QStringLiteral("minus"),
    QStringLiteral("plus"),
    // The recording pill.
    QStringLiteral("hourglass"), QStringLiteral("xmark"), QStringLiteral("sparkles"), QStringLiteral("text.alignleft"),
    // The settings window: the fold-away groups, What's new and the volume.
    QStringLiteral("chevron.right"), QStringLiteral("speaker.fill"), QStringLiteral("speaker.wave.3.fill"),
    // The style rows' buttons.
    QStringLiteral("pencil"), QStringLiteral("minus.circle"),
    // The local model's tile.
    QStringLiteral("cpu"),
    // The dictation pane.
    QStringLiteral("play.fill"), QStringLiteral("stop.fill"), QStringLiteral("exclamationmark.triangle.fill"),
    QStringLiteral("doc.on.doc"), QStringLiteral("text.insert"), QStringLiteral("arrow.clockwise"), QStringLiteral("trash"),
    // The transcript's search field.
    QStringLiteral("chevron.up"),
    // The reader window.
    QStringLiteral("film"), QStringLiteral("waveform.slash"), QStringLiteral("stop.circle"), QStringLiteral("lock"),
    QStringLiteral("clock"),
    // The backups: the restore window's phases and the notices.
    QStringLiteral("arrow.counterclockwise.icloud"), QStringLiteral("icloud.and.arrow.down"),
    QStringLiteral("checkmark.circle"), QStringLiteral("exclamationmark.icloud"), QStringLiteral("checkmark.icloud"),
    QStringLiteral("icloud.slash"),
    // The batch window.
    QStringLiteral("folder"), QStringLiteral("folder.fill"), QStringLiteral("tray.and.arrow.down"),
    QStringLiteral("icloud.and.arrow.down"), QStringLiteral("xmark.circle"), QStringLiteral("minus.circle"),
    QStringLiteral("exclamationmark.triangle.fill"), QStringLiteral("checkmark.circle.fill"),
    QStringLiteral("chevron.right"),
};

// Joins the fixed list above with the names that modes, styles, settings pages and history filters
// hand out at run time. A symbol added to one of those sources is therefore tested without a
// change here, while a name written straight into a window has to be added to the list by hand.
QStringList usedNames()
{
    QStringList names = namedInWindows;
    for (const DictationMode& mode : DictationMode::builtIn())
        names.append(mode.icon);
    // A default-constructed mode has an icon too, which needn't be one of the built-in modes'
    // icons.
    names.append(DictationMode().icon);
    names.append(ModeEditor::icons());
    // Every icon a style may name, from the phone or built in.
    names.append(AIProfiles::symbols().values());
    for (const AIProfile& style : AIProfiles::defaults())
        names.append(AIProfiles::symbol(style));
    for (SettingsPage page : SettingsPages::allCases())
        names.append(SettingsPages::symbol(page));
    for (HistoryFilter filter : HistoryFilters::allCases()) {
        names.append(HistoryFilters::symbol(filter));
        // The view rules may choose another symbol than the filter's own, so both are collected.
        names.append(HistoryViewRules::filterSymbol(HistoryModelBinding::caseName(filter), HistoryModel::phoneSymbol()));
    }
    // The sources overlap and the fixed list repeats names under several headings, such as
    // "trash". Each name should become one test row.
    names.removeDuplicates();
    return names;
}

// Serves as the reference for the placeholder: a known symbol has to look different from what this
// name draws.
const QString unknownName = QStringLiteral("no.such.symbol");

} // namespace

class TestDivuSymbol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls the slot with the _data suffix first, then runs the slot of the same name once
    // per row.
    void usedNameHasItsOwnGlyph_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString& name : usedNames())
            QTest::newRow(qPrintable(name)) << name;
    }

    void usedNameHasItsOwnGlyph()
    {
        QFETCH(QString, name);
        QVERIFY(DivuSymbol::isKnown(name));
        // The weight goes into the painting, so each one is drawn and measured by itself: a glyph
        // may fit its box at Normal and spill over at Bold.
        for (QFont::Weight weight : {QFont::Normal, QFont::Medium, QFont::DemiBold, QFont::Bold}) {
            const QImage image = drawn(name, weight);
            const Ink found = inkOf(image);
            // Asks for at least 16 touched pixels, as many as a line one pixel thick across the
            // whole box. An empty picture or a stray dot fails.
            QVERIFY2(found.inside >= side, qPrintable(QStringLiteral("%1 pixels of ink").arg(found.inside)));
            QVERIFY2(found.outside == 0, qPrintable(QStringLiteral("%1 pixels outside the box").arg(found.outside)));
            // The placeholder is drawn at the same weight, since a difference in weight alone
            // could make the two pictures differ and hide a missing glyph.
            QVERIFY2(image != drawn(unknownName, weight), "drawn as the placeholder");
        }
    }

    void unknownNameGetsThePlaceholder()
    {
        QVERIFY(!DivuSymbol::isKnown(unknownName));
        QVERIFY(!DivuSymbol::isKnown(QString()));
        // The placeholder has to leave visible ink, so that an unknown name doesn't end up as an
        // empty space.
        QVERIFY(inkOf(drawn(unknownName)).inside > 0);
        // Two different unknown names give the same picture, so the placeholder doesn't depend on
        // the name. The comparison in usedNameHasItsOwnGlyph relies on this.
        QCOMPARE(drawn(QStringLiteral("another.unknown")), drawn(unknownName));
    }

    void filledVariantIsFilled_data()
    {
        QTest::addColumn<QString>("outline");
        // These are the outline names only. The test appends ".fill" itself, so both forms of each
        // name have to exist.
        for (const char* name : {"pin", "mic", "paperplane", "exclamationmark.triangle", "doc.on.clipboard"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void filledVariantIsFilled()
    {
        QFETCH(QString, outline);
        const qint64 lines = inkOf(drawn(outline)).weight;
        const qint64 solid = inkOf(drawn(outline + QStringLiteral(".fill"))).weight;
        // The filled form needs over a tenth more ink than the outline: an outline of 10000 asks
        // for more than 11000. Multiplying before dividing keeps the tenth, which 11 / 10 in whole
        // numbers would drop.
        QVERIFY2(solid > lines * 11 / 10, qPrintable(QStringLiteral("outline %1, filled %2").arg(lines).arg(solid)));
    }
};

QTEST_MAIN(TestDivuSymbol)
#include "TestDivuSymbol.moc"
