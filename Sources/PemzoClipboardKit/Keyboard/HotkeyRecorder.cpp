#include "PemzoClipboardKit/Keyboard/HotkeyRecorder.h"

namespace pemzo {

HotkeyRecorder::HotkeyRecorder(QWidget* parent, HotkeyRecording::Schedule schedule)
    : ShortcutField(parent), m_rec(std::move(schedule))
{
    connect(this, &QAbstractButton::clicked, this, &HotkeyRecorder::toggle);
    connect(&m_rec, &HotkeyRecording::recordingChanged, this, [this] {
        captureKeys(m_rec.recording());
        refresh();
    });
    connect(&m_rec, &HotkeyRecording::liveChanged, this, &HotkeyRecorder::refresh);
    refresh();
}

HotkeyRecorder::~HotkeyRecorder()
{
    // The recording outlives this part of the object; it must not call back into it.
    disconnect(&m_rec, nullptr, this, nullptr);
    m_rec.stop();
}

void HotkeyRecorder::setHotkey(const std::optional<Hotkey>& hotkey)
{
    m_hotkey = hotkey;
    refresh();
}

void HotkeyRecorder::toggle()
{
    if (m_rec.recording()) {
        m_rec.stop();
        return;
    }
    m_rec.start(m_allowEscape, [this](const std::optional<Hotkey>& hotkey) {
        setHotkey(hotkey);
        Q_EMIT hotkeyEdited(hotkey);
    });
}

void HotkeyRecorder::recordKey(bool down, quint16 macKeyCode, bool isRepeat)
{
    m_rec.feed(down, macKeyCode, isRepeat);
}

void HotkeyRecorder::refresh()
{
    if (m_rec.recording()) {
        setFace(m_rec.live().isEmpty() ? pressKeysText : m_rec.live(), true, m_hotkey.has_value());
        setToolTip(recordingHelp);
    } else {
        setFace(m_hotkey ? m_hotkey->label() : noneText, false, m_hotkey.has_value());
        setToolTip(idleHelp);
    }
}

} // namespace pemzo
