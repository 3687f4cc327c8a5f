/*
 * Shows paragraphs as one plain text in a read-only text edit and does its own painting of match
 * boxes, time labels and text. showParagraphs() joins the paragraphs with newlines, so a character
 * offset means the same in the document, the stamps and the matches. highlight() must be called
 * again after a rebuild, which drops the old matches. Geometry is kept in document coordinates and
 * shifted by the scroll position when painting. The box cache depends on both the matches and the
 * layout and is cleared when either changes.
 */
#include "PemzoClipboardKit/TranscriptionWindow/ReaderText.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoClipboardKit/TranscriptionWindow/MatchMarks.h"
#include "PemzoClipboardKit/TranscriptionWindow/TimePill.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoVoice/Transcript/TranscriptFormat.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPixmap>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace pemzo {

namespace {

// Painted a little beyond what is redrawn, so boxes and labels at its
// edges are never cut.
constexpr qreal bandOverhang = 40;
// A match may start this far before the band and still reach into it.
constexpr qsizetype matchReach = 64;
// Space between the right end of a time label and the text column.
constexpr qreal stampGap = 20;
constexpr qreal readingLine = 12;
// The middle of the visible area, where a current match needs no scroll.
constexpr qreal middleShare = 0.2;

} // namespace

ReaderText::ReaderText(TranscriptSearch& search, Clock& clock, Scheduler& scheduler, QWidget* parent)
    : QTextEdit(parent)
    , m_search(search)
    , m_clock(clock)
    , m_marks(new MatchMarks(this))
    , m_pill(new TimePill(scheduler, this))
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The wrap width is the whole viewport; layOutColumn() narrows the text to its column with the
    // root frame's margins.
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setAccessibleName(accessibleLabel);
    // Drops go to the window, which opens the files.
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    // The window's background shows through.
    viewport()->setAutoFillBackground(false);
    setFont(readerFont());
    document()->setDocumentMargin(0);
    // Both overlays are children of the edit itself, beside the viewport, and must stay above it.
    m_marks->raise();
    m_pill->raise();
    m_search.setReader(this);
    connect(&DivuScheme::shared(), &DivuScheme::changed, viewport(), qOverload<>(&QWidget::update));
    // The layout paints from the selection itself, so a change of it repaints all.
    connect(this, &QTextEdit::selectionChanged, viewport(), qOverload<>(&QWidget::update));
    layOutColumn();
}

ReaderText::~ReaderText() = default;

QFont ReaderText::readerFont()
{
    return DivuFont::system(14.5);
}

QFont ReaderText::stampFont()
{
    return DivuFont::system(11, QFont::Medium);
}

// The column is centred unless that would push it into the times' margin. With times, a width of
// 800 leaves 674, cut to 590, and centring puts it at 105. A width of 700 leaves 574, whose
// centred edge of 63 is moved to 70 + 28 = 98. Below the narrowest column the text runs past the
// right edge.
ReaderText::Column ReaderText::column(qreal width, bool times)
{
    const qreal margin = times ? timesMargin : 0;
    const qreal columnWidth = std::clamp(width - 2 * sidePadding - margin, narrowestColumn, widestColumn);
    const qreal centred = std::round((width - columnWidth) / 2);
    return {columnWidth, std::max(margin + sidePadding, centred)};
}

void ReaderText::layOutColumn()
{
    const qreal width = viewport()->width();
    const Column next = column(width, m_times);
    QTextFrameFormat frame = document()->rootFrame()->frameFormat();
    const qreal right = std::max<qreal>(0, width - next.x - next.width);
    // Setting the frame format lays the document out again, so differences of up to half a point
    // in the side margins are ignored. The top margin is compared as well, because new text can
    // reset it while the width stays the same.
    const bool changed = std::abs(frame.leftMargin() - next.x) > 0.5 || std::abs(frame.rightMargin() - right) > 0.5
                         || lineWrapColumnOrWidth() != int(width) || frame.topMargin() != verticalInset;
    m_column = next;
    if (!changed)
        return;
    setLineWrapColumnOrWidth(int(width));
    frame.setLeftMargin(next.x);
    frame.setRightMargin(right);
    frame.setTopMargin(verticalInset);
    frame.setBottomMargin(verticalInset);
    document()->rootFrame()->setFrameFormat(frame);
    completeLayout();
    // The cached boxes are in document coordinates and went stale with the move.
    m_boxes.clear();
    viewport()->update();
}

// Qt lays long documents out lazily, and the height it reports grows as it goes. Asking for the
// last block's rectangle forces the layout to the end. The scroll range is then set from the final
// height, so that a setValue() right after this is not cut off at an outdated maximum.
void ReaderText::completeLayout()
{
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const QTextBlock last = document()->lastBlock();
    if (last.isValid())
        layout->blockBoundingRect(last);
    const int height = int(std::ceil(layout->documentSize().height()));
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, height - viewport()->height()));
    bar->setPageStep(viewport()->height());
}

qreal ReaderText::documentHeight() const
{
    return document()->documentLayout()->documentSize().height();
}

int ReaderText::top() const
{
    return verticalScrollBar()->value();
}

void ReaderText::showParagraphs(const QList<TranscriptParagraph>& paragraphs, bool times)
{
    // 1. The times only move the column.
    if (times != m_times) {
        m_times = times;
        layOutColumn();
        viewport()->update();
    }
    // 2.
    if (paragraphs == m_paragraphs)
        return;
    // 3. The moment now at the top.
    std::optional<double> anchor;
    if (!m_paragraphs.isEmpty()) {
        // Read while the old text and the old paragraphs still match each other. The hundredth of
        // a second taken off lets a paragraph with nearly the same start count as the same moment:
        // 12.50 becomes 12.49.
        if (const auto shown = paragraph(topCharacter()))
            anchor = shown->start - 0.01;
    }
    // 4. Polished paragraphs cut from one group share its start: one stamp for them.
    m_paragraphs = paragraphs;
    QList<Stamp> stamps;
    QString text;
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        // A stamp's location is the text's length before the paragraph is added. "Hello" and
        // "World" get 0 and 6, the newline taking one place. Locations therefore rise, which
        // paintStamps() needs for its binary search.
        if (i == 0 || paragraphs[i].start != paragraphs[i - 1].start)
            stamps.append({text.size(), TranscriptFormat::clock(paragraphs[i].start)});
        text += paragraphs[i].text;
        if (i + 1 < paragraphs.size())
            text += QLatin1Char('\n');
    }
    // 5.
    m_stamps = std::move(stamps);
    // The old ranges point into the old text, so they go before it is replaced; a paint or scroll
    // set off by the replacement finds none.
    m_matches.clear();
    m_boxes.clear();
    m_current.reset();
    // Set before the text changes, so that scrolls caused by the rebuild already fall in the
    // pill's quiet time.
    m_shownAt = m_clock.monotonicSeconds();
    m_marks->setPlaces({});
    m_marks->setCurrent(std::nullopt);
    // 6.
    setPlainText(text);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setLineHeight(lineHeightPercent, QTextBlockFormat::ProportionalHeight);
    format.setBottomMargin(paragraphSpacing);
    all.mergeBlockFormat(format);
    // New text may come with the frame's plain margins.
    layOutColumn();
    // layOutColumn() returns early when the margins still fit, but the text is new either way and
    // needs its full height before the scroll below.
    completeLayout();
    // 7. The same moment of the recording at the top.
    std::optional<qsizetype> keep;
    if (anchor && !paragraphs.isEmpty()) {
        qsizetype at = 0;
        for (qsizetype i = 0; i < paragraphs.size(); ++i) {
            // Finds the first paragraph that starts at or after the anchor, with `at` counting
            // characters up to it. If that is the first paragraph, or there is none, `keep` stays
            // empty and the view goes to the top.
            if (paragraphs[i].start >= *anchor) {
                if (i > 0)
                    keep = at;
                break;
            }
            at += paragraphs[i].text.size() + 1;
        }
    }
    // A scroll still waiting for a size was meant for the old text. The scrollTo() below may store
    // a new one.
    m_pendingScroll.reset();
    if (keep)
        scrollTo(*keep, false);
    else
        verticalScrollBar()->setValue(0);
    // 8.
    viewport()->update();
}

void ReaderText::highlight(const QList<Range>& matches, std::optional<qsizetype> current)
{
    // 1.
    if (matches == m_matches && current == m_current)
        return;
    // 2. and 3.
    const bool same = matches == m_matches;
    // Moving from match to match keeps the boxes and the marks' places, since neither depends on
    // which match is current.
    if (!same)
        m_boxes.clear();
    m_matches = matches;
    m_current = current;
    // 4. The places only for new matches.
    if (!same)
        m_marks->setPlaces(places(matches));
    m_marks->setCurrent(current);
    // 5.
    if (current && *current >= 0 && *current < matches.size())
        scrollTo(matches[*current].location, true);
    // 6.
    viewport()->update();
}

// Blocks number their characters and lines from their own start, so the position is made relative
// going in and the rectangle is moved by the block's origin coming out. A character without a
// laid-out line gives a rectangle of no height at the block's top; one outside the document gives
// an empty rectangle.
QRectF ReaderText::lineRect(qsizetype character) const
{
    const QTextBlock block = document()->findBlock(int(character));
    if (!block.isValid() || !block.layout())
        return {};
    const QRectF blockRect = document()->documentLayout()->blockBoundingRect(block);
    const QTextLine line = block.layout()->lineForTextPosition(int(character - block.position()));
    if (!line.isValid())
        return QRectF(blockRect.topLeft(), QSizeF(blockRect.width(), 0));
    return line.rect().translated(blockRect.topLeft());
}

void ReaderText::scrollTo(qsizetype character, bool centred)
{
    // 2. No size yet: the first resize carries it out.
    if (viewport()->height() <= 1 || viewport()->width() <= 1) {
        m_pendingScroll = std::pair(character, centred);
        return;
    }
    // 3.
    m_pendingScroll.reset();
    // The document's count includes the final paragraph separator, which is not part of the text.
    // The last valid character is one less again, and an empty text ends at 0.
    const qsizetype length = document()->characterCount() - 1;
    character = std::clamp<qsizetype>(character, 0, std::max<qsizetype>(0, length - 1));
    const QRectF line = lineRect(character);
    const qreal visible = viewport()->height();
    const qreal top = verticalScrollBar()->value();
    qreal target = 0;
    if (!centred) {
        // 4.
        target = line.top() - readingLine;
    } else {
        // 5.
        const qreal middle = line.center().y();
        // In a view of 500 scrolled to 1000, a line centred between 1100 and 1400 stays where it
        // is. One at 1450 scrolls to 1200, which puts it in the middle.
        if (middle >= top + visible * middleShare && middle <= top + visible * (1 - middleShare))
            return;
        target = middle - visible / 2;
    }
    // 6.
    target = std::max<qreal>(0, std::min(target, documentHeight() - visible));
    verticalScrollBar()->setValue(int(std::lround(target)));
}

qsizetype ReaderText::characterAt(const QPointF& point) const
{
    // The fuzzy hit takes the nearest character when the point lies beside the text; a miss is -1
    // and becomes 0.
    const int at = document()->documentLayout()->hitTest(point, Qt::FuzzyHit);
    return std::max(0, at);
}

qsizetype ReaderText::topCharacter() const
{
    // One point inside the column's left edge hits the start of a line. Near the top of the
    // document the point is moved below the top margin, onto the first line.
    return characterAt(QPointF(m_column.x + 1, std::max<qreal>(top(), verticalInset)));
}

std::optional<TranscriptParagraph> ReaderText::paragraph(qsizetype character) const
{
    if (m_paragraphs.isEmpty())
        return std::nullopt;
    qsizetype end = 0;
    for (const TranscriptParagraph& paragraph : m_paragraphs) {
        // The added 1 is the newline put in by showParagraphs(), which counts with the paragraph
        // before it. For "Hello" and "World", character 5 is still in the first and 6 is in the
        // second.
        end += paragraph.text.size() + 1;
        if (end > character)
            return paragraph;
    }
    return m_paragraphs.last();
}

// Uses the middle of the line on which a match begins, so a match over several lines has one
// place. The order follows the matches, which lets one index pick the current entry in both lists.
QList<qreal> ReaderText::places(const QList<Range>& matches) const
{
    const qreal height = documentHeight();
    if (height <= 0)
        return {};
    QList<qreal> places;
    places.reserve(matches.size());
    for (const Range& match : matches)
        places.append(std::clamp(lineRect(match.location).center().y() / height, 0.0, 1.0));
    return places;
}

// Runs for scrolls by the user and for those made in code through the scroll bar, which is why
// scrolled() has to tell them apart.
void ReaderText::scrollContentsBy(int dx, int dy)
{
    QTextEdit::scrollContentsBy(dx, dy);
    scrolled();
}

void ReaderText::scrolled()
{
    // 1. Only a long transcript scrolling, not a rebuild keeping its place.
    const int now = top();
    // Moves of a single point do not count, and a view 600 tall needs a document of more than
    // 1800.
    if (std::abs(now - m_lastTop) > 1 && m_clock.monotonicSeconds() - m_shownAt > quietAfterRebuild
        && documentHeight() > pillScreens * viewport()->height()) {
        if (const auto shown = paragraph(topCharacter()))
            m_pill->showTime(TranscriptFormat::clock(shown->start));
    }
    // 2.
    m_lastTop = now;
}

void ReaderText::resizeEvent(QResizeEvent* event)
{
    // The order matters: the base class settles the viewport, the column is laid out for it, and
    // then a waiting scroll can measure its line. If the width is still missing, scrollTo() stores
    // the request again.
    QTextEdit::resizeEvent(event);
    layOutColumn();
    if (m_pendingScroll && viewport()->height() > 1) {
        const auto [character, centred] = *m_pendingScroll;
        m_pendingScroll.reset();
        scrollTo(character, centred);
    }
    place();
}

void ReaderText::place()
{
    // These are coordinates of the edit, not of the viewport, so the marks and the pill stay put
    // while the text scrolls.
    m_marks->setGeometry(width() - MatchMarks::inset, 0, MatchMarks::width, height());
    m_pill->move(width() - TimePill::width - TimePill::rightGap, TimePill::topGap);
    m_pill->update();
}

void ReaderText::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    // Colours are resolved while painting, so a repaint is enough to pick up new ones.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        viewport()->update();
}

// Replaces the base class's painting entirely. After the translation everything is drawn in
// document coordinates. The boxes and labels come first and the text last, so the text lies over
// its match boxes.
void ReaderText::paintEvent(QPaintEvent* event)
{
    QPainter p(viewport());
    const int offset = top();
    const QRect exposed = event->rect();
    p.translate(0, -offset);
    const QRectF clip = QRectF(exposed).translated(0, offset);
    const QRectF band = clip.adjusted(0, -bandOverhang, 0, bandOverhang);

    if (!document()->isEmpty()) {
        // The characters at the band's upper left and lower right bound what the two painters
        // below have to look at.
        const qsizetype first = characterAt(QPointF(m_column.x + 1, std::max<qreal>(band.top(), 0)));
        const qsizetype last = characterAt(QPointF(m_column.x + m_column.width, band.bottom()));
        paintMatches(p, first, last);
        if (m_times)
            paintStamps(p, first, last);
    }

    QAbstractTextDocumentLayout::PaintContext context;
    context.clip = clip;
    // A negative position draws no text cursor.
    context.cursorPosition = -1;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, DivuReaderPalette::text().resolve(this));
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection()) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = cursor;
        selection.format.setBackground(DivuReaderPalette::selection().resolve(this));
        context.selections.append(selection);
    }
    if (m_current && *m_current >= 0 && *m_current < m_matches.size()) {
        // Dark text on the opaque box of the current match.
        const Range& match = m_matches[*m_current];
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(document());
        selection.cursor.setPosition(int(match.location));
        selection.cursor.setPosition(int(match.location + match.length), QTextCursor::KeepAnchor);
        selection.format.setForeground(QColor::fromRgbF(0, 0, 0, 0.88));
        context.selections.append(selection);
    }
    p.setClipRect(clip);
    document()->documentLayout()->draw(&p, context);
}

// The returned list lives in the cache, so the reference holds only until the cache is cleared or
// resized.
const QList<QRectF>& ReaderText::boxes(qsizetype index) const
{
    // Clearing the cache elsewhere leads here, where it gets one empty slot for each match.
    if (m_boxes.size() != m_matches.size())
        m_boxes = QList<std::optional<QList<QRectF>>>(m_matches.size());
    std::optional<QList<QRectF>>& cached = m_boxes[index];
    if (cached)
        return *cached;
    cached.emplace();
    // The height comes from the font and not from the line, whose height is stretched by the
    // proportional spacing. It is thus the same for every box.
    const QFontMetricsF metrics(readerFont());
    const qreal ascent = metrics.ascent();
    const qreal boxHeight = ascent + metrics.descent() + 4;
    const Range& match = m_matches[index];
    const qsizetype end = match.location + match.length;
    for (QTextBlock block = document()->findBlock(int(match.location)); block.isValid() && block.position() < end;
         block = block.next()) {
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        const qsizetype blockStart = block.position();
        const QPointF origin = document()->documentLayout()->blockBoundingRect(block).topLeft();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const qsizetype lineStart = blockStart + line.textStart();
            const qsizetype a = std::max(match.location, lineStart);
            const qsizetype b = std::min(end, lineStart + line.textLength());
            if (a >= b)
                continue;
            const qreal left = line.cursorToX(int(a - blockStart));
            const qreal right = line.cursorToX(int(b - blockStart));
            const qreal baseline = origin.y() + line.y() + line.ascent();
            // The box reaches 2.5 points past the text on either side and 2 above the ascent; the
            // extra 4 in its height leave 2 below the descent.
            cached->append(QRectF(origin.x() + left - 2.5, baseline - ascent - 2, right - left + 5, boxHeight));
        }
    }
    return *cached;
}

void ReaderText::paintBox(QPainter& p, const QRectF& box, const QColor& color) const
{
    // Boxes of one width and colour look alike: each is drawn once and then stamped.
    const int width = std::max(1, int(std::lround(box.width())));
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // Height is left out of the key because the boxes share one. A box of another height would get
    // an image cut for the wrong size.
    const BoxKey key{width, color.rgba(), ratio};
    auto found = m_boxImages.constFind(key);
    if (found == m_boxImages.constEnd()) {
        // Keeps the cache bounded by starting over. `found` is set again by the insertion, as
        // clearing leaves the old iterator useless.
        if (m_boxImages.size() >= 256)
            m_boxImages.clear();
        const QSizeF size(width, std::round(box.height()));
        QPixmap image((size * ratio).toSize());
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter paint(&image);
        paint.setRenderHint(QPainter::Antialiasing);
        paint.setPen(Qt::NoPen);
        paint.setBrush(color);
        paint.drawRoundedRect(QRectF(QPointF(0, 0), size), 4, 4);
        paint.end();
        found = m_boxImages.insert(key, image);
    }
    p.drawPixmap(QPointF(std::round(box.x()), std::round(box.y())), *found);
}

void ReaderText::paintMatches(QPainter& p, qsizetype first, qsizetype last) const
{
    if (m_matches.isEmpty())
        return;
    const qsizetype from = std::max<qsizetype>(0, first - matchReach);
    // The binary search needs the matches sorted by location.
    const auto begin = std::lower_bound(m_matches.begin(), m_matches.end(), from,
                                        [](const Range& match, qsizetype at) { return match.location < at; });
    const std::optional<qsizetype> current =
        m_current && *m_current >= 0 && *m_current < m_matches.size() ? m_current : std::nullopt;
    const QColor matchColor = DivuReaderPalette::match().resolve(this);
    // Boxes that touch on one line are filled as one: dense matches cost a box a run.
    std::optional<QRectF> run;
    for (qsizetype i = begin - m_matches.begin(); i < m_matches.size() && m_matches[i].location <= last; ++i) {
        if (i == current)
            continue;
        for (const QRectF& box : boxes(i)) {
            // Boxes on one line get their top from the same numbers, so comparing exactly works.
            // Boxes from 10 to 30 and 28 to 45 become one from 10 to 45.
            if (run && box.top() == run->top() && box.left() <= run->right()) {
                run->setRight(std::max(run->right(), box.right()));
                continue;
            }
            if (run)
                paintBox(p, *run, matchColor);
            run = box;
        }
    }
    if (run)
        paintBox(p, *run, matchColor);
    // The current match was left out of the loop, so it is tested by its own start and end and
    // painted over the others.
    if (current && m_matches[*current].location <= last && m_matches[*current].location + m_matches[*current].length >= from) {
        for (const QRectF& box : boxes(*current))
            paintBox(p, box, DivuReaderPalette::amber().resolve(this));
    }
}

void ReaderText::paintStamps(QPainter& p, qsizetype first, qsizetype last) const
{
    if (m_stamps.isEmpty())
        return;
    const auto begin = std::lower_bound(m_stamps.begin(), m_stamps.end(), first,
                                        [](const Stamp& stamp, qsizetype at) { return stamp.location < at; });
    const QFont font = stampFont();
    const QFontMetricsF metrics(font);
    // The label font and pen must not carry over to the text drawn afterwards with the same
    // painter.
    p.save();
    p.setFont(font);
    p.setPen(DivuReaderPalette::faint().resolve(this));
    for (auto it = begin; it != m_stamps.end() && it->location <= last; ++it) {
        const QTextBlock block = document()->findBlock(int(it->location));
        if (!block.isValid() || !block.layout() || block.layout()->lineCount() == 0)
            continue;
        const QPointF origin = document()->documentLayout()->blockBoundingRect(block).topLeft();
        const QTextLine line = block.layout()->lineAt(0);
        // The baseline of the paragraph's first line, so the smaller label stands level with the
        // text.
        const qreal baseline = origin.y() + line.y() + line.ascent();
        const qreal width = metrics.horizontalAdvance(it->label);
        // Labels are aligned on the right: with the column at 105 they end at 85, however wide
        // they are.
        p.drawText(QPointF(m_column.x - stampGap - width, baseline), it->label);
    }
    p.restore();
}

} // namespace pemzo
