#pragma once

#include "PemzoClipboardKit/Keyboard/Hotkey.h"
#include "PemzoClipboardKit/Keyboard/HotkeyRecording.h"
#include "PemzoClipboardKit/Keyboard/ShortcutField.h"

#include <optional>

namespace pemzo {

// A field that records a dictation key through its HotkeyRecording.
class HotkeyRecorder final : public ShortcutField {
    Q_OBJECT
public:
    static inline const QString pressKeysText = QStringLiteral("Press keys\u2026");
    static inline const QString noneText = QStringLiteral("None");
    static inline const QString recordingHelp =
        QStringLiteral("Press the keys: one, several together, or two in a row. Backspace clears, click to stop.");
    static inline const QString idleHelp = QStringLiteral("Click, then press the shortcut");

    explicit HotkeyRecorder(QWidget* parent = nullptr, HotkeyRecording::Schedule schedule = {});
    ~HotkeyRecorder() override;

    std::optional<Hotkey> hotkey() const { return m_hotkey; }
    void setHotkey(const std::optional<Hotkey>& hotkey);
    void setAllowEscape(bool allow) { m_allowEscape = allow; }
    HotkeyRecording& recording() { return m_rec; }

Q_SIGNALS:
    // The user set or cleared the key.
    void hotkeyEdited(const std::optional<Hotkey>& hotkey);

protected:
    void recordKey(bool down, quint16 macKeyCode, bool isRepeat) override;
    void stopRecording() override { m_rec.stop(); }

private:
    void toggle();
    void refresh();

    HotkeyRecording m_rec;
    std::optional<Hotkey> m_hotkey;
    bool m_allowEscape = false;
};

} // namespace pemzo
