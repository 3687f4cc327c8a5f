#pragma once

#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/Cloud/CloudConfig.h"
#include "PemzoSyncCore/Cloud/CloudError.h"
#include "PemzoSyncCore/Cloud/CloudMe.h"
#include "PemzoSyncCore/Cloud/CloudSession.h"
#include "PemzoSyncCore/Cloud/CloudVault.h"
#include "PemzoSyncCore/Cloud/PairingCode.h"
#include "PemzoSyncCore/Network/BoundedReply.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/Models.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pemzo {

// The one client of the account server: trades a provider's identity token
// for a session, keeps its access token fresh, signs every account request
// with it, and keeps the account key and lists the account's devices. Its
// state lives in the vault, read afresh by every operation. Calls run on the
// thread of its network session (the main thread); each keeps what it needs
// alive, so the client may go while one is in flight. Errors are CloudError.
class CloudAuth final {
    Q_DISABLE_COPY(CloudAuth)
public:
    enum class Provider { google, apple };
    // "google" or "apple": the last word of the sign-in path.
    static QString rawValue(Provider provider);

    // An access token with this many seconds left or fewer is refreshed first.
    static constexpr double refreshMargin = 60;
    static constexpr double requestTimeout = 30;
    // The lifetime a server gives a token is taken within these: a fresh
    // token serves at least a minute before it is refreshed, and none is
    // kept for longer than four weeks.
    static constexpr double shortestLifetime = refreshMargin + 60;
    static constexpr double longestLifetime = 28 * 24 * 3600;
    // The largest answer of sign-in, refresh, the account and its key, and
    // of an error; the device list takes SyncAPI's bounds.
    static constexpr qint64 maxAnswerBytes = 16 * 1024;

    // Without a session, the one every client of the application shares.
    CloudAuth(CloudConfig config, std::shared_ptr<CloudVault> vault, QNetworkAccessManager* session = nullptr,
              Clock& clock = Clock::system());
    ~CloudAuth();

    const CloudConfig& config() const;
    std::shared_ptr<CloudVault> vault() const;
    // How slow a request may be and how long it may take (tests shorten them).
    void setPace(const TransferPace& pace);

    // The stored session, if any.
    std::optional<CloudSession> current() const;
    bool isSignedIn() const;
    // Called after the session or the key changed (a refresh that only
    // renews the tokens is no change), always later on the main thread.
    void setOnChange(std::function<void()> callback);

    // The computer's name cleaned for the server: letters, marks, digits and
    // a few marks of punctuation, single spaces, at most 40 characters; "Mac"
    // when nothing is left.
    static QString deviceName(const QString& computerName);
    // This computer's name as sign-in registers it.
    static QString thisDeviceName();

    // Throws accountExists for an account made with another provider. A key
    // of another user is forgotten; the same user's stays.
    [[nodiscard]] QCoro::Task<CloudSession> signIn(Provider provider, QString idToken, std::optional<QString> nonce,
                                                   std::optional<QString> authorizationCode, QString appVersion);
    // The stored token while it has more than refreshMargin left and no
    // fresh one is asked for; otherwise a refreshed one.
    [[nodiscard]] QCoro::Task<QString> token(bool force);
    // One refresh in flight at a time: every caller that comes while it runs
    // shares its request and its outcome, so a refresh token is never sent
    // twice. A refresh answered 401 signs out.
    [[nodiscard]] QCoro::Task<CloudSession> refresh();
    // Keeps the session's e-mail address up to date.
    [[nodiscard]] QCoro::Task<CloudMe> me();
    // Never fails: the server is told to forget this device when it can be,
    // and the session goes in any case.
    QCoro::Task<> signOut(bool forgetKey);

    // The stored key when it belongs to the signed-in user.
    std::optional<PairingCode> userKey() const;
    // The account link of the sync engine: the server of the configuration,
    // no token of its own (api 2), the account key. None without both.
    std::optional<LinkCode> link() const;
    // Keeps a code brought from another device of the same account.
    void pair(const PairingCode& code);
    [[nodiscard]] QCoro::Task<bool> accountHasKey();
    // Whether this computer's key is the account's; none without a key or an answer.
    [[nodiscard]] QCoro::Task<std::optional<bool>> keyMatches();
    // Makes a new account key and registers its id; replace makes it the
    // account's key over another one. Throws keyExists when the account
    // keeps another key, or a key arrived here meanwhile.
    [[nodiscard]] QCoro::Task<PairingCode> createKey(bool replace);
    // The account's devices but this one, in the server's order.
    [[nodiscard]] QCoro::Task<QList<Device>> otherDevices();

private:
    struct State;
    struct Outgoing;
    struct Reply;
    struct KeyReply;

    static QCoro::Task<Reply> send(std::shared_ptr<State> state, Outgoing outgoing);
    static QCoro::Task<Reply> authorized(std::shared_ptr<State> state, Outgoing outgoing);
    static QCoro::Task<QString> tokenCall(std::shared_ptr<State> state, bool force);
    static QCoro::Task<CloudSession> refreshShared(std::shared_ptr<State> state);
    static QCoro::Task<CloudSession> refreshBody(std::shared_ptr<State> state);
    static QCoro::Task<std::optional<KeyReply>> accountKey(std::shared_ptr<State> state,
                                                           std::optional<QString> keyId, bool replace);

    static QCoro::Task<CloudSession> signInCall(std::shared_ptr<State> state, Provider provider, QByteArray body);
    static QCoro::Task<CloudMe> meCall(std::shared_ptr<State> state);
    static QCoro::Task<> signOutCall(std::shared_ptr<State> state, bool forgetKey);
    static QCoro::Task<bool> accountHasKeyCall(std::shared_ptr<State> state);
    static QCoro::Task<std::optional<bool>> keyMatchesCall(std::shared_ptr<State> state);
    static QCoro::Task<PairingCode> createKeyCall(std::shared_ptr<State> state, bool replace);
    static QCoro::Task<QList<Device>> otherDevicesCall(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace pemzo
