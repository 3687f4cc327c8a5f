#include "PemzoClipboardKit/Keyboard/KeyTap.h"

#include "PemzoPlatform/Keys/XInputKeyEventSource.h"

#include <QLoggingCategory>

namespace pemzo {

namespace {
Q_LOGGING_CATEGORY(lcKeyTap, "app.pemzo.mac.keytap")
} // namespace

KeyTap::KeyTap(std::shared_ptr<KeyEventSource> source)
    : m_source(source ? std::move(source) : std::make_shared<XInputKeyEventSource>()),
      m_context(std::make_unique<QObject>())
{
    for (const DictationAction action : DictationActions::allCases)
        m_wanted.insert(action);
    // Runs under the lock, from handle().
    m_matcher.setIsActive([this](DictationAction action) { return m_wanted.contains(action); });
}

KeyTap::~KeyTap()
{
    m_source->stop();
}

void KeyTap::use(const DictationBindings& bindings, const QMap<QString, ModeKey>& modes)
{
    {
        QMutexLocker locker(&m_lock);
        m_matcher.use(bindings);
        m_modeMatchers.clear();
        // QMap iterates its ids in ascending order.
        for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
            const Hotkey& hotkey = it->hotkey;
            if (!hotkey.then && hotkey.first.shortcut())
                continue; // a global hot key serves it
            auto matcher = std::make_unique<KeyMatcher>();
            matcher->use({{it->hold ? DictationAction::hold : DictationAction::toggle, hotkey}});
            m_modeMatchers.emplace_back(it.key(), std::move(matcher));
        }
    }
    if (hasBindings())
        start();
    else
        stop();
}

bool KeyTap::hasBindings() const
{
    QMutexLocker locker(&m_lock);
    return !m_matcher.bindings().isEmpty() || !m_modeMatchers.empty();
}

QStringList KeyTap::modeMatcherIds() const
{
    QMutexLocker locker(&m_lock);
    QStringList ids;
    for (const auto& [id, matcher] : m_modeMatchers)
        ids.append(id);
    return ids;
}

void KeyTap::start()
{
    if (m_source->isRunning())
        return;
    {
        // Keys seen before the stop may have gone up unseen.
        QMutexLocker locker(&m_lock);
        m_translator.reset();
    }
    const bool started = m_source->start([this](const KeyEventSource::Event& event) { handle(event); });
    if (!started)
        qCWarning(lcKeyTap) << "the key tap could not start; keys alone and keys in a row will not work";
}

void KeyTap::stop()
{
    m_source->stop();
}

void KeyTap::checkHealth()
{
    if (!m_source->isRunning() && hasBindings())
        start();
}

bool KeyTap::isRunning() const
{
    return m_source->isRunning();
}

void KeyTap::setWanted(const QSet<DictationAction>& wanted)
{
    QMutexLocker locker(&m_lock);
    m_wanted = wanted;
}

QSet<DictationAction> KeyTap::wanted() const
{
    QMutexLocker locker(&m_lock);
    return m_wanted;
}

void KeyTap::resetMatchers()
{
    QMutexLocker locker(&m_lock);
    m_matcher.reset();
    for (auto& [id, matcher] : m_modeMatchers)
        matcher->reset();
}

void KeyTap::handle(const KeyEventSource::Event& event)
{
    Triggers triggers;
    ModeTriggers modeTriggers;
    {
        QMutexLocker locker(&m_lock);
        if (!event.resync) {
            match(event.down, event.keyCode, event.isRepeat, event.time, triggers, modeTriggers);
        } else {
            // Keys believed held that are up now went up unseen: let them go.
            QSet<quint16> held;
            for (const ModifierKey key : m_translator.held().toList())
                held.insert(ModifierKeys::keyCode(key));
            held.unite(m_matcher.heldKeys());
            for (const auto& [id, matcher] : m_modeMatchers)
                held.unite(matcher->heldKeys());
            for (const quint16 code : std::as_const(held))
                if (!event.keysDown.contains(code))
                    match(false, code, false, event.time, triggers, modeTriggers);
        }
    }
    deliver(triggers, modeTriggers);
}

void KeyTap::match(bool down, quint16 keyCode, bool isRepeat, double time, Triggers& triggers,
                   ModeTriggers& modeTriggers)
{
    const auto event = m_translator.translate(down, keyCode, isRepeat, time);
    if (!event)
        return;
    // The swallow decision has no use here: the tap only listens.
    triggers += m_matcher.handle(*event).triggers;
    for (auto& [id, matcher] : m_modeMatchers) {
        Triggers own = matcher->handle(*event).triggers;
        if (!own.isEmpty())
            modeTriggers.append({id, std::move(own)});
    }
}

void KeyTap::deliver(const Triggers& triggers, const ModeTriggers& modeTriggers)
{
    if (!triggers.isEmpty())
        QMetaObject::invokeMethod(
            m_context.get(), [this, triggers] { if (onTriggers) onTriggers(triggers); }, Qt::QueuedConnection);
    if (!modeTriggers.isEmpty())
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, modeTriggers] {
                for (const auto& [id, own] : modeTriggers)
                    if (onModeTriggers)
                        onModeTriggers(id, own);
            },
            Qt::QueuedConnection);
}

} // namespace pemzo
