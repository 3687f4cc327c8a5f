#pragma once

#include "PemzoClipboardKit/Dictation/ModeShortcut.h"
#include "PemzoSyncCore/AI/AIProfile.h"
#include "PemzoSyncCore/AI/DictationMode.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pemzo {

class UserDefaults;

// The user's dictation modes, kept under the "modes." keys of the user
// defaults: the stored modes, the selected one, whether the mode follows the
// front app, the phone styles offered as modes and each mode's own shortcut.
// Style modes are not stored: `all()` makes them from `profiles` on every
// read, so a change of the phone's styles shows at once. Main thread only.
class ModeStore : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ModeStore)
    Q_PROPERTY(QList<DictationMode> modes READ modes NOTIFY modesChanged)
    Q_PROPERTY(QString selectedID READ selectedID WRITE setSelectedID NOTIFY selectedIDChanged)
    Q_PROPERTY(bool autoSwitch READ autoSwitch WRITE setAutoSwitch NOTIFY autoSwitchChanged)
    Q_PROPERTY(QStringList profileModes READ profileModes NOTIFY profileModesChanged)
    Q_PROPERTY(Shortcuts shortcuts READ shortcuts NOTIFY shortcutsChanged)
public:
    using Shortcuts = QMap<QString, ModeShortcut>;

    // Id prefix of a mode made from a style.
    static QString profilePrefix() { return QStringLiteral("profile:"); }

    // Loads at once; writes only the edit-mode marker, and the list when an
    // older list gains the edit mode.
    explicit ModeStore(UserDefaults& defaults, QObject* parent = nullptr);

    // The current styles; the owner answers with the phone's, or the built-in
    // ones when the phone has none.
    std::function<QList<AIProfile>()> profiles = [] { return QList<AIProfile>(); };
    // Called after save, delete, restoreBuiltIns, setShortcut and setProfile
    // (and the edit-mode migration).
    std::function<void()> onChange = [] {};

    const QList<DictationMode>& modes() const { return m_modes; } // never empty
    const QString& selectedID() const { return m_selectedID; }
    // Writes "modes.selected" on every call, known id or not.
    void setSelectedID(const QString& id);
    bool autoSwitch() const { return m_autoSwitch; }
    void setAutoSwitch(bool on);
    const QStringList& profileModes() const { return m_profileModes; }
    const Shortcuts& shortcuts() const { return m_shortcuts; }
    UserDefaults& defaults() const { return m_defaults; }

    // The stored modes, then one mode per offered style that `profiles` has.
    QList<DictationMode> all() const;
    // The selected mode, else the first of `all`, else the plain mode.
    DictationMode selected() const;
    std::optional<DictationMode> mode(const QString& id) const;
    // The mode `by` places after `after` in `all`, wrapping both ways; the
    // selected mode when `after` is not there.
    DictationMode next(const QString& after, int by) const;

    // Replaces the stored mode of that id in place, or appends it.
    void save(const DictationMode& mode);
    // Removes a stored mode, or stops offering a style for a "profile:" id.
    void deleteMode(const QString& id);
    // Puts every built-in mode back in its built-in form, keeping the user's own.
    void restoreBuiltIns();
    // None clears the mode's shortcut.
    void setShortcut(const std::optional<ModeShortcut>& shortcut, const QString& modeID);
    // Offers a style as a mode (at the end of the list), or stops offering it.
    void setProfile(const QString& styleID, bool used);
    // Once, for users of the former smart-dictation switch: picks the smart or
    // the plain mode unless a mode was ever selected.
    void migrate(bool smartDictation);

Q_SIGNALS:
    void modesChanged();
    void selectedIDChanged();
    void autoSwitchChanged();
    void profileModesChanged();
    void shortcutsChanged();

private:
    void load();
    void addEditMode();
    void setModes(QList<DictationMode> modes);
    void setShortcuts(Shortcuts shortcuts);
    void persist();
    DictationMode selectedIn(const QList<DictationMode>& all) const;

    UserDefaults& m_defaults;
    QList<DictationMode> m_modes;
    QString m_selectedID;
    bool m_autoSwitch = false;
    QStringList m_profileModes;
    Shortcuts m_shortcuts;
};

} // namespace pemzo
