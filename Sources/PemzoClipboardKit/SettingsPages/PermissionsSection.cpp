/*
 * Shows the microphone and Accessibility permissions in two rows. The microphone's answer has
 * three cases, allowed, denied and not asked, each with its own widget in one shared layout. These
 * are built once, and sync() shows the one that fits what AppState says now. The Accessibility row
 * refreshes itself, so sync() leaves it out.
 */
#include "PemzoClipboardKit/SettingsPages/PermissionsSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/PastingSection.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>

namespace pemzo {

namespace {

// The caller makes the button and keeps its pointer for the click and the accessible name. Adding
// it to the layout makes the holder its parent, so the two are deleted together.
QWidget* statusWithButton(const QString& status, DivuButton* button)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new DivuText(status, DivuFont::system(13), DivuPalette::muted()), 0, Qt::AlignVCenter);
    row->addWidget(button, 0, Qt::AlignVCenter);
    return holder;
}

} // namespace

QString PermissionsSection::deniedHint()
{
    return QStringLiteral("Allow the microphone for ") + Edition::current().appName
        + QStringLiteral(" in your desktop's privacy settings.");
}

PermissionsSection::PermissionsSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(QStringLiteral("Permissions"),
                          QStringLiteral("Decoded on this computer, exactly as your ") + Edition::phone()
                              + QStringLiteral(" does it. Nothing you say leaves this computer unless a style has "
                                               "Groq write it."),
                          std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_state(state)
{
    using Actions = AppState::Actions;
    auto* value = new QWidget;
    auto* stack = new QHBoxLayout(value);
    stack->setContentsMargins(0, 0, 0, 0);
    m_allowed = allowedValue();
    stack->addWidget(m_allowed);
    // The desktop has no privacy page to open: the hint says where it is allowed.
    m_denied = new DivuText(QStringLiteral("Not allowed"), DivuFont::system(13), DivuPalette::muted());
    stack->addWidget(m_denied);
    m_allow = new DivuButton(QStringLiteral("Allow…"), DivuButton::Kind::primary);
    m_allow->setAccessibleName(QStringLiteral("Allow the Microphone…"));
    m_allow->onClick = state.forwarding(&Actions::requestMicrophone);
    m_notAsked = statusWithButton(QStringLiteral("Not asked yet"), m_allow);
    stack->addWidget(m_notAsked);
    // The hint is passed whatever the answer is now, since sync() only shows or hides the text
    // behind hintText() and never creates it.
    m_mic = new DivuSettingsRow(QStringLiteral("Microphone"), std::nullopt, deniedHint(), DivuPalette::muted(), value);
    addRow(m_mic);
    m_accessibility = new AccessibilityRow(state);
    addRow(m_accessibility);
    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

// An empty optional equals neither true nor false, so the comparisons keep the three cases apart.
// With no value, only the "Not asked yet" pair shows; with false, "Not allowed" and the hint show
// together; with true, just the green check's value does.
void PermissionsSection::sync()
{
    const std::optional<bool> allowed = m_state.micAllowed();
    m_allowed->setVisible(allowed == true);
    m_denied->setVisible(allowed == false);
    m_mic->hintText()->setVisible(allowed == false);
    m_notAsked->setVisible(!allowed.has_value());
}

} // namespace pemzo
