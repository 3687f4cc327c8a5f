#pragma once

#include "PemzoClipboardKit/HistoryWindow/HistoryViewData.h"

#include <QRegion>
#include <QScrollArea>

class QMenu;

namespace pemzo {

class ClipListCanvas;

// The left column of the history window: the sections as one scrolling
// list. Only the rows in view are drawn; the list asks for the next page
// when a row within 20 of the end comes into view.
class ClipList : public QScrollArea {
    Q_OBJECT
    Q_DISABLE_COPY(ClipList)
public:
    static constexpr int width = 330;
    static constexpr int rowHeight = 34;
    static constexpr int pageMargin = 20;
    static constexpr int thumbnailPixels = 64;

    explicit ClipList(HistoryViewActions* actions, QWidget* parent = nullptr);

    void setData(const HistoryViewData& data);
    const HistoryViewData& data() const { return m_data; }

    // Where a row lies in the list's content, by visible index.
    QRect rowRect(int index) const;
    // The row under a point of the content, as a visible index.
    std::optional<int> rowAt(const QPoint& contentPoint) const;
    // The visible indexes of the rows now (partly) in view.
    QList<int> rowsInView() const;
    // The clip menu of a row, as the secondary click shows it.
    QMenu* menuFor(int index, QWidget* parent);
    QWidget* canvas() const;
    std::optional<int> hoveredRow() const { return m_hovered; }
    // What the last setData asked to be drawn again, in the content's coordinates.
    const QRegion& lastRepaint() const { return m_lastRepaint; }

protected:
    bool viewportEvent(QEvent* event) override;

private:
    friend class ClipListCanvas;
    struct Slot {
        int y = 0;
        int section = -1;
        int row = -1; // -1 for a header
    };
    const ClipRowData* rowData(int index) const;
    void layOut();
    void askForMore();
    void paintCanvas(QPainter* p, const QRect& exposed);
    void setHovered(std::optional<int> index);

    HistoryViewActions* m_actions;
    HistoryViewData m_data;
    ClipListCanvas* m_canvas;
    QList<Slot> m_slots;
    QList<int> m_rowTop; // by visible index
    std::optional<QString> m_shownSelection;
    std::optional<int> m_hovered;
    int m_askedAt = -1;
    QRegion m_lastRepaint;
};

} // namespace pemzo
