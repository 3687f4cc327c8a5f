#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsPage.h"
#include "PemzoSyncCore/Sync/Models.h"

#include <QDateTime>
#include <QMessageBox>
#include <QPointer>

#include <functional>

class QHBoxLayout;

namespace pemzo {

class AccountModel;
class AppState;
class DivuButton;
class DivuCardRow;
class DivuSettingsRow;
class DivuSettingsSection;
class DivuText;
class FreshStartAlert;
class KeyDiffersRow;
class PairingEntry;
class QrView;
class SameAccountNote;
class SignInWaiting;

// The settings window's Account page of the public edition: the sign-in
// choices, then the signed-in address, this computer's pairing with its code
// as a QR code, the entry of another device's code, and the other devices.
class AccountPage : public DivuSettingsPage {
    Q_OBJECT
public:
    static inline const QString notSetUp = QStringLiteral("Sign-in isn't set up in this build yet.");
    // Why, and what the user can do, where the build offers no sign-in.
    static inline const QString noSignInHelp =
        QStringLiteral("This build names no Google client id (PemzoGoogleClientID in its bundle.json), and Sign in "
                       "with Apple isn't offered on Linux. Dictation and the clipboard history work without an "
                       "account; to share them with your phone, install a build that names a Google client id.");
    static inline const QString firstDeviceLabel = QStringLiteral("This Is My First Pemzo Device");
    static inline const QString startFreshLabel = QStringLiteral("Start Fresh\u2026");

    AccountPage(AccountModel& account, AppState& state, QWidget* parent = nullptr);
    ~AccountPage() override;

    // "Online", else "Seen 5 min ago".
    static QString deviceValue(const Device& device, const QDateTime& now);

    // Where "now" comes from for the devices' last-seen times.
    void setNow(std::function<QDateTime()> now);

    bool pairingAgain() const { return m_pairingAgain; }
    bool confirmSignOut() const { return m_confirmSignOut; }

    DivuSettingsSection* signedOutSection() const { return m_signedOut; }
    DivuButton* googleButton() const { return m_google; }
    DivuButton* appleButton() const { return m_apple; }
    QWidget* busyIndicator() const { return m_busy; }
    DivuText* notSetUpText() const { return m_notSetUp; }
    DivuCardRow* noSignInHelpRow() const { return m_noSignInHelp; }
    // Shown while Google's page is awaited.
    DivuCardRow* waitingRow() const { return m_waitingRow; }
    SignInWaiting* waiting() const { return m_waiting; }
    SameAccountNote* sameAccountNote() const { return m_sameAccount; }

    DivuSettingsSection* accountSection() const { return m_accountSection; }
    QString signedInAs() const;
    DivuButton* signOutButton() const { return m_signOut; }

    DivuSettingsSection* pairingSection() const { return m_pairing; }
    KeyDiffersRow* keyDiffersRow() const { return m_keyDiffers; }
    DivuSettingsRow* thisComputerRow() const { return m_thisComputer; }
    QString thisComputerValue() const;
    PairingEntry* entry() const { return m_entry; }
    DivuCardRow* codeRow() const { return m_codeRow; }
    // The QR code shown; null when the code couldn't be drawn as one.
    QrView* qrView() const { return m_qr; }
    DivuButton* copyCodeButton() const { return m_copyCode; }
    DivuCardRow* buttonsRow() const { return m_buttonsRow; }
    DivuButton* showCodeButton() const { return m_showCode; }
    DivuButton* pairAgainButton() const { return m_pairAgain; }

    // None while the section is left out.
    DivuSettingsSection* devicesSection() const;
    // Each device's label and value, in the model's order.
    QList<std::pair<QString, QString>> deviceRows() const;
    // The problem line; empty while there is none.
    QString problem() const;

    QMessageBox* signOutAlert() const { return m_alert; }
    FreshStartAlert* freshStartAlert() const { return m_freshStart; }

    void sync();

private:
    void makeSignedOut();
    void makeAccount();
    void makePairing();
    void syncDevices();
    void askToSignOut();

    AccountModel& m_account;
    AppState& m_state;
    std::function<QDateTime()> m_now;
    bool m_pairingAgain = false;
    bool m_confirmSignOut = false;

    DivuSettingsSection* m_signedOut = nullptr;
    DivuButton* m_google = nullptr;
    DivuButton* m_apple = nullptr;
    QWidget* m_busy = nullptr;
    DivuText* m_notSetUp = nullptr;
    DivuCardRow* m_noSignInHelp = nullptr;
    DivuCardRow* m_waitingRow = nullptr;
    SignInWaiting* m_waiting = nullptr;
    SameAccountNote* m_sameAccount = nullptr;

    DivuSettingsSection* m_accountSection = nullptr;
    DivuSettingsRow* m_signedInAs = nullptr;
    DivuButton* m_signOut = nullptr;

    DivuSettingsSection* m_pairing = nullptr;
    KeyDiffersRow* m_keyDiffers = nullptr;
    DivuSettingsRow* m_thisComputer = nullptr;
    PairingEntry* m_entry = nullptr;
    DivuCardRow* m_codeRow = nullptr;
    QHBoxLayout* m_codeLayout = nullptr;
    QrView* m_qr = nullptr;
    std::optional<QString> m_qrCode;
    DivuButton* m_copyCode = nullptr;
    DivuCardRow* m_buttonsRow = nullptr;
    DivuButton* m_showCode = nullptr;
    DivuButton* m_pairAgain = nullptr;

    DivuSettingsSection* m_devices = nullptr;
    QList<Device> m_devicesShown;
    QWidget* m_problem = nullptr;
    DivuText* m_problemText = nullptr;

    QPointer<QMessageBox> m_alert;
    FreshStartAlert* m_freshStart = nullptr;
};

} // namespace pemzo
