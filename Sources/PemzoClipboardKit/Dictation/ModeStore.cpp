/*
 * Keeps the dictation modes in memory and writes each change through to the user defaults.
 * Construction loads everything once, falling back to built-in modes where nothing usable is
 * stored, and then offers the edit mode to older lists. Setters compare with the current value
 * before they emit, so a signal means a real change, while the public edits also write the
 * defaults and call `onChange`. Reads go through `all`, which joins the stored modes with those
 * made from styles, so selecting and stepping work over one list.
 */
#include "PemzoClipboardKit/Dictation/ModeStore.h"

#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoSyncCore/AI/AIProfiles.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcModes, "app.pemzo.mac.modes")

const QString listKey = QStringLiteral("modes.list");
const QString selectedKey = QStringLiteral("modes.selected");
const QString autoSwitchKey = QStringLiteral("modes.autoSwitch");
const QString profilesKey = QStringLiteral("modes.profiles");
const QString shortcutsKey = QStringLiteral("modes.shortcuts");
const QString addedEditKey = QStringLiteral("modes.addedEdit");

// Written once the edit mode has been offered to a stored list; its value
// names the release that brought the edit mode and never changes.
const QString addedEditMarker = QStringLiteral("0.10.6");

// The prefixed id keeps a style's mode apart from stored modes and lets `deleteMode` recognise it.
DictationMode profileMode(const AIProfile& style)
{
    DictationMode mode;
    mode.id = ModeStore::profilePrefix() + style.id;
    mode.name = style.name;
    mode.icon = AIProfiles::symbol(style);
    mode.kind = DictationMode::Kind::profile;
    mode.engine = PolishEngine::auto_;
    mode.temperature = style.temperature;
    mode.profileID = style.id;
    return mode;
}

// Replaces the first mode of that id in place, or appends the mode.
void putInPlace(QList<DictationMode>& modes, const DictationMode& mode)
{
    auto it = std::find_if(modes.begin(), modes.end(), [&](const DictationMode& m) { return m.id == mode.id; });
    if (it != modes.end())
        *it = mode;
    else
        modes.append(mode);
}

// All or nothing: one entry that doesn't decode rejects the whole map, so the caller never gets a
// partial set.
std::optional<ModeStore::Shortcuts> decodeShortcuts(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    ModeStore::Shortcuts shortcuts;
    const QJsonObject object = document.object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const auto shortcut = ModeShortcut::fromJson(it.value());
        if (!shortcut)
            return std::nullopt;
        shortcuts.insert(it.key(), *shortcut);
    }
    return shortcuts;
}

QByteArray encodeShortcuts(const ModeStore::Shortcuts& shortcuts)
{
    QJsonObject object;
    for (auto it = shortcuts.constBegin(); it != shortcuts.constEnd(); ++it)
        object.insert(it.key(), it->toJson());
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<QStringList> strings(const std::optional<QVariantList>& array)
{
    // An absent array and an array with a non-string item give the same answer, none, which `load`
    // turns into an empty list.
    if (!array)
        return std::nullopt;
    QStringList list;
    for (const QVariant& item : *array) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

} // namespace

ModeStore::ModeStore(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    load();
}

void ModeStore::load()
{
    m_selectedID = m_defaults.string(selectedKey).value_or(DictationMode::plain().id);
    m_autoSwitch = m_defaults.boolValue(autoSwitchKey);

    const auto stored = m_defaults.data(listKey);
    const auto decoded = stored ? DictationMode::listFromJson(*stored) : std::nullopt;
    // An unreadable list and an empty one both fall back to the built-in modes, which keeps
    // `m_modes` from being empty.
    m_modes = decoded && !decoded->isEmpty() ? *decoded : DictationMode::builtIn();

    m_profileModes = strings(m_defaults.array(profilesKey)).value_or(QStringList());

    if (const auto data = m_defaults.data(shortcutsKey)) {
        if (const auto shortcuts = decodeShortcuts(*data))
            m_shortcuts = *shortcuts;
    }

    // Must come after the list is loaded, because the edit mode is appended to `m_modes` and the
    // result stored whole.
    if (!m_defaults.string(addedEditKey))
        addEditMode();
}

void ModeStore::addEditMode()
{
    // The marker is written before the early returns, so a user who later deletes the edit mode
    // doesn't get it back at the next launch.
    m_defaults.set(addedEditKey, addedEditMarker);
    // A new user starts from the built-in list, which holds the edit mode.
    if (!m_defaults.data(listKey))
        return;
    const QString editID = DictationMode::edit().id;
    for (const DictationMode& mode : std::as_const(m_modes)) {
        if (mode.id == editID)
            return;
    }
    m_modes.append(DictationMode::edit());
    // During construction `onChange` is still its empty default, so this write reaches no owner.
    persist();
}

void ModeStore::setSelectedID(const QString& id)
{
    // Written even when the id is unchanged: the plain mode is selected by default without being
    // stored, and `migrate` reads a stored id as a choice made.
    m_defaults.set(selectedKey, id);
    if (m_selectedID == id)
        return;
    m_selectedID = id;
    Q_EMIT selectedIDChanged();
}

void ModeStore::setAutoSwitch(bool on)
{
    m_defaults.set(autoSwitchKey, on);
    if (m_autoSwitch == on)
        return;
    m_autoSwitch = on;
    Q_EMIT autoSwitchChanged();
}

void ModeStore::setModes(QList<DictationMode> modes)
{
    if (m_modes == modes)
        return;
    m_modes = std::move(modes);
    Q_EMIT modesChanged();
}

void ModeStore::setShortcuts(Shortcuts shortcuts)
{
    if (m_shortcuts == shortcuts)
        return;
    m_shortcuts = std::move(shortcuts);
    Q_EMIT shortcutsChanged();
}

QList<DictationMode> ModeStore::all() const
{
    QList<DictationMode> list = m_modes;
    const QList<AIProfile> styles = profiles();
    // Style modes follow the order in which they were offered, not that of `profiles`. An id whose
    // style is gone is skipped here but stays in the list, so its mode returns with the style.
    for (const QString& styleID : m_profileModes) {
        for (const AIProfile& style : styles) {
            if (style.id == styleID) {
                list.append(profileMode(style));
                break;
            }
        }
    }
    return list;
}

DictationMode ModeStore::selectedIn(const QList<DictationMode>& all) const
{
    for (const DictationMode& mode : all) {
        if (mode.id == m_selectedID)
            return mode;
    }
    // A selected id that no longer exists, such as a removed style, falls back here without
    // changing the stored selection.
    return all.isEmpty() ? DictationMode::plain() : all.first();
}

DictationMode ModeStore::selected() const
{
    return selectedIn(all());
}

std::optional<DictationMode> ModeStore::mode(const QString& id) const
{
    for (const DictationMode& mode : all()) {
        if (mode.id == id)
            return mode;
    }
    return std::nullopt;
}

DictationMode ModeStore::next(const QString& after, int by) const
{
    const QList<DictationMode> list = all();
    const qint64 count = list.size();
    for (qint64 i = 0; i < count; ++i) {
        // With three modes, stepping -1 from the first gives -1 % 3 = -1, then (-1 + 3) % 3 = 2,
        // the last. An empty list never enters the loop, so there is no division by zero.
        if (list[i].id == after) {
            // % truncates toward zero, so a negative sum is brought back into range.
            const qint64 index = ((i + by) % count + count) % count;
            return list[index];
        }
    }
    return selectedIn(list);
}

void ModeStore::save(const DictationMode& mode)
{
    // The edit is made on a copy, so `setModes` can still compare it with the old list and emit
    // only for a real change.
    QList<DictationMode> modes = m_modes;
    putInPlace(modes, mode);
    setModes(std::move(modes));
    persist();
}

void ModeStore::deleteMode(const QString& id)
{
    // A style's mode isn't in the stored list, so deleting it only withdraws the offer; the style
    // itself belongs to the phone.
    if (id.startsWith(profilePrefix())) {
        setProfile(id.mid(profilePrefix().size()), false);
        return;
    }
    QList<DictationMode> modes = m_modes;
    modes.removeIf([&](const DictationMode& m) { return m.id == id; });
    // Deleting the last mode leaves the plain one, so `first()` below always has an element.
    if (modes.isEmpty())
        modes.append(DictationMode::plain());
    setModes(std::move(modes));
    // Runs after `setModes`, so the new selection comes from the list without the deleted mode.
    if (m_selectedID == id)
        setSelectedID(m_modes.first().id);
    // The stored shortcuts are written whole by the next setShortcut.
    Shortcuts shortcuts = m_shortcuts;
    shortcuts.remove(id);
    setShortcuts(std::move(shortcuts));
    persist();
}

void ModeStore::restoreBuiltIns()
{
    QList<DictationMode> modes = m_modes;
    for (const DictationMode& builtIn : DictationMode::builtIn())
        putInPlace(modes, builtIn);
    setModes(std::move(modes));
    persist();
}

void ModeStore::setShortcut(const std::optional<ModeShortcut>& shortcut, const QString& modeID)
{
    Shortcuts shortcuts = m_shortcuts;
    if (shortcut)
        shortcuts.insert(modeID, *shortcut);
    else
        shortcuts.remove(modeID);
    setShortcuts(std::move(shortcuts));
    // Writes the whole map even when nothing changed, which also drops shortcuts of modes deleted
    // since the last write.
    m_defaults.set(shortcutsKey, encodeShortcuts(m_shortcuts));
    onChange();
}

void ModeStore::setProfile(const QString& styleID, bool used)
{
    QStringList profileModes = m_profileModes;
    // Removing before appending prevents duplicates and moves a style offered again to the end:
    // with a, b stored, offering a gives b, a.
    profileModes.removeAll(styleID);
    if (used)
        profileModes.append(styleID);
    if (profileModes != m_profileModes) {
        m_profileModes = std::move(profileModes);
        Q_EMIT profileModesChanged();
    }
    m_defaults.set(profilesKey, m_profileModes);
    onChange();
}

void ModeStore::migrate(bool smartDictation)
{
    // A stored selection means the user has chosen or this has already run, so the old switch no
    // longer counts.
    if (m_defaults.string(selectedKey))
        return;
    setSelectedID(smartDictation ? DictationMode::smart().id : DictationMode::plain().id);
}

void ModeStore::persist()
{
    // A list that can't be written leaves the stored one in place: removing it
    // would start the user over from the built-in modes.
    if (const auto data = DictationMode::listToJson(m_modes))
        m_defaults.set(listKey, *data);
    else
        qCWarning(lcModes) << "modes not stored: a temperature is not a finite number";
    // Runs even when the list couldn't be stored, since the modes in memory have changed all the
    // same.
    onChange();
}

} // namespace pemzo
