#pragma once

#include "PemzoSyncCore/Sync/Models.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace pemzo {

// What the account page, the phone-sync section, the pairing views, the
// menu-bar window and the first-run window show of the account, and the
// account's operations. The account controller writes it; a setter given the
// value a field holds sends nothing. Main thread only.
class AccountModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(AccountModel)
public:
    // The account already has a key: this computer should pair rather than
    // make one. Equal by its names.
    struct FreshStart {
        // The account's other devices, in the server's order; possibly none.
        QStringList devices;

        static inline const QString title = QStringLiteral("Your account already has a key");
        // The lead sentence, then the explanation.
        QString message() const;

        bool operator==(const FreshStart&) const = default;
    };

    // Each does nothing until the controller installs its own.
    struct Actions {
        std::function<void()> signInGoogle = [] {};
        std::function<void()> signInApple = [] {};
        std::function<void(const QString& text)> pair = [](const QString&) {};
        std::function<void()> createKey = [] {};
        std::function<void()> startFresh = [] {};
        std::function<void()> showPairingCode = [] {};
        std::function<void()> copyPairingCode = [] {};
        std::function<void()> signOut = [] {};
        // While Google's page is awaited: end the wait, or copy its address.
        std::function<void()> cancelSignIn = [] {};
        std::function<void()> copySignInPage = [] {};
    };

    static inline const QString keyDiffersMessage =
        QStringLiteral("This device has a different key from your other devices. Pair again to fix it.");

    explicit AccountModel(QObject* parent = nullptr) : QObject(parent) {}

    // A session exists.
    bool signedIn() const { return m_signedIn; }
    void setSignedIn(bool value) { assign(m_signedIn, value); }
    const std::optional<QString>& email() const { return m_email; }
    void setEmail(const std::optional<QString>& value) { assign(m_email, value); }
    // This computer holds the signed-in user's account key.
    bool paired() const { return m_paired; }
    void setPaired(bool value) { assign(m_paired, value); }
    // The pairing-code text shown to the user; none while none is shown.
    const std::optional<QString>& pairingCode() const { return m_pairingCode; }
    void setPairingCode(const std::optional<QString>& value) { assign(m_pairingCode, value); }
    // The sync engine's device list as of the controller's last look.
    const QList<Device>& devices() const { return m_devices; }
    void setDevices(const QList<Device>& value) { assign(m_devices, value); }
    // This computer's key is known to differ from the account's.
    bool keyDiffers() const { return m_keyDiffers; }
    void setKeyDiffers(bool value) { assign(m_keyDiffers, value); }
    // The pending prompt; the view that dismisses it clears it.
    const std::optional<FreshStart>& freshStart() const { return m_freshStart; }
    void setFreshStart(const std::optional<FreshStart>& value) { assign(m_freshStart, value); }
    // A sign-in or key operation runs.
    bool busy() const { return m_busy; }
    void setBusy(bool value) { assign(m_busy, value); }
    // The sentence of the last failure.
    const std::optional<QString>& problem() const { return m_problem; }
    void setProblem(const std::optional<QString>& value) { assign(m_problem, value); }
    // The address of Google's page while the sign-in waits for the browser,
    // for a browser that didn't open; none otherwise.
    const std::optional<QString>& signInPage() const { return m_signInPage; }
    void setSignInPage(const std::optional<QString>& value) { assign(m_signInPage, value); }
    bool googleAvailable() const { return m_googleAvailable; }
    void setGoogleAvailable(bool value) { assign(m_googleAvailable, value); }
    bool appleAvailable() const { return m_appleAvailable; }
    void setAppleAvailable(bool value) { assign(m_appleAvailable, value); }

    Actions& actions() { return m_actions; }
    const Actions& actions() const { return m_actions; }

Q_SIGNALS:
    // After any field changed.
    void changed();

private:
    template <typename T>
    void assign(T& field, const T& value)
    {
        if (field == value)
            return;
        field = value;
        Q_EMIT changed();
    }

    bool m_signedIn = false;
    std::optional<QString> m_email;
    bool m_paired = false;
    std::optional<QString> m_pairingCode;
    QList<Device> m_devices;
    bool m_keyDiffers = false;
    std::optional<FreshStart> m_freshStart;
    bool m_busy = false;
    std::optional<QString> m_problem;
    std::optional<QString> m_signInPage;
    bool m_googleAvailable = false;
    bool m_appleAvailable = false;
    Actions m_actions;
};

} // namespace pemzo
