/*
 * Builds the sound settings and keeps them in step with the app state. The controls read and write
 * through bindings, and the listen buttons forward a sound's number to the state's preview action.
 * The rows that depend on the main switch are gathered in one list, which sync() shows or hides
 * together. The main switch stays out of that list, so it can still be reached when sounds are
 * off.
 */
#include "PemzoClipboardKit/SettingsPages/SoundsSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSlider.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"

#include <QHBoxLayout>

namespace pemzo {

namespace {

// The slider has no parent when it arrives; adding it to the layout makes it a child of the
// holder. The holder has no parent here either and is handed to the settings row by the caller.
QWidget* volumeControl(DivuSlider* slider)
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new DivuSymbolView(QStringLiteral("speaker.fill"), 10, QFont::Normal, DivuPalette::muted()), 0,
                   Qt::AlignVCenter);
    slider->setFixedWidth(160);
    row->addWidget(slider, 0, Qt::AlignVCenter);
    row->addWidget(new DivuSymbolView(QStringLiteral("speaker.wave.3.fill"), 10, QFont::Normal, DivuPalette::muted()),
                   0, Qt::AlignVCenter);
    return holder;
}

} // namespace

SoundsSection::SoundsSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(QStringLiteral("Sounds"), std::nullopt, std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_state(state)
{
    using Actions = AppState::Actions;

    auto* sounds = new DivuToggleRow(QStringLiteral("Play sounds"), std::nullopt, std::nullopt,
                                     state.binding(&AppState::soundsOn, &Actions::setSoundsOn));
    m_sounds = sounds->toggle();
    addRow(sounds);

    m_volume = new DivuSlider(QStringLiteral("Volume"), minimumVolume, maximumVolume,
                              state.binding(&AppState::soundVolume, &Actions::setSoundVolume));
    m_soundRows << new DivuSettingsRow(QStringLiteral("Volume"), std::nullopt, std::nullopt, DivuPalette::muted(),
                                       volumeControl(m_volume));

    auto* tick = new DivuToggleRow(QStringLiteral("Tick when it's inserted"), std::nullopt, std::nullopt,
                                   state.binding(&AppState::insertedTick, &Actions::setInsertedTick));
    m_tick = tick->toggle();
    m_soundRows << tick;

    auto* buttons = new QWidget;
    DivuButton::setControlSizeFor(buttons, DivuButton::ControlSize::small);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QStringList names{QStringLiteral("Start"), QStringLiteral("Stop"), QStringLiteral("Cancel"),
                            QStringLiteral("Inserted")};
    // The numbers of the dictation sounds, in this order.
    for (qint64 cue = 0; cue < names.size(); ++cue) {
        auto* button = new DivuButton(names[int(cue)]);
        // Each button copies its own `cue`, so the loop moving on doesn't change it: "Cancel" is
        // third in the names and previews number 2.
        button->onClick = [preview = state.forwarding(&Actions::previewSound), cue] { preview(cue); };
        m_listen << button;
        row->addWidget(button);
    }
    m_soundRows << new DivuSettingsRow(QStringLiteral("Listen"), std::nullopt, std::nullopt, DivuPalette::muted(),
                                       buttons);

    // Rows appear in the order they were gathered: volume, tick, then the listen buttons.
    for (DivuSettingsRow* r : std::as_const(m_soundRows))
        addRow(r);
    new SettingsSync(state, this, [this] { sync(); });
    // sync() uses both switches and the slider without null checks, so it runs after they have
    // been made. This direct call gives the rows their first visibility.
    sync();
}

void SoundsSection::sync()
{
    m_sounds->sync();
    m_volume->sync();
    m_tick->sync();
    // Read from the state after the controls have synced, so the rows follow the stored setting
    // and not the look of the switch.
    const bool on = m_state.soundsOn();
    for (DivuSettingsRow* r : std::as_const(m_soundRows))
        r->setVisible(on);
}

} // namespace pemzo
