// The dictation keys: where each binding is registered, and what a mode's own
// key does besides starting a dictation.
#include "PemzoClipboardKit/Dictation/VoiceController.h"

#include "PemzoClipboardKit/Dictation/ModeStore.h"
#include "PemzoClipboardKit/Keyboard/HotKey.h"
#include "PemzoClipboardKit/Keyboard/KeyTap.h"
#include "PemzoClipboardKit/Keyboard/ShortcutRecording.h"
#include "PemzoClipboardKit/Pill/DictationPill.h"
#include "PemzoClipboardKit/Polish/Polisher.h"
#include "PemzoPlatform/Keys/GlobalHotKeys.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoVoice/VoiceLog.h"

#include <QPointer>

namespace pemzo {

namespace {

const QString bindingsKey = QStringLiteral("dictation.bindings");

bool idleOrFinishing(DictationKeys::State state)
{
    return state == DictationKeys::State::idle || state == DictationKeys::State::finishing;
}

// The global hot key of a binding: one chord with a key and without fn.
// Everything else is the key tap's.
std::optional<Shortcut> plainShortcut(const Hotkey& hotkey)
{
    if (hotkey.then)
        return std::nullopt;
    return hotkey.first.shortcut();
}

} // namespace

VoiceController::Bindings VoiceController::loadBindings(const UserDefaults& defaults)
{
    const auto data = defaults.data(bindingsKey);
    if (!data)
        return DictationActions::defaults();
    return DictationActions::decodeBindings(*data).value_or(DictationActions::defaults());
}

void VoiceController::setBinding(const std::optional<Hotkey>& hotkey, DictationAction action)
{
    if (hotkey) {
        // One chord belongs to at most one action.
        for (auto it = m_bindings.begin(); it != m_bindings.end();) {
            if (it.key() != action && it.value() == *hotkey)
                it = m_bindings.erase(it);
            else
                ++it;
        }
        m_bindings.insert(action, *hotkey);
    } else {
        m_bindings.remove(action);
    }
    m_defaults.set(bindingsKey, DictationActions::encodeBindings(m_bindings));
    Q_EMIT bindingsChanged();
    applyBindings();
    onChange();
}

QMap<QString, ModeShortcut> VoiceController::liveModeShortcuts() const
{
    QMap<QString, ModeShortcut> live;
    if (ShortcutRecording::active())
        return live;
    const ModeStore::Shortcuts& all = m_modes->shortcuts();
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (m_modes->mode(it.key()))
            live.insert(it.key(), it.value());
    return live;
}

void VoiceController::applyBindings()
{
    const bool recording = ShortcutRecording::active();

    // The dictation actions' hot keys for the present key state.
    std::map<DictationAction, Shortcut> wantedKeys;
    if (!recording)
        for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
            const auto shortcut = plainShortcut(it.value());
            if (!shortcut)
                continue;
            if (DictationActions::onlyWhileListening(it.key()) && !m_keys->wants(it.key()))
                continue;
            wantedKeys.emplace(it.key(), *shortcut);
        }
    // Hot keys that go are let go before new ones are made, so a chord moved
    // from one action to another is free for the new one.
    for (auto it = m_carbon.begin(); it != m_carbon.end();) {
        const auto wanted = wantedKeys.find(it->first);
        if (wanted == wantedKeys.end() || wanted->second != it->second->shortcut())
            it = m_carbon.erase(it);
        else
            ++it;
    }
    QSet<DictationAction> taken;
    for (const auto& [action, shortcut] : wantedKeys) {
        if (m_carbon.count(action))
            continue;
        auto hotKey = makeActionHotKey(action, shortcut);
        if (hotKey)
            m_carbon.emplace(action, std::move(hotKey));
        else
            taken.insert(action);
    }
    setTaken(taken);

    // The modes' hot keys.
    const QMap<QString, ModeShortcut> modeKeys = liveModeShortcuts();
    std::map<QString, Shortcut> wantedModes;
    for (auto it = modeKeys.cbegin(); it != modeKeys.cend(); ++it)
        if (const auto shortcut = plainShortcut(it->hotkey))
            wantedModes.emplace(it.key(), *shortcut);
    for (auto it = m_modeCarbon.begin(); it != m_modeCarbon.end();) {
        const auto wanted = wantedModes.find(it->first);
        if (wanted == wantedModes.end() || wanted->second != it->second->shortcut())
            it = m_modeCarbon.erase(it);
        else
            ++it;
    }
    for (const auto& [modeID, shortcut] : wantedModes) {
        if (m_modeCarbon.count(modeID))
            continue;
        // A refused mode key is simply absent.
        if (auto hotKey = makeModeHotKey(modeID, shortcut))
            m_modeCarbon.emplace(modeID, std::move(hotKey));
    }

    holdModifierKeys(modeKeys);

    // The tap matches what the hot keys can't. Giving it the same tables again
    // would make it forget the keys held now, and the hold key's release.
    std::pair<Bindings, QMap<QString, ModeShortcut>> tables{recording ? Bindings() : m_bindings, modeKeys};
    if (!m_tapTables || *m_tapTables != tables) {
        m_tap->use(tables.first, tables.second);
        m_tapTables = std::move(tables);
    }

    QSet<DictationAction> wanted;
    for (const DictationAction action : DictationActions::allCases)
        if (!DictationActions::onlyWhileListening(action) || m_keys->wants(action))
            wanted.insert(action);
    m_tap->setWanted(wanted);

    updateWatchdog();
}

std::unique_ptr<HotKey> VoiceController::makeActionHotKey(DictationAction action, const Shortcut& shortcut)
{
    const QPointer<VoiceController> self(this);
    const PressBox pressedAt = std::make_shared<double>(0);
    HotKey::Callback press = [self, pressedAt, action] {
        if (!self)
            return;
        *pressedAt = self->now();
        if (action == DictationAction::hold)
            self->m_keys->holdPressed();
        else if (self->m_keys->kind(action) == DictationKeys::Kind::press)
            self->m_keys->fire(action);
    };
    HotKey::Callback release;
    if (action == DictationAction::hold)
        release = [self, pressedAt] {
            if (self)
                self->m_keys->holdReleased(true, self->now() - *pressedAt);
        };
    // While dictating, cancel's key counts with any modifiers held (the hold
    // key among them), and reaches no app.
    const HotKey::Modifiers modifiers =
        action == DictationAction::cancel ? HotKey::Modifiers::any : HotKey::Modifiers::exact;
    return HotKey::make(shortcut, std::move(press), std::move(release), m_hotKeys, modifiers);
}

GlobalHotKeys& VoiceController::hotKeys() const
{
    return m_hotKeys ? *m_hotKeys : GlobalHotKeys::shared();
}

void VoiceController::holdModifierKeys(const QMap<QString, ModeShortcut>& modeKeys)
{
    // A modifier key bound alone: Alt alone opens the menu bar in many apps,
    // so the app in front must not see it. Two in a row (Ctrl Ctrl) stay
    // with the apps.
    const auto bareModifier = [](const Hotkey& hotkey) -> std::optional<ModifierKey> {
        if (hotkey.then || hotkey.first.key || hotkey.first.modifiers.size() != 1)
            return std::nullopt;
        const ModifierKey key = hotkey.first.modifiers.toList().constFirst();
        if (key == ModifierKey::fn)
            return std::nullopt;
        return key;
    };
    GlobalHotKeys& platform = hotKeys();
    std::map<quint16, ModifierKey> wanted;
    QSet<DictationAction> levelShifts;
    if (!ShortcutRecording::active()) {
        for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
            const auto key = bareModifier(it.value());
            if (!key || (DictationActions::onlyWhileListening(it.key()) && !m_keys->wants(it.key())))
                continue;
            const quint16 code = ModifierKeys::keyCode(*key);
            if (platform.shiftsLevel(code))
                levelShifts.insert(it.key());
            else
                wanted.emplace(code, *key);
        }
        for (const ModeShortcut& shortcut : modeKeys)
            if (const auto key = bareModifier(shortcut.hotkey); key && !platform.shiftsLevel(ModifierKeys::keyCode(*key)))
                wanted.emplace(ModifierKeys::keyCode(*key), *key);
    }
    for (auto it = m_heldModifiers.begin(); it != m_heldModifiers.end();)
        it = wanted.count(it->first) ? std::next(it) : m_heldModifiers.erase(it);
    for (auto it = m_refusedModifiers.begin(); it != m_refusedModifiers.end();)
        it = wanted.count(*it) ? std::next(it) : m_refusedModifiers.erase(it);
    for (const auto& [code, key] : wanted) {
        if (m_heldModifiers.count(code))
            continue;
        if (auto held = HotKey::holdModifier(code, &platform)) {
            m_heldModifiers.emplace(code, std::move(held));
            m_refusedModifiers.remove(code);
        } else if (!m_refusedModifiers.contains(code)) {
            m_refusedModifiers.insert(code);
            qCInfo(voiceLog, "%s is held by another application, so the app in front sees it too",
                   qUtf8Printable(Hotkey::modifier(key).label()));
        }
    }
    if (levelShifts != m_levelShifts) {
        m_levelShifts = levelShifts;
        Q_EMIT levelShiftsChanged();
    }
}

std::unique_ptr<HotKey> VoiceController::makeModeHotKey(const QString& modeID, const Shortcut& shortcut)
{
    // The handlers read the mode's shortcut when they run: a registration is
    // kept while its key stays, though the shortcut's chord sides or hold flag change.
    const QPointer<VoiceController> self(this);
    const PressBox pressedAt = std::make_shared<double>(0);
    HotKey::Callback press = [self, pressedAt, modeID] {
        if (!self)
            return;
        const auto found = self->m_modes->shortcuts().constFind(modeID);
        if (found == self->m_modes->shortcuts().constEnd())
            return;
        *pressedAt = self->now();
        self->modePressed(modeID, *found);
    };
    HotKey::Callback release = [self, pressedAt, modeID] {
        if (!self)
            return;
        const auto found = self->m_modes->shortcuts().constFind(modeID);
        if (found == self->m_modes->shortcuts().constEnd() || !found->hold)
            return;
        const ModeShortcut shortcut = *found;
        self->modeTrigger(modeID, shortcut,
                          KeyTrigger::released(DictationAction::hold, true, self->now() - *pressedAt),
                          DictationKeys::Kind::press);
    };
    return HotKey::make(shortcut, std::move(press), std::move(release), m_hotKeys);
}

void VoiceController::modePressed(const QString& modeID, const ModeShortcut& shortcut)
{
    if (idleOrFinishing(m_keys->state)) {
        m_manualMode = modeID;
        if (shortcut.hold) {
            m_pendingHoldChord = shortcut.hotkey;
            m_triggerKind = DictationKeys::Kind::press;
            m_keys->holdPressed();
            m_triggerKind.reset();
            return;
        }
        m_triggerKind = DictationKeys::Kind::press;
    } else {
        // A dictation runs: the key acts on it and leaves its mode alone.
        m_triggerKind = DictationKeys::Kind::press;
        if (shortcut.hold) {
            m_keys->holdPressed();
            m_triggerKind.reset();
            return;
        }
    }
    if (m_keys->kind(DictationAction::toggle) == DictationKeys::Kind::press)
        m_keys->fire(DictationAction::toggle);
    m_triggerKind.reset();
}

void VoiceController::modeTrigger(const QString& modeID, const ModeShortcut& shortcut, const KeyTrigger& trigger,
                                  std::optional<DictationKeys::Kind> kind)
{
    const bool pressed = trigger.kind == KeyTrigger::Kind::pressed;
    if (pressed && idleOrFinishing(m_keys->state)) {
        m_manualMode = modeID;
        if (shortcut.hold)
            m_pendingHoldChord = shortcut.hotkey;
    }
    const Hotkey& hotkey = shortcut.hotkey;
    const DictationKeys::Kind resolved =
        kind ? *kind
             : (!hotkey.then && hotkey.first.isModifierOnly() ? DictationKeys::Kind::modifierOnly
                                                               : DictationKeys::Kind::press);
    m_triggerKind = resolved;
    m_keys->handle(trigger);
    m_triggerKind.reset();

    if (pressed || !idleOrFinishing(m_keys->state))
        return;
    if (m_session && !m_stoppedAt)
        return;
    // The next dictation of the plain keys takes the usual mode.
    m_manualMode.reset();
    m_pendingHoldChord.reset();
}

void VoiceController::switchMode(int by)
{
    if (!m_session)
        return;
    m_activeMode = m_modes->next(m_activeMode.id, by);
    showMode();
    if (polisher)
        polisher->prepare(m_activeMode);
    PillModel& pill = m_pill->model();
    if (pill.isListening())
        m_pill->show(PillModel::Phase::listening(pill.engine().has_value(), pill.phase().latched()));
}

} // namespace pemzo
