#pragma once

#include "PemzoClipboardKit/Pill/FeltSurface.h"
#include "PemzoClipboardKit/Pill/PillModel.h"
#include "PemzoClipboardKit/Pill/PillPalette.h"
#include "PemzoClipboardKit/Pill/PillShape.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QAbstractButton;
class QVariantAnimation;

namespace pemzo {

// The recording pill as drawn inside its panel: one row for the phase (a
// live dot, waveform, clock and mode chip while listening; a spinner or a
// symbol with a line of text otherwise), a detail line under it outside the
// listening phase, on the felt or the dark surface with its outline and glow.
// It hangs from the top centre of the panel and is as wide as its row needs.
// A click on it stops a listening dictation or dismisses the pill; the cancel
// and action buttons act on their own. Phase and detail changes move with
// the design system's springs, or at once when motion is reduced.
class PillView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(PillView)
    Q_PROPERTY(QRectF pillFrame READ pillFrame WRITE setPillFrame)
    Q_PROPERTY(qreal presence READ presence WRITE setPresence)
public:
    static constexpr QSize panelSize{560, 150};
    static constexpr qreal minimumHeight = 36;
    static constexpr qreal detailWidth = 440;
    static constexpr int detailLineLimit = 3;
    static constexpr qreal listeningGlowRadius = 14;
    static constexpr qreal glowRadius = 8;

    static inline const QString startingMicText = QStringLiteral("Starting mic…");
    static inline const QString loadingText = QStringLiteral("Loading…");
    static inline const QString loadingSymbol = QStringLiteral("hourglass");
    static inline const QString tapToStopText = QStringLiteral("tap to stop");
    static inline const QString transcribingText = QStringLiteral("Transcribing…");
    static inline const QString rewritingPrefix = QStringLiteral("Rewriting · ");
    static inline const QString polishingPrefix = QStringLiteral("Writing it in ");
    static inline const QString cancelTitle = QStringLiteral("Cancel");
    static inline const QString cancelHelp = QStringLiteral("Cancel (esc)");
    static inline const QString polishedByPrefix = QStringLiteral("Polished by ");
    static inline const QString asHeardHelp = QStringLiteral("On this computer, as heard");

    // The parts of a row, left to right as the phase has them.
    enum class Element {
        liveDot,
        startingDot,
        waveform,
        clock,
        chip,
        tapToStop,
        cancelButton,
        sparkles,
        spinner,
        symbol,
        text,
        actionButton,
    };

    struct Item {
        Element element = Element::text;
        QRectF frame;   // in the view, at rest
        QString text;   // as drawn (cut to fit)
        QString symbol; // symbol name of a glyph, the chip's icon
        QColor color;   // the main ink
        QString help;   // the tooltip
        qreal glyphSize = 0;
        QFont::Weight weight = QFont::Normal;
    };

    struct Layout {
        bool visible = false; // false while the phase is hidden
        bool expanded = false;
        bool listening = false;
        QRectF pill;
        QList<Item> row;
        QStringList detailLines;
        QRectF detail;

        // The first item of that kind; null when the row has none.
        const Item* find(Element element) const;
    };

    // The pill's background: the felt (paper) or a dark fill (rado), in the pill's shape.
    struct Surface {
        PillShape shape;
        std::optional<FeltSurface> felt;
        QColor fill;
        void paint(QPainter* painter, const QRectF& rect) const;
    };

    explicit PillView(PillModel& model, const Clock& clock = Clock::system(), Scheduler& scheduler = Scheduler::main(),
                      QWidget* parent = nullptr);
    ~PillView() override;

    // Minutes and two-digit seconds of the whole seconds, "%d:%02d"; a negative value counts as 0.
    static QString elapsed(double seconds);
    // A waveform bar: 3 points at -52 dBFS and below, 20 at -12 dBFS and above.
    static qreal barHeight(float level);
    // The oldest bar at 0.35, the newest at full opacity.
    static double barOpacity(int index, int count);

    // The computed values of the look.
    static bool expanded(const PillModel& model);
    static double warmth(const PillModel& model);
    static QColor glow(const PillModel& model);
    static Surface surface(const PillModel& model);

    // Where the pill and its parts rest for the model as it is, with the clock
    // at elapsedSeconds.
    static Layout layoutFor(const PillModel& model, double elapsedSeconds);
    // What is drawn now: the current phase's layout, or the last shown one
    // while the pill leaves.
    const Layout& layout() const { return m_layout; }

    // The pill's rectangle as drawn now, moving towards layout().pill.
    QRectF pillFrame() const { return m_frame; }
    void setPillFrame(const QRectF& frame);
    // 0 away … 1 shown: the coming and going of the pill.
    qreal presence() const { return m_presence; }
    void setPresence(qreal presence);
    // The pill's outline where it takes clicks now; empty while hidden.
    QPainterPath outline() const;
    // Without a compositor clear pixels show black, so the pill comes and goes
    // at once instead of fading and growing.
    bool isComposited() const { return m_composited; }
    void setComposited(bool composited);

    QAbstractButton* cancelButton() const;
    QAbstractButton* actionButton() const;

Q_SIGNALS:
    void outlineChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Change { phase, detail, other };

    void sync(Change change);
    void syncLevels();
    void syncLook();
    void syncAnimations();
    void syncButtons();
    double elapsedNow() const;
    QPointF contentOffset() const;
    qreal pulse() const;
    void paintGlow(QPainter* painter, const PillShape& shape);

    PillModel& m_model;
    const Clock& m_clock;
    Scheduler& m_scheduler;
    Layout m_layout;
    Surface m_surface;
    PillPalette m_palette;
    QRectF m_frame;
    qreal m_presence = 0;
    bool m_showing = false;
    bool m_pressed = false;
    bool m_composited = true;

    QList<qreal> m_bars;
    QList<qreal> m_barsFrom;
    QList<qreal> m_barsTo;
    QVariantAnimation* m_barMotion = nullptr;
    QVariantAnimation* m_pulse = nullptr;
    QVariantAnimation* m_spin = nullptr;
    std::unique_ptr<ScheduledWork> m_tick;
    QColor m_glowColor;
    qreal m_glowRadius = glowRadius;
    // The blurred shape, kept while the pill's size stays.
    QImage m_glowMask;
    QSize m_glowKey;
    PillShape m_glowShape;
    qreal m_glowMaskRadius = 0;
    int m_glowMargin = 0;
    QAbstractButton* m_cancel = nullptr;
    QAbstractButton* m_action = nullptr;
};

} // namespace pemzo
