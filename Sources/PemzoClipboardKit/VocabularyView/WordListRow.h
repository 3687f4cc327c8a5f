#pragma once

#include "PemzoClipboardKit/VocabularyView/WordRow.h"

#include <QWidget>

#include <functional>

class QMenu;

namespace pemzo {

class DivuRowIconButton;
class DivuText;

// One word of the vocabulary list: the word, the spellings it is heard as,
// and where it lives; under the pointer the source gives way to Edit and
// Remove. A double click edits. The row only calls what it is given.
class WordListRow final : public QWidget {
    Q_OBJECT
public:
    static inline const QString editText = QStringLiteral("Edit");
    static inline const QString editMenuText = QStringLiteral("Edit\u2026");
    static inline const QString removeMenuText = QStringLiteral("Remove");

    WordListRow(WordRow row, std::function<void()> edit, std::function<void()> remove, QWidget* parent = nullptr);

    // "heard as “a”, “b”"; empty without spellings.
    static QString heardLine(const QStringList& heardAs);
    // "Remove (here and on your Dodu)".
    static QString removeText();

    const WordRow& row() const { return m_row; }
    bool isHovered() const { return m_hover; }
    void setHovered(bool hover);

    // The row's menu, made afresh; the caller owns it.
    QMenu* makeContextMenu(QWidget* parent = nullptr);

    DivuText* wordText() const { return m_word; }
    // Null for a word without spellings.
    DivuText* heardText() const { return m_heard; }
    DivuText* sourceText() const { return m_source; }
    DivuRowIconButton* editButton() const { return m_editButton; }
    DivuRowIconButton* removeButton() const { return m_removeButton; }
    QColor backgroundColor() const;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    WordRow m_row;
    std::function<void()> m_edit;
    std::function<void()> m_remove;
    bool m_hover = false;
    DivuText* m_word = nullptr;
    DivuText* m_heard = nullptr;
    DivuText* m_source = nullptr;
    DivuRowIconButton* m_editButton = nullptr;
    DivuRowIconButton* m_removeButton = nullptr;
};

} // namespace pemzo
