/*
 * Lays out one style as a row: icon, name, detail line, hover buttons and two key recorders. What
 * the row offers depends on the callbacks in its fields: a missing edit, remove or rewrite leaves
 * out the matching control, and the pointer to it stays null. An edited key is written through the
 * fields and read back by sync(). The same use, edit and remove callbacks serve the row's click,
 * its buttons, its context menu and the named accessible action, so those paths have the same
 * effect.
 */
#include "PemzoClipboardKit/SettingsPages/StyleRow.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuRowIconButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Keyboard/HotkeyRecorder.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecorder.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace pemzo {

namespace {

constexpr int verticalInset = 7;

const QString editText = QStringLiteral("Edit");
const QString editMenuText = QStringLiteral("Edit\u2026");
const QString deleteText = QStringLiteral("Delete");
const QString deleteMenuText = QStringLiteral("Delete\u2026");
// The button's help and the menu item are spelled differently on purpose.
const QString removeText = QStringLiteral("Remove from your styles");
const QString removeMenuText = QStringLiteral("Remove from Your Styles");

} // namespace

StyleRow::StyleRow(Fields fields, QWidget* parent)
    : DivuControl(parent)
    , m_fields(std::move(fields))
{
    setMinimumHeight(DivuCardRow::minimumRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Needs `m_fields`, which the initialiser list has already filled. Name, tile and tag are set
    // once here; sync() refreshes only the recorders.
    setAccessibleName(accessibleLabel());
    const QString& name = m_fields.mode.name;

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(DivuCardRow::sideInset, verticalInset, DivuCardRow::sideInset, verticalInset);
    row->setSpacing(12);

    m_tile = new DivuIconTile(m_fields.mode.icon, m_fields.inUse, 28, this);
    row->addWidget(m_tile, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    m_name = new DivuText(name, DivuFont::system(13, m_fields.inUse ? QFont::DemiBold : QFont::Medium),
                          DivuPalette::text(), this);
    first->addWidget(m_name, 0, Qt::AlignVCenter);
    if (m_fields.inUse) {
        m_tag = new DivuText(inUseTag, DivuFont::system(10.5, QFont::DemiBold), DivuPalette::amberInk(), this);
        first->addWidget(m_tag, 0, Qt::AlignVCenter);
    }
    first->addStretch(1);
    column->addLayout(first);
    // A clash takes the place of the summary and changes the colour, so the row has one detail
    // line either way.
    m_detail = new DivuText(m_fields.clash.value_or(m_fields.summary), DivuFont::system(11),
                            m_fields.clash ? DivuPalette::hot() : DivuPalette::muted(), this);
    column->addWidget(m_detail);
    row->addLayout(column, 1);
    // The flexible space between the texts and the buttons, at least 8 wide.
    row->addSpacing(8);

    if (m_fields.edit) {
        m_editButton = new DivuRowIconButton(QStringLiteral("pencil"), editText, false, m_fields.edit, this);
        row->addWidget(m_editButton, 0, Qt::AlignVCenter);
    }
    if (m_fields.remove) {
        m_removeButton = new DivuRowIconButton(isProfile() ? QStringLiteral("minus.circle") : QStringLiteral("trash"),
                                               isProfile() ? removeText : deleteText, true, m_fields.remove, this);
        row->addWidget(m_removeButton, 0, Qt::AlignVCenter);
    }

    m_dictate = new HotkeyRecorder(this);
    m_dictate->setAllowEscape(false);
    m_dictate->setFixedWidth(fieldWidth);
    m_dictate->setAccessibleName(QStringLiteral("Dictate in ") + name);
    // After the write, the field is set from the stored value again, so it shows what was kept
    // even if that differs from what was typed.
    connect(m_dictate, &HotkeyRecorder::hotkeyEdited, this, [this](const std::optional<Hotkey>& hotkey) {
        m_fields.dictate.write(hotkey);
        sync();
    });
    row->addWidget(m_dictate, 0, Qt::AlignVCenter);

    // Later code tests `m_rewrite` before using the rewrite binding, so the two must be present or
    // absent together.
    if (m_fields.rewrite) {
        m_rewrite = new ShortcutRecorder(this);
        m_rewrite->setFixedWidth(fieldWidth);
        m_rewrite->setAccessibleName(QStringLiteral("Rewrite in ") + name);
        connect(m_rewrite, &ShortcutRecorder::shortcutEdited, this, [this](const std::optional<Shortcut>& shortcut) {
            m_fields.rewrite->write(shortcut);
            sync();
        });
        row->addWidget(m_rewrite, 0, Qt::AlignVCenter);
    } else {
        m_dash = new DivuText(noRewriteMark, DivuFont::system(12), DivuPalette::faint(), this);
        m_dash->setAlignment(Qt::AlignCenter);
        // As wide as a recorder, so the columns line up between rows with and without a rewrite
        // shortcut.
        m_dash->setFixedWidth(fieldWidth);
        m_dash->setToolTip(m_fields.noRewrite);
        // Takes the pointer, for its help; a click still reaches the row.
        m_dash->setAttribute(Qt::WA_TransparentForMouseEvents, false);
        row->addWidget(m_dash, 0, Qt::AlignVCenter);
    }

    connect(this, &DivuControl::hoverChanged, this, &StyleRow::showHoverButtons);
    // The signal reports only changes, so the starting state is applied by hand; otherwise the
    // buttons would show until the pointer first came and went.
    showHoverButtons(isHovered());
    sync();
}

StyleRow::~StyleRow() = default;

void StyleRow::sync()
{
    m_dictate->setHotkey(m_fields.dictate.value());
    if (m_rewrite)
        m_rewrite->setShortcut(m_fields.rewrite->value());
}

// Hidden buttons give up their place in the layout, so the texts get wider when the pointer
// leaves. The update() repaints the background, which depends on hovering too.
void StyleRow::showHoverButtons(bool hovered)
{
    if (m_editButton)
        m_editButton->setVisible(hovered);
    if (m_removeButton)
        m_removeButton->setVisible(hovered);
    update();
}

QString StyleRow::dictateTitle() const { return QStringLiteral("Dictate in ") + m_fields.mode.name; }

QString StyleRow::accessibleLabel() const
{
    return m_fields.inUse ? m_fields.mode.name + QStringLiteral(", in use") : m_fields.mode.name;
}

QColor StyleRow::backgroundColor() const
{
    return isHovered() ? DivuPalette::raised().resolve(this) : QColor(Qt::transparent);
}

void StyleRow::addAccessibleState(QAccessible::State& state) const
{
    state.selectable = true;
    state.selected = m_fields.inUse;
}

// The name must match dictateTitle() exactly, the same text the context menu uses; other names do
// nothing.
void StyleRow::runAccessibleNamedAction(const QString& name)
{
    if (name == dictateTitle() && m_fields.use)
        m_fields.use();
}

// The connections use the row as context, so they end with it even if the menu lives longer.
// Without a parent, the caller owns the menu.
QMenu* StyleRow::makeContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* use = menu->addAction(dictateTitle());
    // The style in use is already chosen, so its item is shown but can't be picked.
    use->setEnabled(!m_fields.inUse);
    connect(use, &QAction::triggered, this, [this] {
        if (m_fields.use)
            m_fields.use();
    });
    if (m_fields.edit)
        connect(menu->addAction(editMenuText), &QAction::triggered, this, [this] { m_fields.edit(); });
    if (m_fields.remove) {
        menu->addSeparator();
        // A menu item has no red of its own; the red symbol marks it as destructive.
        const QString symbol = isProfile() ? QStringLiteral("minus.circle") : QStringLiteral("trash");
        QAction* remove = menu->addAction(
            DivuSymbol::icon(symbol, DivuPalette::hot().resolve(this), devicePixelRatioF()),
            isProfile() ? removeMenuText : deleteMenuText);
        connect(remove, &QAction::triggered, this, [this] { m_fields.remove(); });
    }
    return menu;
}

// Editing comes first: a row with both callbacks opens the editor, one with only `use` switches to
// the style, and one with neither ignores the click.
void StyleRow::activate()
{
    if (m_fields.edit)
        m_fields.edit();
    else if (m_fields.use)
        m_fields.use();
}

bool StyleRow::hitArea(const QPointF& point) const
{
    if (!rect().contains(point.toPoint()))
        return false;
    // A press that a button passed on (outside its round face) is not a click on the row.
    for (QWidget* w = childAt(point.toPoint()); w && w != this; w = w->parentWidget()) {
        if (w == m_editButton || w == m_removeButton || w == m_dictate || w == m_rewrite)
            return false;
    }
    return true;
}

void StyleRow::paintEvent(QPaintEvent*)
{
    if (isHovered()) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The first and last rows keep to the card's rounded corners.
        p.fillPath(DivuSettingsCard::rowArea(this), backgroundColor());
    }
    // Drawn after the hover fill, which would otherwise cover it.
    DivuSettingsCard::paintSeparator(this);
}

void StyleRow::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = makeContextMenu(this);
    // popup() returns at once, so the menu has to outlive this function; it deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu takes the pointer's events, so the row may never hear that the pointer left.
    connect(menu, &QMenu::aboutToHide, this, [this] {
        // aboutToHide comes before the menu is gone. The zero timer puts the hover check off until
        // control is back in the event loop.
        QTimer::singleShot(0, this, [this] { syncHoverWithPointer(); });
    });
    menu->popup(event->globalPos());
}

} // namespace pemzo
