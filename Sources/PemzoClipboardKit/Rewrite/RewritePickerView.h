#pragma once

#include <QWidget>

class QScrollArea;

namespace pemzo {

class DivuText;
class RewritePickerModel;

// The picker's face: "Rewrite with" over the selection on one line, a
// hairline, then one row per style with its symbol, name, shortcut and
// number, the highlighted row filled. Follows the model.
class RewritePickerView final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(RewritePickerView)
public:
    static constexpr int panelWidth = 400;
    static constexpr int rowHeight = 42;
    static constexpr int rowSpacing = 2;
    static constexpr int listPadding = 6;
    static constexpr int radius = 16;
    static constexpr int maxRowsShown = 10;
    static inline const QString title = QStringLiteral("Rewrite with");

    explicit RewritePickerView(RewritePickerModel& model, QWidget* parent = nullptr);

    // min(rows, 10) × 44 + 78 points.
    static int heightFor(int rows);

    RewritePickerModel& model() const { return m_model; }
    DivuText* previewLabel() const { return m_preview; }
    QScrollArea* list() const { return m_scroll; }
    // The row under a point of the list's content; -1 for none.
    int rowAt(const QPoint& contentPoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void styleScrollBar();
    void scrollToSelected();

    RewritePickerModel& m_model;
    DivuText* m_preview = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
};

} // namespace pemzo
