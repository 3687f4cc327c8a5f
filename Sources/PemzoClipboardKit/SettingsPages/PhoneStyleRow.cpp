/*
 * Lays out one style as a row of symbol, name over instruction, add button and shortcut recorder.
 * The style and the clash are read once, in the constructor; only the shortcut is read again, by
 * sync(). Clicks and edits go out through the callbacks in the fields. The clash text sits outside
 * the layout, so placeClash() has to position it whenever the row's size changes.
 */
#include "PemzoClipboardKit/SettingsPages/PhoneStyleRow.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecorder.h"
#include "PemzoSyncCore/AI/AIProfiles.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

namespace {
constexpr int verticalInset = 7;
constexpr int symbolFrame = 28;
constexpr int clashBottom = 2;
} // namespace

PhoneStyleRow::PhoneStyleRow(Fields fields, QWidget* parent)
    : DivuCardRow(nullptr, verticalInset, parent)
    , m_fields(std::move(fields))
{
    // Taken from the member, as the parameter has already been moved from.
    const AIProfile& style = m_fields.style;
    // One element for assistive tools, named after the style, holding the controls.
    setAccessibleName(style.name);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(sideInset, verticalInset, sideInset, verticalInset);
    row->setSpacing(12);

    m_symbol = new DivuSymbolView(AIProfiles::symbol(style), 12, QFont::Medium, DivuPalette::muted(), this);
    m_symbol->setFixedSize(symbolFrame, symbolFrame);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    m_name = new DivuText(style.name, DivuFont::system(13), DivuPalette::text(), this);
    column->addWidget(m_name);
    m_instruction = new DivuText(style.instruction, DivuFont::system(11), DivuPalette::muted(), this);
    column->addWidget(m_instruction);
    row->addLayout(column, 1);
    // The flexible space, at least 12 wide, comes with the row's spacing.

    m_add = new DivuButton(addText, DivuButton::Kind::secondary, true, this);
    m_add->setToolTip(addHelp);
    // Calling an empty std::function throws, so a row given no `add` ignores the click.
    m_add->onClick = [this] {
        if (m_fields.add)
            m_fields.add();
    };
    row->addWidget(m_add, 0, Qt::AlignVCenter);

    m_rewrite = new ShortcutRecorder(this);
    m_rewrite->setFixedWidth(fieldWidth);
    m_rewrite->setAccessibleName(QStringLiteral("Rewrite in ") + style.name);
    // Writes first and then reads the binding back, so the field follows what was really stored
    // and not just what was typed.
    connect(m_rewrite, &ShortcutRecorder::shortcutEdited, this, [this](const std::optional<Shortcut>& shortcut) {
        m_fields.rewrite.write(shortcut);
        sync();
    });
    row->addWidget(m_rewrite, 0, Qt::AlignVCenter);

    if (m_fields.clash) {
        // Over the row, under the name; it takes no room of its own.
        m_clash = new DivuText(*m_fields.clash, DivuFont::system(10.5), DivuPalette::hot(), this);
        // A first placing; resizeEvent() repeats it when the layout gives the row its size.
        placeClash();
    }
    sync();
}

PhoneStyleRow::~PhoneStyleRow() = default;

void PhoneStyleRow::sync()
{
    // A refresh in the middle of recording would overwrite the field the user is setting, so it is
    // skipped until a later sync().
    if (!m_rewrite->recording())
        m_rewrite->setShortcut(m_fields.rewrite.value());
}

void PhoneStyleRow::resizeEvent(QResizeEvent* event)
{
    DivuCardRow::resizeEvent(event);
    placeClash();
}

void PhoneStyleRow::placeClash()
{
    if (!m_clash)
        return;
    const QSize hint = m_clash->sizeHint();
    // The local `width` hides the method, hence `this->width()`. The text takes its hinted width
    // or the room between the insets, whichever is less: a 300 hint with 200 free gives 200. A row
    // narrower than both insets gives 0, not a negative width.
    const int width = std::max(0, std::min(hint.width(), this->width() - clashInset - sideInset));
    // Measured up from the row's bottom edge: in a row 50 high, a hint 13 high starts at 35 and
    // ends 2 above the edge.
    m_clash->setGeometry(clashInset, height() - clashBottom - hint.height(), width, hint.height());
    m_clash->raise();
}

} // namespace pemzo
