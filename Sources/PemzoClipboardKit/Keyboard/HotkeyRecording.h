#pragma once

#include "PemzoClipboardKit/Keyboard/Hotkey.h"
#include "PemzoClipboardKit/Keyboard/KeyEventTranslator.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pemzo {

// What a dictation-key field records: a key on its own, several together, a
// modifier alone, one side of a pair, or two chords in a row. A lone
// modifier-only chord waits a moment for a second chord before it counts.
class HotkeyRecording final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(HotkeyRecording)
public:
    // Absent: the user cleared the key.
    using Done = std::function<void(const std::optional<Hotkey>&)>;
    // Runs work after a delay in seconds on the main thread; the returned
    // function cancels it.
    using Schedule = std::function<std::function<void()>(double seconds, std::function<void()> work)>;

    static constexpr double secondChordWait = 0.6;
    // fn is handled by the keyboard itself on Linux and never reaches an
    // application, so a key with it could never fire.
    static inline const QString fnRefusedText = QStringLiteral("fn can't be used here: pick another key");

    // Without a schedule, timers of the event loop.
    explicit HotkeyRecording(Schedule schedule = {}, QObject* parent = nullptr);
    ~HotkeyRecording() override;

    bool recording() const { return m_recording; }
    QString live() const { return m_live; }

    void start(bool allowEscape, Done done);
    // Ends the recording without calling done.
    void stop();

    // The field's keys while recording, as X11 reports them (Mac key codes);
    // ignored otherwise.
    void feed(bool down, quint16 keyCode, bool isRepeat);

    // The recording steps, for a caller that has the events in Mac terms.
    void flags(quint16 code, quint64 flags);
    void key(quint16 code);

Q_SIGNALS:
    void recordingChanged();
    void liveChanged();

private:
    void step(const KeyChord& chord);
    void waitForSecondChord();
    void show(const KeyChord& chord);
    void setLive(const QString& live);
    void cancelWait();
    void finish(const std::optional<Hotkey>& hotkey);

    Schedule m_schedule;
    bool m_recording = false;
    QString m_live;
    bool m_monitoring = false;
    KeyEventTranslator m_translator;
    ModifierSet m_held;
    ModifierSet m_maxHeld;
    QList<KeyChord> m_steps;
    std::function<void()> m_cancelWait;
    Done m_done;
    bool m_allowEscape = false;
};

} // namespace pemzo
