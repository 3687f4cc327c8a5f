/*
 * Builds the rows for direct pasting and for the Accessibility permission. Both work through
 * AppState: the switch reads and writes it by a binding, while the "Allow…" button forwards an
 * action. The Accessibility row builds its two possible values up front, and its sync() shows one
 * of them from the state's current answer. Each class hands SettingsSync a callback for its own
 * controls.
 */
#include "PemzoClipboardKit/SettingsPages/PastingSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>

namespace pemzo {

// The result has no parent, so the caller has to put it in a layout, as the users here do; that
// makes their widget its owner. Each call builds a new one, since a widget can sit under one
// parent only.
QWidget* allowedValue()
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new DivuSymbolView(QStringLiteral("checkmark.circle.fill"), 13, QFont::Normal, DivuPalette::good()),
                   0, Qt::AlignVCenter);
    row->addWidget(new DivuText(QStringLiteral("Allowed"), DivuFont::system(13), DivuPalette::good()), 0,
                   Qt::AlignVCenter);
    holder->setAccessibleName(QStringLiteral("Allowed"));
    return holder;
}

QString AccessibilityRow::infoText()
{
    return QStringLiteral("Lets Pemzo paste clips and dictation for you, see keys like Right Alt on their own, and "
                          "read the selection for rewrites. Until it's allowed, the text is copied for you to paste "
                          "with Ctrl+V. The desktop asks you to let ")
        + Edition::current().appName + QStringLiteral(" use Accessibility.");
}

// The state is kept by reference and has to outlive the row. The base gets an empty widget as the
// value, which the body fills through value() once the members can be set.
AccessibilityRow::AccessibilityRow(AppState& state, QWidget* parent)
    : DivuSettingsRow(QStringLiteral("Accessibility"), infoText(), std::nullopt, DivuPalette::muted(), new QWidget,
                      parent)
    , m_state(state)
{
    auto* stack = new QHBoxLayout(value());
    stack->setContentsMargins(0, 0, 0, 0);
    m_allowed = allowedValue();
    stack->addWidget(m_allowed);
    m_notAllowed = new QWidget;
    auto* pair = new QHBoxLayout(m_notAllowed);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(8);
    pair->addWidget(new DivuText(QStringLiteral("Not allowed yet"), DivuFont::system(13), DivuPalette::muted()), 0,
                    Qt::AlignVCenter);
    m_allow = new DivuButton(QStringLiteral("Allow…"), DivuButton::Kind::primary);
    m_allow->setAccessibleName(QStringLiteral("Allow Accessibility…"));
    m_allow->onClick = state.forwarding(&AppState::Actions::allowPasting);
    pair->addWidget(m_allow, 0, Qt::AlignVCenter);
    stack->addWidget(m_notAllowed);
    // Comes after both values are built, because sync() uses their pointers unchecked. The direct
    // call below sets the first view without waiting for a change.
    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

void AccessibilityRow::sync()
{
    const bool allowed = m_state.accessibilityAllowed();
    // The flags are opposites, so one value shows at a time; a box layout gives a hidden widget no
    // room.
    m_allowed->setVisible(allowed);
    m_notAllowed->setVisible(!allowed);
}

PastingSection::PastingSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(QStringLiteral("Pasting"), std::nullopt, std::nullopt, DivuPalette::muted(), nullptr, parent)
{
    auto* paste = new DivuToggleRow(
        QStringLiteral("Paste into the app you're using"),
        QStringLiteral("Choosing a clip pastes it straight away, instead of just copying it."), std::nullopt,
        state.binding(&AppState::pasteDirectly, &AppState::Actions::setPasteDirectly));
    m_paste = paste->toggle();
    addRow(paste);
    m_accessibility = new AccessibilityRow(state);
    addRow(m_accessibility);
    // Covers the switch alone, as the Accessibility row has registered its own sync().
    new SettingsSync(state, this, [this] { m_paste->sync(); });
}

} // namespace pemzo
