#pragma once

#include "PemzoClipboardKit/Design/DivuField.h"

#include <QString>

class QShortcut;

namespace pemzo {

class DivuControl;
class DivuSymbolView;
class DivuText;
class TranscriptSearch;

// The reader toolbar's search: a field bound to the search's query, with the
// match count and the steps to the previous and next match while a query is
// typed. Return steps forward and Shift+Return back; Escape empties the
// query and leaves the field; Ctrl+F anywhere in its window comes here.
class TranscriptSearchField final : public DivuField {
    Q_OBJECT
public:
    static inline const QString placeholder = QStringLiteral("Search transcript");
    static inline const QString previousHelp = QStringLiteral("Previous match (Ctrl+Shift+G)");
    static inline const QString nextHelp = QStringLiteral("Next match (Ctrl+G)");
    static constexpr int width = 290;
    static constexpr int height = 28;

    // The search must outlive the field.
    explicit TranscriptSearchField(TranscriptSearch& search, QWidget* parent = nullptr);

    // The count and the steps, shown only while a query is typed.
    DivuText* countLabel() const { return m_count; }
    DivuControl* previousButton() const { return m_previous; }
    DivuControl* nextButton() const { return m_next; }

    QSize sizeHint() const override { return {width, height}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Shows the query's count and steps, and makes room for them.
    void sync();

    TranscriptSearch& m_search;
    DivuSymbolView* m_glyph;
    DivuText* m_count;
    DivuControl* m_previous;
    DivuControl* m_next;
};

} // namespace pemzo
