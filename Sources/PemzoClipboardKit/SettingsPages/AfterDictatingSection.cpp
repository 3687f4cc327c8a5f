/*
 * Builds the settings card that picks what happens to dictated text and whether it also enters the
 * clipboard history. Both controls are bound to AppState: values are read from its fields and
 * edits go out through its actions, so the section itself holds no copy of either choice. sync()
 * pulls the current values into the controls and therefore needs both of them built first.
 */
#include "PemzoClipboardKit/SettingsPages/AfterDictatingSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoSyncCore/Edition.h"

namespace pemzo {

QString AfterDictatingSection::label(AfterDictating choice)
{
    // pasteAndRestore leaves the switch and takes the return below, so each path yields a text.
    // With no default case, a compiler that warns about unhandled enumerators points here when one
    // is added.
    switch (choice) {
    case AfterDictating::pasteAndKeep:
        return QStringLiteral("Paste it, and keep it on the clipboard");
    case AfterDictating::copyOnly:
        return QStringLiteral("Don't paste: only copy it to the clipboard");
    case AfterDictating::pasteAndRestore:
        break;
    }
    return QStringLiteral("Paste it, then put back what was on the clipboard");
}

AfterDictatingSection::AfterDictatingSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(QStringLiteral("After dictating"),
                          QStringLiteral("What happens to the text once you stop. Rewrites do the same with the "
                                         "selection they replace."),
                          std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_state(state)
{
    using Actions = AppState::Actions;
    QList<DivuOption> options;
    // The order of this list is the order of the options handed to the menu.
    for (AfterDictating choice : {AfterDictating::pasteAndKeep, AfterDictating::copyOnly, AfterDictating::pasteAndRestore})
        options.append({QVariant::fromValue(choice), label(choice)});
    m_picker = new DivuMenuPicker(QStringLiteral("After dictating"), options,
                                  variantBinding(state.binding(&AppState::afterDictating, &Actions::setAfterDictating)));
    addRow(new DivuSettingsRow(QStringLiteral("The text"), std::nullopt, std::nullopt, DivuPalette::muted(), m_picker));
    m_sendRow = new DivuToggleRow(QStringLiteral("Put dictations in my clipboard history"),
                                  QStringLiteral("They become clips here, and on your ") + Edition::phone()
                                      + QStringLiteral(" when it's linked. Off: they're only in Recent dictations."),
                                  std::nullopt, state.binding(&AppState::sendDictations, &Actions::setSendDictations));
    addRow(m_sendRow);
    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

DivuSwitch* AfterDictatingSection::send() const { return m_sendRow->toggle(); }

// Refreshes both controls, then hides the history switch for pasteAndRestore. Only the row's
// visibility changes: the sendDictations setting keeps its value and is shown again after another
// choice.
void AfterDictatingSection::sync()
{
    m_picker->sync();
    send()->sync();
    // Restoring the clipboard leaves nothing there for the history to take.
    m_sendRow->setVisible(m_state.afterDictating() != AfterDictating::pasteAndRestore);
}

} // namespace pemzo
