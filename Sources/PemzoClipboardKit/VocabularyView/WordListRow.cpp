/*
 * Builds and paints one row of the vocabulary list and turns pointer events into calls of the two
 * functions it was given. Enter and leave events feed setHovered, which swaps the source text for
 * the icon buttons and asks for a repaint; paintEvent then draws the background from the same
 * flag. The pencil button, a double click and the context menu all run the same edit function.
 */
#include "PemzoClipboardKit/VocabularyView/WordListRow.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoSyncCore/Edition.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace pemzo {

QString WordListRow::heardLine(const QStringList& heardAs)
{
    if (heardAs.isEmpty())
        return {};
    QStringList quoted;
    for (const QString& spelling : heardAs)
        quoted.append(QStringLiteral("\u201C") + spelling + QStringLiteral("\u201D"));
    return QStringLiteral("heard as ") + quoted.join(QStringLiteral(", "));
}

QString WordListRow::removeText()
{
    return QStringLiteral("Remove (here and on your ") + Edition::phone() + QStringLiteral(")");
}

// The body must read m_row, since row has been moved from. Either function may be empty, as each
// place that calls one tests it first.
WordListRow::WordListRow(WordRow row, std::function<void()> edit, std::function<void()> remove, QWidget* parent)
    : QWidget(parent), m_row(std::move(row)), m_edit(std::move(edit)), m_remove(std::move(remove))
{
    setMinimumHeight(DivuCardRow::minimumRowHeight);
    setAccessibleName(m_row.text);

    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(DivuCardRow::sideInset, 7, DivuCardRow::sideInset, 7);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_word = new DivuText(m_row.text, DivuFont::system(13, QFont::Medium), DivuPalette::text(), this);
    texts->addWidget(m_word);
    // Without spellings no second text is made and m_heard stays null, so code that uses it must
    // check first.
    if (!m_row.heardAs.isEmpty()) {
        m_heard = new DivuText(heardLine(m_row.heardAs), DivuFont::system(11), DivuPalette::muted(), this);
        m_heard->setWrap(DivuText::Wrap::wrap, 1);
        texts->addWidget(m_heard);
    }
    line->addLayout(texts, 1);

    m_source = new DivuText(m_row.source, DivuFont::system(10.5, QFont::Medium), DivuPalette::faint(), this);
    line->addWidget(m_source, 0, Qt::AlignVCenter);
    m_editButton = new DivuRowIconButton(QStringLiteral("pencil"), editText, false, [this] {
        if (m_edit)
            m_edit();
    }, this);
    line->addWidget(m_editButton, 0, Qt::AlignVCenter);
    m_removeButton = new DivuRowIconButton(QStringLiteral("trash"), removeText(), true, [this] {
        if (m_remove)
            m_remove();
    }, this);
    line->addWidget(m_removeButton, 0, Qt::AlignVCenter);
    // Comes last because setHovered touches the source text and both buttons, which must exist by
    // then; it also hides the buttons for the first showing.
    setHovered(false);
}

void WordListRow::setHovered(bool hover)
{
    m_hover = hover;
    m_source->setVisible(!hover);
    m_editButton->setVisible(hover);
    m_removeButton->setVisible(hover);
    update();
}

QColor WordListRow::backgroundColor() const
{
    return m_hover ? DivuPalette::raised().resolve(this) : QColor(Qt::transparent);
}

QMenu* WordListRow::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    // The row is the context object of both connections, so a menu that outlives the row no longer
    // reaches the captured this.
    connect(menu->addAction(editMenuText), &QAction::triggered, this, [this] {
        if (m_edit)
            m_edit();
    });
    menu->addSeparator();
    // A menu item has no red of its own; the red symbol marks it as destructive.
    QAction* remove = menu->addAction(DivuSymbol::icon(QStringLiteral("trash"), DivuPalette::hot().resolve(this),
                                                       devicePixelRatioF()),
                                      removeMenuText);
    connect(remove, &QAction::triggered, this, [this] {
        if (m_remove)
            m_remove();
    });
    return menu;
}

void WordListRow::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    setHovered(true);
}

void WordListRow::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    setHovered(false);
}

void WordListRow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_edit) {
        event->accept();
        m_edit();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void WordListRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeContextMenu(this);
    // popup() returns at once while the menu is still open, so this method can't delete it; the
    // menu has to free itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu takes the pointer's events, so the row may never hear that the pointer left.
    const QPointer<WordListRow> self(this);
    connect(menu, &QMenu::aboutToHide, this, [self] {
        // aboutToHide comes before the menu is gone, so the pointer test waits for the next turn
        // of the event loop. It looks up the real cursor position: a pointer still over the row
        // keeps the buttons in view.
        QTimer::singleShot(0, self, [self] {
            if (self)
                self->setHovered(self->rect().contains(self->mapFromGlobal(QCursor::pos())));
        });
    });
    menu->popup(event->globalPos());
}

void WordListRow::paintEvent(QPaintEvent*)
{
    if (m_hover) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(DivuSettingsCard::rowArea(this), backgroundColor());
    }
    // Drawn last and in both states, so the hover fill can't cover it.
    DivuSettingsCard::paintSeparator(this);
}

} // namespace pemzo
