#include "PemzoClipboardKit/Keyboard/ShortcutRecorder.h"

#include "PemzoClipboardKit/Keyboard/ShortcutRecording.h"

namespace pemzo {

namespace {
constexpr quint16 escapeKey = 53;
constexpr quint16 deleteKey = 51;
constexpr quint16 forwardDeleteKey = 117;
} // namespace

ShortcutRecorder::ShortcutRecorder(QWidget* parent) : ShortcutField(parent)
{
    setShrinks(true);
    connect(this, &QAbstractButton::clicked, this, [this] { m_recording ? stop() : start(); });
    refresh();
}

ShortcutRecorder::~ShortcutRecorder()
{
    stop();
}

void ShortcutRecorder::setShortcut(const std::optional<Shortcut>& shortcut)
{
    m_shortcut = shortcut;
    refresh();
}

void ShortcutRecorder::start()
{
    if (m_recording)
        return;
    m_recording = true;
    ShortcutRecording::raise();
    m_translator.reset();
    captureKeys(true);
    refresh();
}

void ShortcutRecorder::stop()
{
    if (!m_recording)
        return;
    ShortcutRecording::drop();
    m_recording = false;
    captureKeys(false);
    refresh();
}

void ShortcutRecorder::recordKey(bool down, quint16 macKeyCode, bool isRepeat)
{
    const auto event = m_translator.translate(down, macKeyCode, isRepeat, 0);
    if (!event || event->kind != RawKeyboardEvent::Kind::keyDown)
        return;
    if (event->keyCode == escapeKey) {
        stop();
        return;
    }
    if (event->keyCode == deleteKey || event->keyCode == forwardDeleteKey) {
        setShortcut(std::nullopt);
        Q_EMIT shortcutEdited(std::nullopt);
        stop();
        return;
    }
    const auto shortcut = Shortcut::fromKeyEvent(event->keyCode, event->flags);
    if (!shortcut)
        return; // keeps recording until Command, Option or Control is held
    setShortcut(shortcut);
    Q_EMIT shortcutEdited(shortcut);
    stop();
}

void ShortcutRecorder::refresh()
{
    if (m_recording)
        setFace(recordingText, true, m_shortcut.has_value());
    else
        setFace(m_shortcut ? m_shortcut->label() : noneText, false, m_shortcut.has_value());
}

} // namespace pemzo
