#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

#include <QList>

namespace pemzo {

class AppState;
class DivuButton;
class DivuSettingsRow;
class DivuSlider;
class DivuSwitch;

// The General page's "Sounds": the switch for dictation's sounds and, while
// they are on, their volume, the inserted tick and a way to hear each one.
class SoundsSection : public DivuSettingsSection {
    Q_OBJECT
public:
    static constexpr double minimumVolume = 0.05;
    static constexpr double maximumVolume = 1.0;

    explicit SoundsSection(AppState& state, QWidget* parent = nullptr);

    DivuSwitch* playSounds() const { return m_sounds; }
    // The rows shown only while the sounds are on.
    QList<DivuSettingsRow*> soundRows() const { return m_soundRows; }
    DivuSlider* volume() const { return m_volume; }
    DivuSwitch* insertedTick() const { return m_tick; }
    // Start, Stop, Cancel and Inserted.
    const QList<DivuButton*>& listenButtons() const { return m_listen; }

private:
    void sync();

    AppState& m_state;
    DivuSwitch* m_sounds = nullptr;
    DivuSlider* m_volume = nullptr;
    DivuSwitch* m_tick = nullptr;
    QList<DivuButton*> m_listen;
    QList<DivuSettingsRow*> m_soundRows;
};

} // namespace pemzo
