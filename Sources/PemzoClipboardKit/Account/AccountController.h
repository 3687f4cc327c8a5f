#pragma once

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoPlatform/System/SystemEvents.h"
#include "PemzoSyncCore/Cloud/CloudAuth.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QUrl;
class QWidget;

namespace pemzo {

class AppleAuthorizer;
class AppleSignIn;
class BundleInfo;
class Clock;
class GoogleSignIn;
class Pasteboard;
class ScheduledWork;
class Scheduler;
class SyncEngine;
class UserDefaults;

// Where the account meets the sync engine in the public edition: the one
// writer of the engine's link, which follows from the stored account (the
// account link while signed in with this user's key, unless the key is
// known to differ; unlinked otherwise). Owns the account's model and fills
// its actions; installs the sync client's account-token hook; refreshes the
// account at start, every 1800 seconds and on wake. Main thread only; the
// operations start tasks and return at once (the task may be awaited).
class AccountController final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(AccountController)
public:
    struct Services {
        Clock* clock = nullptr;
        Scheduler* scheduler = nullptr;
        // Wake from sleep refreshes the account; none watches nothing.
        SystemEvents* systemEvents = nullptr;
        // Where the pairing code is copied; the desktop's clipboard when null.
        Pasteboard* pasteboard = nullptr;
        // Where the version sent with a sign-in comes from; the program's when null.
        const BundleInfo* bundle = nullptr;
        // Opens Google's page in the browser; the desktop's when unset.
        std::function<bool(const QUrl& url)> openUrl;
        // The Apple sheet; the desktop's when null.
        AppleAuthorizer* appleAuthorizer = nullptr;
        // Google's token request; the shared session when null.
        QNetworkAccessManager* session = nullptr;
        // Where Google's endpoints may be moved; the process's when unset.
        std::optional<QProcessEnvironment> environment;
    };

    static constexpr double refreshInterval = 1800;
    static constexpr double refreshTolerance = 60;
    // The settings window and the menu-bar window refresh no sooner than this after the last.
    static constexpr double refreshSpacing = 60;
    static inline const QString keyDiffersKey = QStringLiteral("account.keyDiffers");

    static inline const QString notAPairingCodeText =
        QStringLiteral("That isn't a Pemzo pairing code (it starts with pemzop1:).");
    static inline const QString devicesUncheckedText =
        QStringLiteral("Pemzo couldn't check your other devices. Connect to the internet and try again.");
    static inline const QString appleNotSetUpText = QStringLiteral("Sign in with Apple isn't set up in this build.");
    static inline const QString googleNotSetUpText = QStringLiteral("Google sign-in isn't set up in this build.");

    // The engine and the defaults stay the caller's and must outlive this controller.
    AccountController(SyncEngine& engine, std::shared_ptr<CloudAuth> auth, UserDefaults& defaults,
                      Services services);
    ~AccountController() override;

    AccountModel& model() { return *m_model; }
    CloudAuth& auth() { return *m_auth; }
    // None without a Google client id.
    GoogleSignIn* google() { return m_google.get(); }
    AppleSignIn& apple() { return *m_apple; }
    const QString& appVersion() const { return m_appVersion; }
    // Monotonic seconds of the last account refresh; -inf before the first.
    double refreshedAt() const { return m_refreshedAt; }

    // The window Sign in with Apple is shown over, and the one brought to
    // the front after a sign-in; the active window by default.
    std::function<QWidget*()> window;
    // At the end of every apply().
    std::function<void()> onChange = [] {};
    // After every account refresh.
    std::function<void()> onRefreshed = [] {};

    // apply() and a refresh, then the timer and the wake watch.
    void start();
    // One account refresh when signed in; `now` is monotonic seconds.
    QCoro::Task<> refreshAccount(double now);
    // The stored account into the model, and its link into the engine.
    void apply();

    QCoro::Task<> signIn(CloudAuth::Provider provider);
    QCoro::Task<> pair(QString text);
    QCoro::Task<> createKey();
    QCoro::Task<> startFresh();
    QCoro::Task<> signOut();

private:
    using Operation = QCoro::Task<> (AccountController::*)();

    // The stored "account.keyDiffers", counted only while a key is held.
    bool keyDiffers() const;
    // Never fails: no answer changes nothing.
    QCoro::Task<> checkKey();
    // The frame of the two key operations.
    QCoro::Task<> run(Operation operation);
    QCoro::Task<> makeFirstKey();
    QCoro::Task<> makeNewKey();
    QCoro::Task<> makeKey(bool replace);
    QCoro::Task<> providerSignIn(CloudAuth::Provider provider);
    void installActions();
    void copyPairingCode();
    void copySignInPage();
    void toFront();
    double now() const;
    static QString sentence(std::exception_ptr error);

    SyncEngine& m_engine;
    std::shared_ptr<CloudAuth> m_auth;
    UserDefaults& m_defaults;
    Clock& m_clock;
    Scheduler& m_scheduler;
    SystemEvents* m_systemEvents = nullptr;
    std::unique_ptr<Pasteboard> m_ownPasteboard;
    Pasteboard* m_pasteboard = nullptr;
    std::unique_ptr<AccountModel> m_model;
    std::unique_ptr<ScheduledWork> m_refreshTimer;
    std::unique_ptr<SystemEvents::Observation> m_wake;
    double m_refreshedAt = -std::numeric_limits<double>::infinity();
    std::unique_ptr<AppleAuthorizer> m_ownAuthorizer;
    std::unique_ptr<AppleSignIn> m_apple;
    std::unique_ptr<GoogleSignIn> m_google;
    QString m_appVersion;
};

} // namespace pemzo
