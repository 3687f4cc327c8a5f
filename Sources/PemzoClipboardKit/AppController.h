#pragma once

#include "PemzoClipboardKit/AppearanceChoice.h"
#include "PemzoClipboardKit/ApplicationDelegate.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace pemzo {

class AppState;
class Keychain;
class LoginItem;
class UserDefaults;

// The one application controller: it makes every long-lived object in a fixed
// order, wires their callbacks into the UI state, keeps that state current and
// owns the tray icon and its menu. Everything runs on the main thread.
class AppController final : public QObject, public ApplicationDelegate {
    Q_OBJECT
    Q_DISABLE_COPY(AppController)
public:
    // What the controller is built over. Empty members take the system's own.
    struct Services {
        UserDefaults* defaults = nullptr;
        Keychain* keychain = nullptr;
        LoginItem* loginItem = nullptr;
        // The process arguments, where the link-code file is named.
        QStringList arguments;
        // The voice models' folder; its parent is the data folder.
        QString voiceRoot;
        // Tests: told the name of each step of construction, launch and stop.
        std::function<void(const QString& step)> trace;
    };

    static constexpr double accessCheckInterval = 15;
    static constexpr double accessCheckTolerance = 3;

    explicit AppController(Services services, QObject* parent = nullptr);
    ~AppController() override;

    void applicationDidFinishLaunching() override;
    void applicationWillTerminate() override;

    // The first wiring step of the launch: the action table and every callback.
    void prepare();

    void importLinkCodeArgument();
    void registerLoginItemOnFirstRun();
    AppearanceChoice appearanceChoice() const;

    // The visible state (the access side of it).
    void refreshAccess();

    AppState& state() { return *m_state; }
    UserDefaults& defaults() { return m_defaults; }
    LoginItem& loginItem() { return *m_loginItem; }

private:
    void step(const QString& name) const;
    void wireState();

    Services m_services;
    UserDefaults& m_defaults;
    Keychain& m_keychain;
    std::unique_ptr<LoginItem> m_ownLoginItem;
    LoginItem* m_loginItem = nullptr;

    std::unique_ptr<AppState> m_state;
    qint64 m_launchedAt = 0;
};

} // namespace pemzo
