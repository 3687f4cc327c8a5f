#pragma once

#include "PemzoClipboardKit/Keyboard/KeyEventTranslator.h"
#include "PemzoClipboardKit/Keyboard/ShortcutField.h"
#include "PemzoClipboardKit/Keyboard/Shortcut.h"

#include <optional>

namespace pemzo {

// A field that records a plain shortcut: one key with at least one of
// Command, Option and Control.
class ShortcutRecorder final : public ShortcutField {
    Q_OBJECT
public:
    static inline const QString recordingText = QStringLiteral("Type the shortcut\u2026");
    static inline const QString noneText = QStringLiteral("None");

    explicit ShortcutRecorder(QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    std::optional<Shortcut> shortcut() const { return m_shortcut; }
    void setShortcut(const std::optional<Shortcut>& shortcut);
    bool recording() const { return m_recording; }

    void start();
    void stop();

Q_SIGNALS:
    // The user set or cleared the shortcut.
    void shortcutEdited(const std::optional<Shortcut>& shortcut);

protected:
    void recordKey(bool down, quint16 macKeyCode, bool isRepeat) override;
    void stopRecording() override { stop(); }

private:
    void refresh();

    std::optional<Shortcut> m_shortcut;
    bool m_recording = false;
    KeyEventTranslator m_translator;
};

} // namespace pemzo
