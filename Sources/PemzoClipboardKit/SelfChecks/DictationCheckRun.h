#pragma once

#include "PemzoClipboardKit/Keyboard/DictationAction.h"
#include "PemzoClipboardKit/Keyboard/KeyMatcher.h"
#include "PemzoClipboardKit/Keyboard/ModifierKey.h"
#include "PemzoClipboardKit/SelfChecks/DictationCheck.h"
#include "PemzoClipboardKit/SelfChecks/SampleFeeder.h"
#include "PemzoPlatform/Accessibility/MemoryOverlayWindows.h"
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"
#include "PemzoPlatform/Keys/MemoryGlobalHotKeys.h"
#include "PemzoPlatform/Power/IdleInhibitor.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/System/MemorySystemEvents.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTextEdit;
class QWidget;

namespace pemzo {

class CheckOutput;
class DictationSession;
class SpeechSynthesiser;
class SyncEngine;
class VoiceController;

namespace DictationCheck {

// One run of the dictation check: its private environment (temporary
// folder, settings, pasteboard, offline sync engine, history key), the
// dictation controller over it, the test window it types into, the
// simulated microphone and keyboard, and the routines the scenarios share.
// Built whole by the constructor, removed by the destructor.
class Run {
    Q_DISABLE_COPY(Run)
public:
    // What a hold-to-talk dictation gave: the window's text at the end, and
    // the seconds from letting go to the first text (-1: none came).
    struct Said {
        QString text;
        double stopToText = -1;
    };

    static constexpr double ordinaryTail = 0.45;
    static constexpr double atOnceTail = 0.05;
    static constexpr quint64 startFlags = 0x100;

    // Throws FileError when the temporary folder can't be made.
    Run(std::vector<float> samples, QString into, std::optional<QString> expected, const Seams& seams,
        CheckOutput& out);
    ~Run();

    // The recording, never changed, and its length in seconds.
    const std::vector<float>& samples() const { return m_samples; }
    double speechLength() const;
    const std::optional<QString>& expected() const { return m_expected; }

    // The run's settings, and a path in its temporary folder.
    UserDefaults& settings() { return m_suite; }
    QString tempPath(const QString& name) const { return m_work.filePath(name); }
    // What speaks for the check.
    SpeechSynthesiser& speech() { return m_speech; }

    VoiceController& controller() { return *m_controller; }
    SyncEngine& engine() { return *m_engine; }
    MemoryPasteboard& pasteboard() { return m_pasteboard; }
    // What the pill's window was marked as.
    const MemoryOverlayWindows& pillWindows() const { return *m_pillWindows; }
    QWidget& window() { return *m_window; }
    QString text() const;
    void clearText();

    // Lines.
    bool expect(bool ok, const QString& text);
    void detail(const QString& text);
    // An "ok" line that is a remark, not a check: nothing is counted.
    void remark(const QString& text);
    CheckOutput& out() { return m_out; }

    // Waiting runs the main event loop.
    static void spin(double seconds);
    static bool waitUntil(double limit, const std::function<bool()>& condition);
    // Saves a picture of the pill's window as "<into>/<name>.png"; nothing
    // without a window.
    void capture(const QString& name);

    // The simulated microphone: what the next dictation plays, and whether
    // the speaker still talks (the feeders stop before their next piece).
    void setCurrentSamples(std::vector<float> samples) { m_current = std::move(samples); }
    void setTalking(bool talking) { m_talking.store(talking); }

    // The simulated keyboard: one press or release of a modifier key, as
    // the key listener would see it, its triggers handed to the key machine.
    void modifier(ModifierKey key, bool down);
    // The key down, then up `seconds` later. The release comes from a timer,
    // so it goes before the key machine's own timers that are due later,
    // even when the main thread was busy meanwhile.
    void tap(ModifierKey key, double seconds);
    // A press of an action's shortcut, as the key listener reports it.
    void press(DictationAction action);
    // One whole hold-to-talk dictation with Right Alt: the samples, then
    // `tail` seconds, then letting go and waiting for the text.
    Said holdAndSay(std::vector<float> samples, double tail);

private:
    struct Feeding {
        std::shared_ptr<DictationSession> session;
        std::unique_ptr<SampleFeeder> feeder; // goes first
    };

    void makeWindow();
    void feed(DictationSession& session);
    void dropFinishedFeeders();
    void cleanUp();

    CheckOutput& m_out;
    SpeechSynthesiser& m_speech;
    const std::vector<float> m_samples;
    const QString m_into;
    const std::optional<QString> m_expected;

    WorkFolder m_work;
    UserDefaults m_suite;
    MemoryPasteboard m_pasteboard;
    MemorySystemEvents m_systemEvents;
    MemoryGlobalHotKeys m_hotKeys;
    MemoryIdleInhibitor m_inhibitor;
    std::unique_ptr<SyncEngine> m_engine;
    MemoryOverlayWindows* m_pillWindows = nullptr; // the pill's
    std::unique_ptr<VoiceController> m_controller;
    std::unique_ptr<QWidget> m_window;
    QTextEdit* m_textView = nullptr;

    std::atomic<bool> m_talking{false};
    std::vector<float> m_current;
    std::vector<Feeding> m_feedings;
    KeyMatcher m_matcher;
    double m_eventClock = 0;
    quint64 m_flags = startFlags;
};

} // namespace DictationCheck

} // namespace pemzo
