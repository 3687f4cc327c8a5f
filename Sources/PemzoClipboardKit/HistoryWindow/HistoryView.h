#pragma once

#include "PemzoClipboardKit/HistoryWindow/HistoryViewData.h"

#include <QLineEdit>
#include <QWidget>

class QVBoxLayout;
class QHBoxLayout;

namespace pemzo {

class ClipList;
class DivuHairline;
class PreviewPane;
class FilterButton;
class SearchField;

// The search field: plain text on the window, which tells the panel whether
// an input method is composing in it.
class SearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchField(QWidget* parent = nullptr);
    bool isComposing() const { return m_composing; }

protected:
    void inputMethodEvent(QInputMethodEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_composing = false;
};

// The whole content of the history panel, drawn from plain values: search
// bar, list and preview (or the empty state), pasting tip and footer. Files
// dropped on it go to transcription when they are audio, video or folders.
class HistoryView : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(HistoryView)
public:
    static constexpr QSize size{780, 500};

    explicit HistoryView(QWidget* parent = nullptr);

    HistoryViewActions& actions() { return m_actions; }
    void setData(const HistoryViewData& data);
    const HistoryViewData& data() const { return m_data; }

    SearchField* searchField() const { return m_field; }
    QWidget* clearButton() const { return m_clear; }
    FilterButton* filterButton() const { return m_filter; }
    ClipList* clipList() const { return m_list; }
    PreviewPane* preview() const { return m_preview; }
    QWidget* emptyState() const { return m_empty; }
    QWidget* pastingTip() const { return m_tip; }
    QWidget* footer() const { return m_footer; }

    // Takes a drop's URLs; true when the drop counts as accepted.
    bool dropUrls(const QList<QUrl>& urls);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void rebuildEmptyState();
    void rebuildTip();
    void rebuildFooter();

    HistoryViewActions m_actions;
    HistoryViewData m_data;
    bool m_hasData = false;
    QVBoxLayout* m_body;
    SearchField* m_field;
    QWidget* m_clear;
    FilterButton* m_filter;
    QWidget* m_middle;
    QHBoxLayout* m_middleRow;
    ClipList* m_list;
    DivuHairline* m_divider;
    PreviewPane* m_preview;
    QWidget* m_empty = nullptr;
    QWidget* m_tip = nullptr;
    QWidget* m_footerSlot;
    QWidget* m_footer = nullptr;
};

} // namespace pemzo
