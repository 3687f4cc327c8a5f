#pragma once

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

#include <QMessageBox>
#include <QPointer>

#include <optional>



namespace pemzo {

class AppState;
class DivuButton;
class DivuCardRow;
class DivuIconTile;
class DivuSettingsRow;
class DivuStatusDot;
class DivuSwitch;
class DivuToggleRow;

// The Clipboard page's link with the phone: the header with the state of the
// link and, while linked, sharing, the phone's last contact, the server and
// the link code.
class LinkSection : public DivuSettingsSection {
    Q_OBJECT
public:
    static inline const QString copyTooltip =
        QStringLiteral("To link another device. It isn't synced, and clipboard managers are asked not to keep it.");

    explicit LinkSection(AppState& state, QWidget* parent = nullptr);

    // What is known of the phone's last contact, without the phone's name in front.
    static QString phoneLineText(const std::optional<QString>& phoneLine, const QString& phoneWord);
    static QString unlinkMessage(qint64 clipCount, const QString& phoneWord);

    bool confirmUnlink() const { return m_confirmUnlink; }
    bool copied() const { return m_copied; }

    // The tile of the form shown.
    DivuIconTile* tile() const { return m_state.linked() ? m_tile : m_unlinkedTile; }
    QString titleLine() const;
    QString statusLine() const;
    DivuStatusDot* dot() const { return m_dot; }
    DivuButton* syncNowButton() const { return m_syncNow; }
    DivuButton* linkButton() const { return m_link; }
    DivuSwitch* sharing() const { return m_sharing; }
    DivuSettingsRow* phoneRow() const { return m_phoneRow; }
    DivuSettingsRow* serverRow() const { return m_serverRow; }
    QString phoneValue() const;
    QString serverValue() const;
    DivuCardRow* codeRow() const { return m_codeRow; }
    DivuButton* copyButton() const { return m_copy; }
    DivuButton* differentCodeButton() const { return m_different; }
    DivuButton* unlinkButton() const { return m_unlink; }
    // The open confirmation; null while none is shown.
    QMessageBox* alert() const { return m_alert; }

private:
    void sync();
    void askToUnlink();

    AppState& m_state;
    bool m_confirmUnlink = false;
    bool m_copied = false;
    DivuIconTile* m_tile = nullptr;
    DivuIconTile* m_unlinkedTile = nullptr;
    class DivuText* m_title = nullptr;
    class DivuText* m_status = nullptr;
    DivuStatusDot* m_dot = nullptr;
    DivuButton* m_syncNow = nullptr;
    DivuButton* m_link = nullptr;
    DivuToggleRow* m_sharingRow = nullptr;
    DivuSwitch* m_sharing = nullptr;
    DivuSettingsRow* m_phoneRow = nullptr;
    DivuSettingsRow* m_serverRow = nullptr;
    DivuCardRow* m_codeRow = nullptr;
    DivuButton* m_copy = nullptr;
    DivuButton* m_different = nullptr;
    DivuButton* m_unlink = nullptr;
    QPointer<QMessageBox> m_alert;
};

} // namespace pemzo
