#pragma once

#include "PemzoClipboardKit/Transcription/TranscriptSearch.h"
#include "PemzoVoice/Transcript/TranscriptParagraph.h"

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QTextEdit>

#include <optional>
#include <utility>

namespace pemzo {

class Clock;
class MatchMarks;
class Scheduler;
class TimePill;

// The finished transcript of a reader window: one centred column of
// paragraphs with their start times in the margin, the search's matches
// painted behind the text and marked along the right edge, and the time of
// the top paragraph shown for a moment while a long transcript scrolls.
// Its text is the job's plain text, so the search's ranges apply as they are.
// Only the visible band is painted. Main thread only.
class ReaderText final : public QTextEdit, public TranscriptSearch::Reader {
    Q_OBJECT
public:
    using Range = TranscriptSearch::Range;

    // Where a time label stands: the character a paragraph begins at.
    struct Stamp {
        qsizetype location = 0;
        QString label;
        bool operator==(const Stamp&) const = default;
    };

    // The text column: its width and its left edge.
    struct Column {
        qreal width = 0;
        qreal x = 0;
        bool operator==(const Column&) const = default;
    };

    static constexpr qreal verticalInset = 22;
    static constexpr qreal timesMargin = 70;
    static constexpr qreal sidePadding = 28;
    static constexpr qreal widestColumn = 590;
    static constexpr qreal narrowestColumn = 200;
    static constexpr qreal lineHeightPercent = 124;
    static constexpr qreal paragraphSpacing = 15;
    // A rebuild's own scroll shows no time: the pill waits this long after it.
    static constexpr double quietAfterRebuild = 0.5;
    // Only a transcript this many screens tall shows the pill.
    static constexpr double pillScreens = 3;
    static inline const QString accessibleLabel = QStringLiteral("Transcript");

    // The search must outlive the reader; it reads topCharacter() from here.
    ReaderText(TranscriptSearch& search, Clock& clock, Scheduler& scheduler, QWidget* parent = nullptr);
    ~ReaderText() override;

    // Rebuilds the text only when the paragraphs changed, keeping the same
    // moment of the recording at the top; the times only move the column.
    void showParagraphs(const QList<TranscriptParagraph>& paragraphs, bool times);
    // Paints the matches; a current one is scrolled to, centred.
    void highlight(const QList<Range>& matches, std::optional<qsizetype> current);
    // Brings a character's line into view: 12 points below the top, or in
    // the middle unless it already lies in the middle 60 percent. Asked
    // before the view has a size, it waits for the first resize.
    void scrollTo(qsizetype character, bool centred);
    qsizetype topCharacter() const override;
    // The paragraph that holds the character; past the end, the last.
    std::optional<TranscriptParagraph> paragraph(qsizetype character) const;
    // Each match's height in the document, as a fraction of it.
    QList<qreal> places(const QList<Range>& matches) const;

    // The column centred in a view this wide, never nearer the left edge
    // than the padding and the margin for times.
    static Column column(qreal width, bool times);

    const QList<TranscriptParagraph>& paragraphs() const { return m_paragraphs; }
    const QList<Stamp>& stamps() const { return m_stamps; }
    bool times() const { return m_times; }
    const QList<Range>& matches() const { return m_matches; }
    std::optional<qsizetype> current() const { return m_current; }
    Column currentColumn() const { return m_column; }
    std::optional<std::pair<qsizetype, bool>> pendingScroll() const { return m_pendingScroll; }
    MatchMarks* marks() const { return m_marks; }
    TimePill* pill() const { return m_pill; }
    // The top of the visible area, in the document.
    int top() const;
    // The document's height, margins included.
    qreal documentHeight() const;
    // The line of a character, in the document.
    QRectF lineRect(qsizetype character) const;

    static QFont readerFont();
    static QFont stampFont();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;

private:
    void layOutColumn();
    // Lays the whole text out now, and lets the scroller know its height.
    void completeLayout();
    void scrolled();
    void place();
    qsizetype characterAt(const QPointF& point) const;
    // Where a match is painted, a box for each line it lies on; made on first use.
    const QList<QRectF>& boxes(qsizetype index) const;
    void paintMatches(QPainter& painter, qsizetype first, qsizetype last) const;
    void paintBox(QPainter& painter, const QRectF& box, const QColor& color) const;
    void paintStamps(QPainter& painter, qsizetype first, qsizetype last) const;

    TranscriptSearch& m_search;
    Clock& m_clock;
    QList<TranscriptParagraph> m_paragraphs;
    QList<Stamp> m_stamps;
    bool m_times = true;
    QList<Range> m_matches;
    std::optional<qsizetype> m_current;
    // Each match's boxes once painted, until the matches or the layout change.
    mutable QList<std::optional<QList<QRectF>>> m_boxes;
    struct BoxKey {
        int width;
        QRgb color;
        qreal ratio;
        bool operator==(const BoxKey&) const = default;
        friend size_t qHash(const BoxKey& key, size_t seed = 0) { return qHashMulti(seed, key.width, key.color, key.ratio); }
    };
    mutable QHash<BoxKey, QPixmap> m_boxImages;
    Column m_column{widestColumn, sidePadding};
    // Monotonic seconds of the last rebuild; long ago at first.
    double m_shownAt = -1e9;
    int m_lastTop = 0;
    std::optional<std::pair<qsizetype, bool>> m_pendingScroll;
    MatchMarks* m_marks;
    TimePill* m_pill;
};

} // namespace pemzo
