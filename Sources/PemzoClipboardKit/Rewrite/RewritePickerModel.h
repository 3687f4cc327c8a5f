#pragma once

#include "PemzoClipboardKit/Keyboard/Shortcut.h"
#include "PemzoSyncCore/AI/AIProfile.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace pemzo {

// What the rewrite picker shows and the keys it answers: the rows, their
// shortcuts by row id, the selected text and the highlighted row. Keys are
// Mac virtual key codes, as the platform layer names them. Main thread only.
class RewritePickerModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(RewritePickerModel)
public:
    static constexpr quint16 returnKey = 36;
    static constexpr quint16 enterKey = 76;
    static constexpr quint16 tabKey = 48;
    static constexpr quint16 downKey = 125;
    static constexpr quint16 upKey = 126;
    static constexpr quint16 escapeKey = 53;

    explicit RewritePickerModel(QObject* parent = nullptr);

    const QList<AIProfile>& profiles() const { return m_profiles; }
    void setProfiles(const QList<AIProfile>& profiles);
    const QMap<QString, Shortcut>& shortcuts() const { return m_shortcuts; }
    void setShortcuts(const QMap<QString, Shortcut>& shortcuts);
    const QString& preview() const { return m_preview; }
    void setPreview(const QString& preview);
    int selected() const { return m_selected; }
    void setSelected(int index);

    // Reports the choice; none means cancelled.
    std::function<void(const std::optional<AIProfile>&)> choose = [](const std::optional<AIProfile>&) {};

    // Whether the key was handled; what is not goes on to the view.
    bool handle(quint16 keyCode, const QString& characters);

    // The selection on one line: every run of white space becomes one blank.
    static QString oneLine(const QString& text);

Q_SIGNALS:
    void profilesChanged();
    void shortcutsChanged();
    void previewChanged();
    void selectedChanged();

private:
    QList<AIProfile> m_profiles;
    QMap<QString, Shortcut> m_shortcuts;
    QString m_preview;
    int m_selected = 0;
};

} // namespace pemzo
