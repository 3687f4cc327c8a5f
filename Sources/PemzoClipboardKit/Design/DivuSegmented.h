#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Design/DivuControl.h"

#include <QList>
#include <QVariant>

namespace pemzo {

// One choice of a picker: the value it stands for and its label.
struct DivuOption {
    QVariant value;
    QString label;
};

class DivuSegmented;

// One segment; reachable on its own by assistive technologies.
class DivuSegment : public DivuControl {
    Q_OBJECT
public:
    DivuSegment(DivuSegmented* owner, int index);

    int index() const { return m_index; }
    bool isSelected() const;
    QString label() const;
    QFont labelFont() const;
    QColor labelColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void addAccessibleState(QAccessible::State& state) const override;

protected:
    void activate() override;
    bool hitArea(const QPointF& point) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    DivuSegmented* m_owner;
    int m_index;
};

// A row of segments in a capsule, with one amber highlight that slides to
// the selected segment.
class DivuSegmented : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QRectF highlight READ highlight WRITE setHighlight)
public:
    DivuSegmented(const QString& title, const QList<DivuOption>& options, DivuBinding<QVariant> selection,
                  bool small = false, QWidget* parent = nullptr);

    const QList<DivuOption>& options() const { return m_options; }
    bool isSmall() const { return m_small; }
    QVariant selection() const { return m_selection.value(); }
    // The first segment whose value is the selection, or -1.
    int selectedIndex() const;
    DivuSegment* segment(int index) const { return m_segments.value(index); }

    // Re-reads the selection; the highlight moves with the quick spring.
    void sync();
    void choose(int index);

    QRectF highlight() const { return m_highlight; }
    void setHighlight(const QRectF& rect);
    bool highlightShown() const { return m_highlightShown; }

Q_SIGNALS:
    void chosen(const QVariant& value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void placeHighlight(bool animated);

    QList<DivuOption> m_options;
    DivuBinding<QVariant> m_selection;
    bool m_small;
    QList<DivuSegment*> m_segments;
    int m_shownIndex = -1;
    QRectF m_highlight;
    bool m_highlightShown = false;
};

} // namespace pemzo
