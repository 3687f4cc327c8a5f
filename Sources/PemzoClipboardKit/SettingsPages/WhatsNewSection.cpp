/*
 * Lists releases as rows that fold open and shut, with headings painted by hand. The section's set
 * of open versions is the one record of what is open. Activating a heading calls the section's
 * toggle(), which changes the set and then has the matching rows show or hide their bodies and
 * repaint their headings. While painting, a heading asks the section whether its chevron points
 * down, so the set must change before the repaint.
 */
#include "PemzoClipboardKit/SettingsPages/WhatsNewSection.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace pemzo {

namespace {

constexpr qreal gap = 8;
constexpr qreal chevronSize = 10;
constexpr qreal dotSize = 3.5;

QFont versionFont() { return DivuFont::system(13, QFont::DemiBold, DivuFont::Design::monospaced); }
QFont tagFont() { return DivuFont::system(10.5, QFont::DemiBold); }
QFont titleFont() { return DivuFont::system(13); }
QFont dateFont() { return DivuFont::system(11.5); }
QFont changeFont() { return DivuFont::system(12.5); }

// Widths stay fractional here; sizeHint() and paintEvent() both measure with this, so the space
// asked for matches what is drawn.
qreal advance(const QFont& font, const QString& text) { return QFontMetricsF(font).horizontalAdvance(text); }

// The bullet before a change: a dot whose foot sits 2 above the first line's baseline.
class ChangeDot : public QWidget {
public:
    explicit ChangeDot(QWidget* parent)
        : QWidget(parent)
    {
        const QFontMetrics fm(changeFont());
        // The 3.5 dot gets a widget 4 wide, so its edge is not cut off. The height is one line of
        // change text, which keeps the dot beside the first line when the text wraps.
        setFixedSize(int(std::ceil(dotSize)), fm.height());
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(DivuPalette::faint().resolve(this));
        // With an ascent of 12 the dot runs from 6.5 down to 10, which is 2 above the baseline.
        const qreal baseline = QFontMetricsF(changeFont()).ascent();
        p.drawEllipse(QRectF(0, baseline - 2 - dotSize, dotSize, dotSize));
    }
};

// Returns a line without a parent, for the caller's layout to take over. The text is also appended
// to the given list, which therefore keeps the order of the changes.
QWidget* changeLine(const QString& change, QList<DivuText*>* texts)
{
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    row->addWidget(new ChangeDot(line), 0, Qt::AlignTop);
    auto* text = new DivuText(change, changeFont(), DivuPalette::muted(), line);
    text->setWrap(DivuText::Wrap::wrap);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(text, 1, Qt::AlignTop);
    texts->append(text);
    return line;
}

} // namespace

WhatsNewHeading::WhatsNewHeading(const Changelog::Release& release, bool current, WhatsNewSection* section,
                                 QWidget* parent)
    : DivuControl(parent)
    , m_release(release)
    , m_current(current)
    , m_section(section)
{
    // The heading's texts are painted rather than held in child labels, so the version and title
    // are spelled out here for screen readers.
    setAccessibleName(QStringLiteral("Version ") + release.version + QStringLiteral(", ") + release.title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString WhatsNewHeading::tag() const { return m_current ? WhatsNewSection::tagText : QString(); }

bool WhatsNewHeading::pointsDown() const { return m_section->isOpen(m_release.version); }

QSize WhatsNewHeading::sizeHint() const
{
    // Adds up the parts in drawing order, each text followed by a gap, with the chevron last. The
    // tag adds its own width and gap on the running release only.
    qreal w = advance(versionFont(), version()) + gap + advance(titleFont(), title()) + gap
        + advance(dateFont(), date()) + gap + chevronSize;
    if (m_current)
        w += advance(tagFont(), tag()) + gap;
    // The tag is left out because its 10.5 font is smaller than the version's and title's 13.
    const int h = std::max({QFontMetrics(versionFont()).height(), QFontMetrics(titleFont()).height(),
                            QFontMetrics(dateFont()).height()});
    return {int(std::ceil(w)), h};
}

// A minimum width of 0 lets the heading shrink below its full text; paintEvent() then shortens the
// title.
QSize WhatsNewHeading::minimumSizeHint() const { return {0, sizeHint().height()}; }

void WhatsNewHeading::activate() { m_section->toggle(m_release.version); }

void WhatsNewHeading::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Every text stands on one baseline, that of the tallest.
    const qreal baseline = std::max({QFontMetricsF(versionFont()).ascent(), QFontMetricsF(titleFont()).ascent(),
                                     QFontMetricsF(dateFont()).ascent()});
    // drawText() with a point takes y as the baseline, not the top, which is what lines up fonts
    // of different sizes.
    auto draw = [&](const QFont& font, const DivuColor& color, const QString& text, qreal x) {
        p.setFont(font);
        p.setPen(color.resolve(this));
        p.drawText(QPointF(x, baseline), text);
    };

    // x moves right past the version and tag, while the chevron and date are placed from the right
    // edge. The title gets what is left between them.
    qreal x = 0;
    draw(versionFont(), DivuPalette::text(), version(), x);
    x += advance(versionFont(), version()) + gap;
    if (m_current) {
        draw(tagFont(), DivuPalette::amberInk(), tag(), x);
        x += advance(tagFont(), tag()) + gap;
    }

    // Centres the chevron half an x-height above the baseline, level with the middle of the
    // title's small letters.
    const QRectF chevron(width() - chevronSize, baseline - QFontMetricsF(titleFont()).xHeight() / 2 - chevronSize / 2,
                         chevronSize, chevronSize);
    const QString dateText = date();
    // At a width of 400 the chevron starts at 390, and a date 60 wide starts at 322. If x has
    // reached 100, the title has 322 - 8 - 100 = 214 left; a negative result becomes 0.
    const qreal dateX = chevron.left() - gap - advance(dateFont(), dateText);
    draw(dateFont(), DivuPalette::faint(), dateText, dateX);

    // The title takes one line and gives way to the date.
    const qreal room = std::max<qreal>(dateX - gap - x, 0);
    draw(titleFont(), DivuPalette::text(), QFontMetricsF(titleFont()).elidedText(title(), Qt::ElideRight, room), x);

    p.save();
    // Moving the origin to the chevron's centre and back makes it turn in place; otherwise it
    // would swing around the heading's top left corner. Qt turns clockwise for positive angles, so
    // 90 points it down.
    p.translate(chevron.center());
    if (pointsDown())
        p.rotate(90);
    p.translate(-chevron.center());
    DivuSymbol::paint(&p, QStringLiteral("chevron.right"), chevron, DivuPalette::faint().resolve(this), chevronSize,
                      QFont::DemiBold);
    p.restore();
}

WhatsNewRow::WhatsNewRow(const Changelog::Release& release, bool current, WhatsNewSection* section)
    : DivuCardRow(nullptr, 9)
    , m_version(release.version)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(sideInset, 9, sideInset, 9);
    column->setSpacing(6);
    m_heading = new WhatsNewHeading(release, current, section, this);
    column->addWidget(m_heading);

    // The change lines and build number share this one widget, so sync() opens or closes the row
    // with a single call.
    m_body = new QWidget(this);
    auto* lines = new QVBoxLayout(m_body);
    lines->setContentsMargins(2, 0, 0, 0);
    lines->setSpacing(5);
    for (const QString& change : release.changes)
        lines->addWidget(changeLine(change, &m_changes));
    // Tests whether there is a build, not its value, so build 0 would still get a line. Without
    // one m_build stays null.
    if (release.build) {
        m_build = new DivuText(QStringLiteral("Build ") + QString::number(*release.build), DivuFont::system(10.5),
                               DivuPalette::faint(), m_body);
        lines->addWidget(m_build);
    }
    column->addWidget(m_body);
}

void WhatsNewRow::sync(bool open)
{
    m_body->setVisible(open);
    // The chevron's direction is read from the section during painting, so it needs a repaint to
    // follow the change.
    m_heading->update();
}

WhatsNewSection::WhatsNewSection(const QString& current, const QList<Changelog::Release>& releases, QWidget* parent)
    : DivuSettingsSection(QStringLiteral("What's new"),
                          QStringLiteral("Every version of the computer app and what it changed."), std::nullopt,
                          DivuPalette::muted(), nullptr, parent)
    , m_current(current)
    , m_open({initiallyOpen(current, releases)})
{
    // m_open is already filled by the initialiser list, so isOpen() gives each new row its right
    // first state. An empty table makes no rows.
    for (const Changelog::Release& release : releases) {
        auto* row = new WhatsNewRow(release, release.version == current, this);
        m_rows << row;
        addRow(row);
        row->sync(isOpen(release.version));
    }
}

QString WhatsNewSection::initiallyOpen(const QString& current, const QList<Changelog::Release>& releases)
{
    for (const Changelog::Release& release : releases) {
        if (release.version == current)
            return current;
    }
    // Relies on the newest release coming first: for 3, 2, 1 a current version of 2 opens 2, and
    // an unlisted 9 opens 3.
    return releases.isEmpty() ? QString() : releases.first().version;
}

void WhatsNewSection::toggle(const QString& version)
{
    // remove() returns false when the version was not in the set, meaning it was closed, so one
    // lookup settles which way to flip.
    if (!m_open.remove(version))
        m_open.insert(version);
    // The loop goes on after a match: rows with the same version share one entry in the set and
    // must change together.
    for (WhatsNewRow* row : std::as_const(m_rows)) {
        if (row->version() == version)
            row->sync(isOpen(version));
    }
}

} // namespace pemzo
