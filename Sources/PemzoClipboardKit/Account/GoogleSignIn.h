#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QTcpServer;
class QTcpSocket;

namespace pemzo {

class ScheduledWork;
class Scheduler;

// Google sign-in in the user's own browser: the authorization-code flow for
// installed apps, with PKCE (S256), a random state and nonce, and the redirect
// to a listener of its own on 127.0.0.1. Hands back Google's identity token
// for the account server. Main thread only. Errors are CloudError values, or
// ListenerError when no loopback listener could be made.
class GoogleSignIn final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(GoogleSignIn)
public:
    struct Result {
        QString idToken;
        QString nonce; // as it went into the authorization request
    };

    struct ListenerError : std::exception {
        explicit ListenerError(QString text) : message(std::move(text)) {}
        const char* what() const noexcept override { return "loopback listener"; }
        QString message;
    };

    using Form = QList<std::pair<QString, QString>>;

    // Google's published endpoints; the environment may point them at a
    // stand-in (PEMZO_GOOGLE_AUTH, PEMZO_GOOGLE_TOKEN).
    static inline const QString defaultAuthorizeURL = QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth");
    static inline const QString defaultTokenURL = QStringLiteral("https://oauth2.googleapis.com/token");
    static inline const QString authorizeVariable = QStringLiteral("PEMZO_GOOGLE_AUTH");
    static inline const QString tokenVariable = QStringLiteral("PEMZO_GOOGLE_TOKEN");

    static constexpr double defaultTimeout = 300;
    static constexpr double tokenTimeout = 60;
    // The request must come in the first read.
    static constexpr qint64 maxRequestBytes = 16384;

    static inline const QString scope = QStringLiteral("openid email profile");
    static inline const QString mismatchText = QStringLiteral("Google's answer didn't match this sign-in.");
    static inline const QString googleSaidPrefix = QStringLiteral("Google said: ");
    static inline const QString noTokenText = QStringLiteral("Google didn't give Pemzo a sign-in token.");

    // The endpoints come from the environment given, else Google's.
    GoogleSignIn(QString clientID, std::optional<QString> clientSecret,
                 const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                 QObject* parent = nullptr);
    // A sign-in still waiting ends as cancelled.
    ~GoogleSignIn() override;

    const QString& clientID() const { return m_clientID; }
    const std::optional<QString>& clientSecret() const { return m_clientSecret; }

    QUrl authorizeURL;
    QUrl tokenURL;
    // The token request's; the shared one when null.
    QNetworkAccessManager* session = nullptr;
    // Shows the authorization page; the desktop's browser by default.
    std::function<void(const QUrl& url)> open;
    // The longest wait for the browser's redirect, in seconds.
    double timeout = defaultTimeout;
    // The time-out's timers; the main thread's when null.
    Scheduler* scheduler = nullptr;

    [[nodiscard]] QCoro::Task<Result> signIn();
    // Whether a listener is open: only while a sign-in runs.
    bool listening() const { return m_listener != nullptr; }
    // The authorization page while the sign-in waits for the browser; none otherwise.
    const std::optional<QUrl>& waitingPage() const { return m_page; }
    // Shows the waiting page again; false when no sign-in waits.
    bool reopen();
    // Ends a waiting sign-in as cancelled; nothing when none waits.
    void cancel();
    // When the sign-in starts and stops waiting for the browser.
    std::function<void()> onWaitingChanged;

    // The authorization code in the first request the listener received.
    // Throws CloudError: badResponse for a text that is no HTTP request;
    // server (400) when the state is not this sign-in's or no code came;
    // cancelled for "access_denied" and server (400, "Google said: …") for
    // another error, both only with this sign-in's state.
    static QString code(const QString& request, const QString& state);
    // Whether the request carries this sign-in's state: only such a request ends the wait.
    static bool carriesState(const QString& request, const QString& state);

    // name=value pairs joined by "&", encoded as a URL query with "+" as
    // "%2B" too, so that no plus sign reads as a space.
    static QByteArray formBody(const Form& form);
    static QByteArray page(bool signedIn);
    static QByteArray notFound();

private:
    struct Wait;

    void accept(const std::shared_ptr<Wait>& wait);
    void answer(QTcpSocket* socket, const std::shared_ptr<Wait>& wait);
    void closeListener();
    void stopWaiting();
    QCoro::Task<Result> exchange(QString code, QString verifier, QString redirect, QString nonce);

    QString m_clientID;
    std::optional<QString> m_clientSecret;
    std::unique_ptr<QTcpServer> m_listener;
    std::shared_ptr<Wait> m_wait;
    std::unique_ptr<ScheduledWork> m_timeoutWork;
    std::optional<QUrl> m_page;
};

} // namespace pemzo
