#pragma once

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/TranscriptionBatch/TranscriptionBatch.h"

#include <QFont>
#include <QPointer>
#include <QWidget>

#include <optional>

class QPainter;

namespace pemzo {

class DivuButton;
class DivuProgressBar;
class DivuRowIconButton;
class DivuText;

// The small icon at the left of a queue line: a mark for the file's state,
// or a ring of progress while it is worked on. Decoration only.
class BatchStateIcon final : public QWidget {
    Q_OBJECT
public:
    using State = TranscriptionBatchItem::State;

    static constexpr int side = 18;
    static constexpr qreal ringSide = 14;
    static constexpr qreal ringLine = 2.5;
    // The least arc shown while transcribing, and the fixed arc of the steps before.
    static constexpr double ringLeast = 0.04;
    static constexpr double ringStarting = 0.08;

    explicit BatchStateIcon(const State& state, QWidget* parent = nullptr);

    State state() const { return m_state; }
    void setState(const State& state);

    // How much of the ring is drawn; none where the state shows a symbol or the empty circle.
    static std::optional<double> ringFraction(const State& state);
    // The symbol, its size and tint; empty for the ring and the empty circle.
    struct Symbol {
        QString name;
        qreal size = 0;
        QFont::Weight weight = QFont::Normal;
        DivuColor tint;
    };
    static Symbol symbol(State::Kind kind);
    // The track and the arc from the top, clockwise, in a 14-point square centred in frame.
    static void ring(QPainter* painter, const QRectF& frame, double fraction, const QWidget* widget);

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    State m_state;
};

// One line of the batch window's queue: a queued or skipped file with its
// state icon, name, details and, on the right, what its state offers.
class BatchRow final : public QWidget {
    Q_OBJECT
public:
    using Item = TranscriptionBatchItem;
    using State = Item::State;
    using Stage = BatchQueue::Stage;

    enum class Button { none, remove, stop, open };

    static inline const QString waitingText = QStringLiteral("Waiting");
    static inline const QString openingText = QStringLiteral("Opening");
    static inline const QString downloadingText = QStringLiteral("Downloading from ");
    static inline const QString loadingText = QStringLiteral("Loading voice model");
    static inline const QString cancelledText = QStringLiteral("Cancelled");
    static inline const QString removeHelp = QStringLiteral("Remove from the queue");
    static inline const QString stopHelp = QStringLiteral("Stop this file");
    static inline const QString openTitle = QStringLiteral("Open");
    static inline const QString openHelp = QStringLiteral("Read it, search it, polish it, export it");
    static inline const QString barLabel = QStringLiteral("Transcribing ");
    static constexpr int minimumRowHeight = 48;
    static constexpr int barWidth = 90;
    static constexpr int percentWidth = 34;
    static constexpr int failureWidth = 220;

    // Both must outlive the line.
    BatchRow(TranscriptionBatch& batch, Item& item, QWidget* parent = nullptr);

    Item& item() const { return *m_item; }
    bool isHovered() const { return m_hover; }

    // The folder, the length and, once done, the words, joined by " · "; none without any.
    static std::optional<QString> detail(const std::optional<QString>& folder, std::optional<double> duration,
                                         State::Kind kind, qint64 words);
    // The text on the right; empty where a button stands alone (done).
    static QString trailingText(const State& state);
    static DivuColor trailingColor(const State& state);
    // What button the line ends with in a stage of the batch.
    static Button button(const State& state, Stage stage);
    // The help of the line's button.
    static QString help(const State& state);
    // "42%": halves away from zero.
    static QString percentage(double fraction);
    // The line's fill; none: clear.
    static std::optional<DivuColor> background(const State& state, bool hover);
    static DivuColor nameColor(State::Kind kind);
    static QFont::Weight nameWeight(State::Kind kind);
    // The failure message, else the file's path.
    static QString tooltip(const State& state, const QUrl& url);

    DivuText* nameText() const { return m_name; }
    DivuText* detailText() const { return m_detail; }
    DivuText* trailingLabel() const { return m_trailing; }
    DivuProgressBar* bar() const { return m_bar; }
    DivuText* percentText() const { return m_percent; }
    DivuButton* openButton() const { return m_open; }
    DivuRowIconButton* removeButton() const { return m_remove; }
    BatchStateIcon* icon() const { return m_icon; }
    // The button shown, as the line stands.
    Button shownButton() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void sync();
    void open();

    TranscriptionBatch& m_batch;
    QPointer<Item> m_item;
    bool m_hover = false;
    BatchStateIcon* m_icon;
    DivuText* m_name;
    DivuText* m_detail;
    DivuText* m_trailing;
    DivuProgressBar* m_bar;
    DivuText* m_percent;
    DivuButton* m_open;
    DivuRowIconButton* m_remove;
};

} // namespace pemzo
