#include "PemzoClipboardKit/Keyboard/HotkeyRecording.h"

#include "PemzoClipboardKit/Keyboard/ShortcutRecording.h"

#include <QPointer>
#include <QTimer>

namespace pemzo {

namespace {

constexpr quint16 deleteKey = 51;
constexpr quint16 forwardDeleteKey = 117;
constexpr quint16 escapeKey = 53;

HotkeyRecording::Schedule eventLoopSchedule()
{
    return [](double seconds, std::function<void()> work) -> std::function<void()> {
        QPointer<QTimer> timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, work = std::move(work)] {
            timer->deleteLater();
            work();
        });
        timer->start(int(seconds * 1000));
        return [timer] {
            if (timer) {
                timer->stop();
                timer->deleteLater();
            }
        };
    };
}

} // namespace

HotkeyRecording::HotkeyRecording(Schedule schedule, QObject* parent)
    : QObject(parent), m_schedule(schedule ? std::move(schedule) : eventLoopSchedule())
{
}

HotkeyRecording::~HotkeyRecording()
{
    stop();
}

void HotkeyRecording::start(bool allowEscape, Done done)
{
    stop();
    m_allowEscape = allowEscape;
    m_done = std::move(done);
    m_recording = true;
    ShortcutRecording::raise();
    m_translator.reset();
    m_monitoring = true;
    Q_EMIT recordingChanged();
}

void HotkeyRecording::stop()
{
    cancelWait();
    m_monitoring = false;
    const bool wasRecording = m_recording;
    if (wasRecording)
        ShortcutRecording::drop();
    m_recording = false;
    setLive({});
    m_held = {};
    m_maxHeld = {};
    m_steps.clear();
    m_done = nullptr;
    if (wasRecording)
        Q_EMIT recordingChanged();
}

void HotkeyRecording::feed(bool down, quint16 keyCode, bool isRepeat)
{
    if (!m_monitoring)
        return;
    const auto event = m_translator.translate(down, keyCode, isRepeat, 0);
    if (!event)
        return;
    switch (event->kind) {
    case RawKeyboardEvent::Kind::keyDown:
        if (!event->isRepeat)
            key(event->keyCode);
        break;
    case RawKeyboardEvent::Kind::flagsChanged: flags(event->keyCode, event->flags); break;
    case RawKeyboardEvent::Kind::keyUp: break;
    }
}

void HotkeyRecording::flags(quint16 code, quint64 flags)
{
    const auto modifier = ModifierKeys::forKeyCode(code);
    if (!modifier)
        return;
    bool down = false;
    if (flags & ModifierKeys::flagMask(*modifier)) {
        if (*modifier == ModifierKey::fn || (flags & ModifierKeys::allDeviceBits) == 0)
            down = !m_held.contains(*modifier);
        else
            down = (flags & ModifierKeys::deviceMask(*modifier)) != 0;
    }
    if (down)
        m_held.insert(*modifier);
    else
        m_held.remove(*modifier);

    if (!m_held.isEmpty()) {
        cancelWait(); // a second chord is starting
        m_maxHeld = m_maxHeld.united(m_held);
        show(KeyChord{m_maxHeld, std::nullopt});
    } else if (!m_maxHeld.isEmpty()) {
        // All modifiers are up: the chord is the largest set that was down together.
        const KeyChord chord{m_maxHeld, std::nullopt};
        m_maxHeld = {};
        step(chord);
    }
}

void HotkeyRecording::key(quint16 code)
{
    if (m_steps.isEmpty() && m_held.isEmpty()) {
        if (code == deleteKey || code == forwardDeleteKey) {
            finish(std::nullopt);
            return;
        }
        if (code == escapeKey && !m_allowEscape) {
            stop();
            return;
        }
    }
    const KeyChord chord{m_held, code};
    m_maxHeld = {};
    step(chord);
}

void HotkeyRecording::step(const KeyChord& chord)
{
    if (chord.modifiers.contains(ModifierKey::fn)) {
        // Refused: recording goes on with what was taken before.
        setLive(fnRefusedText);
        if (m_steps.size() == 1 && m_steps.first().isModifierOnly())
            waitForSecondChord();
        return;
    }
    if (!m_steps.isEmpty()) {
        cancelWait();
        finish(Hotkey{m_steps.first(), chord});
        return;
    }
    m_steps = {chord};
    show(chord);
    if (!chord.isModifierOnly()) {
        finish(Hotkey{chord, std::nullopt});
        return;
    }
    waitForSecondChord();
}

void HotkeyRecording::waitForSecondChord()
{
    // A second chord may still come.
    cancelWait();
    QPointer<HotkeyRecording> self(this);
    m_cancelWait = m_schedule(secondChordWait, [self] {
        if (!self || self->m_steps.size() != 1)
            return;
        self->m_cancelWait = nullptr;
        self->finish(Hotkey{self->m_steps.first(), std::nullopt});
    });
}

void HotkeyRecording::show(const KeyChord& chord)
{
    if (m_steps.isEmpty() || (m_steps.size() == 1 && m_steps.first() == chord))
        setLive(chord.label());
    else
        setLive(m_steps.first().label() + QStringLiteral(" \u2192 ") + chord.label());
}

void HotkeyRecording::setLive(const QString& live)
{
    if (m_live == live)
        return;
    m_live = live;
    Q_EMIT liveChanged();
}

void HotkeyRecording::cancelWait()
{
    if (m_cancelWait) {
        const auto cancel = std::move(m_cancelWait);
        m_cancelWait = nullptr;
        cancel();
    }
}

void HotkeyRecording::finish(const std::optional<Hotkey>& hotkey)
{
    const Done done = m_done;
    stop();
    if (done)
        done(hotkey);
}

} // namespace pemzo
