/*
 * Builds the rows for login, appearance, recording pill and insights, and ties the first three to
 * AppState. Each of those controls gets a binding that pairs a getter with the action that changes
 * the value, so edits go out through the action. Changes made elsewhere come back through
 * SettingsSync, which calls sync() to refresh the controls.
 */
#include "PemzoClipboardKit/SettingsPages/GeneralSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"

namespace pemzo {

GeneralSection::GeneralSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(std::nullopt, std::nullopt, std::nullopt, DivuPalette::muted(), nullptr, parent)
{
    using Actions = AppState::Actions;

    auto* login = new DivuToggleRow(QStringLiteral("Open at login"), std::nullopt, std::nullopt,
                                    state.binding(&AppState::launchAtLogin, &Actions::setLaunchAtLogin));
    // The row creates the switch itself; the pointer is kept so sync() can reach it.
    m_login = login->toggle();
    addRow(login);

    QList<DivuOption> appearances;
    // Options follow the order of appearanceChoices(), each carrying its enum value in a QVariant.
    for (AppearanceChoice choice : appearanceChoices())
        appearances.append({QVariant::fromValue(choice), label(choice)});
    // The segmented control works with QVariant values, so the typed binding is wrapped to match
    // the options.
    m_appearance = new DivuSegmented(QStringLiteral("Appearance"), appearances,
                                     variantBinding(state.binding(&AppState::appearance, &Actions::setAppearance)),
                                     true);
    addRow(new DivuSettingsRow(QStringLiteral("Appearance"), std::nullopt, std::nullopt, DivuPalette::muted(),
                               m_appearance));

    // The stored value and the shown name differ here: PillTheme::rado appears as "Divu".
    const QList<DivuOption> themes{{QVariant::fromValue(PillTheme::paper), QStringLiteral("Paper")},
                                   {QVariant::fromValue(PillTheme::rado), QStringLiteral("Divu")}};
    m_pill = new DivuSegmented(QStringLiteral("Recording pill"), themes,
                               variantBinding(state.binding(&AppState::pillTheme, &Actions::setPillTheme)), true);
    addRow(new DivuSettingsRow(QStringLiteral("Recording pill"), pillInfo, std::nullopt, DivuPalette::muted(), m_pill));

    m_insights = new DivuButton(QStringLiteral("Open Insights…"));
    m_insights->onClick = state.forwarding(&Actions::openInsights);
    addRow(new DivuSettingsRow(QStringLiteral("Insights"), insightsInfo, std::nullopt, DivuPalette::muted(),
                               m_insights));

    new SettingsSync(state, this, [this] { sync(); });
}

// The insights button is left out because it only triggers an action and has no value to refresh.
void GeneralSection::sync()
{
    m_login->sync();
    m_appearance->sync();
    m_pill->sync();
}

} // namespace pemzo
