#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

namespace pemzo {

class AppState;
class DivuButton;
class DivuCardRow;
class DivuMore;
class DivuSettingsRow;
class DivuSwitch;
class DivuText;
class LevelMeterBar;
class MicModeSteps;

// The Dictation page's "Microphone": the input device, the microphone test
// with its live level, and the settings for noisy rooms. The Voice Isolation
// row and its steps exist only where the desktop has a microphone mode.
class MicrophoneSection : public DivuSettingsSection {
    Q_OBJECT
public:
    static inline const QString voiceIsolation = QStringLiteral("Voice Isolation");

    MicrophoneSection(AppState& state, bool micModeOffered, QWidget* parent = nullptr);
    // For the desktop this runs on.
    explicit MicrophoneSection(AppState& state, QWidget* parent = nullptr);

    static QString deviceText(const QString& micDevice);
    static QString modeHint(const QString& micMode);

    QString inputText() const;
    DivuSettingsRow* testRow() const { return m_testRow; }
    DivuButton* testButton() const { return m_test; }
    DivuCardRow* liveBlock() const { return m_live; }
    LevelMeterBar* meter() const { return m_meter; }
    DivuButton* stopButton() const { return m_stop; }
    DivuText* verdict() const { return m_verdict; }
    DivuMore* noisyRooms() const { return m_more; }
    // Null where the desktop has no microphone mode.
    DivuSettingsRow* isolationOnRow() const { return m_onRow; }
    DivuSettingsRow* isolationOffRow() const { return m_offRow; }
    DivuButton* changeButton() const { return m_change; }
    DivuButton* turnOnButton() const { return m_turnOn; }
    MicModeSteps* steps() const { return m_steps; }
    DivuSwitch* voiceProcessing() const { return m_processing; }
    DivuSwitch* reduceNoise() const { return m_reduce; }

private:
    void sync();

    AppState& m_state;
    DivuSettingsRow* m_input = nullptr;
    DivuSettingsRow* m_testRow = nullptr;
    DivuButton* m_test = nullptr;
    DivuCardRow* m_live = nullptr;
    LevelMeterBar* m_meter = nullptr;
    DivuButton* m_stop = nullptr;
    DivuText* m_verdict = nullptr;
    DivuMore* m_more = nullptr;
    DivuSettingsRow* m_onRow = nullptr;
    DivuSettingsRow* m_offRow = nullptr;
    DivuButton* m_change = nullptr;
    DivuButton* m_turnOn = nullptr;
    MicModeSteps* m_steps = nullptr;
    DivuSwitch* m_processing = nullptr;
    DivuSwitch* m_reduce = nullptr;
};

} // namespace pemzo
