#pragma once

#include "PemzoClipboardKit/Keyboard/KeyEventTranslator.h"
#include "PemzoClipboardKit/Keyboard/KeyMatcher.h"
#include "PemzoClipboardKit/Dictation/ModeShortcut.h"
#include "PemzoPlatform/Keys/KeyEventSource.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace pemzo {


// Watches the keyboard for the dictation keys that need more than a global
// hot key: one matcher for the dictation actions and one per dictation style.
// Events are matched on the source's thread under the lock; only triggers
// leave it, delivered on the main thread in event order. X11 cannot keep a
// single event from other clients without grabbing the key, so the tap only
// listens and never swallows.
class KeyTap {
    Q_DISABLE_COPY(KeyTap)
public:
    // A dictation style's key: hold to talk, or press to start and stop.
    using ModeKey = ModeShortcut;
    using Triggers = QList<KeyTrigger>;

    // Without a source the tap reads XInput 2 raw events.
    explicit KeyTap(std::shared_ptr<KeyEventSource> source = {});
    ~KeyTap();

    // Set once before the first use(); called on the main thread.
    std::function<void(const Triggers&)> onTriggers;
    std::function<void(const QString& modeId, const Triggers&)> onModeTriggers;

    // Replaces the keys, then runs the tap exactly when something is bound.
    void use(const DictationBindings& bindings, const QMap<QString, ModeKey>& modes);
    void start();
    void stop();
    // Restarts a source that died while something is bound.
    void checkHealth();

    bool isRunning() const;
    // Listen-only on X11.
    bool swallows() const { return false; }

    // Actions the owner wants now; all of them at first.
    void setWanted(const QSet<DictationAction>& wanted);
    QSet<DictationAction> wanted() const;
    // Abandons every press in progress, as after the machine wakes.
    void resetMatchers();

    QStringList modeMatcherIds() const;
    bool hasBindings() const;

private:
    using ModeTriggers = QList<std::pair<QString, Triggers>>;

    void handle(const KeyEventSource::Event& event);
    // Under the lock.
    void match(bool down, quint16 keyCode, bool isRepeat, double time, Triggers& triggers,
               ModeTriggers& modeTriggers);
    void deliver(const Triggers& triggers, const ModeTriggers& modeTriggers);

    mutable QMutex m_lock; // matchers, translator, wanted
    KeyMatcher m_matcher;
    std::vector<std::pair<QString, std::unique_ptr<KeyMatcher>>> m_modeMatchers;
    KeyEventTranslator m_translator;
    QSet<DictationAction> m_wanted;
    std::shared_ptr<KeyEventSource> m_source;
    // Lives on the main thread; deliveries posted to it die with the tap.
    std::unique_ptr<QObject> m_context;
};

} // namespace pemzo
