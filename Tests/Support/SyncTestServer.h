#pragma once

#include "PemzoSyncCore/Sync/Models.h"
#include "Support/HostileAnswer.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace pemzo::test {

// A stand-in for the sync and account server on 127.0.0.1: the REST routes
// (health, clips, blobs, settings, devices, training, trainer, models, a
// computer's backups) and the live socket of v1 and v2, for links known by
// their bearer tokens, the account routes of v2 (auth, me, key, devices), and
// Google's sign-in endpoints for a sign-in that always gets in.
// Each link numbers its clips one after another, broadcasts new clips,
// deletions and presence to its sockets, and answers every ping. Faults can
// be scripted per route, and every request is logged. HTTP/1.1 without keep-alive; bodies by Content-Length.
class SyncTestServer : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(SyncTestServer)
public:
    struct Request {
        QByteArray method;
        QString path;      // decoded, without the query
        QString rawTarget; // as it came on the request line
        QUrlQuery query;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // The first value of a header, by case-insensitive name.
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    // What to do instead of, or before, the normal answer of one request.
    // Every member has an initializer, so a designated list may name only some.
    struct Fault {
        int status = 0;     // answer with this status (and body) instead of the route's answer
        QByteArray body{};
        QList<std::pair<QByteArray, QByteArray>> headers{};
        double delay = 0;   // seconds before the answer (the route's or the scripted one)
        bool hang = false;  // never answer; the connection stays open
        bool drop = false;  // close the connection without an answer
        // Made from the request instead of body, with status 200 when no
        // status is set (a page that repeats itself whatever "since" asks).
        std::function<QByteArray(const Request& request)> bodyFor{};
        // A 200 answer of this many bytes, written as the client reads it, so
        // that the server never holds it: streamHead, then streamFill over and
        // over. Its length is declared unless declareLength is false (then the
        // body ends when the connection closes).
        qint64 streamBytes = 0;
        QByteArray streamHead{};
        QByteArray streamFill = QByteArrayLiteral(" ");
        bool declareLength = true;
        // The route's own answer, changed: its body cut to this many bytes
        // (declared so), or declared whole and the connection closed after
        // this many bytes of it, or the byte at this offset flipped.
        qint64 shortBody = -1;
        qint64 closeAfter = -1;
        qint64 flipByte = -1;
        // A hostile answer instead; one that announces a body without
        // naming one (cut short, dripping, silent) announces the route's own.
        std::optional<HostileAnswer> hostile{};
    };

    // A backup as the server keeps it: parts as they were sent, and the
    // manifest once every part below its count was there.
    struct Backup {
        QMap<qint64, QByteArray> parts;
        std::optional<QByteArray> manifest;
        qint64 partCount = 0;
        std::optional<QByteArray> platform;
    };

    // What the backup routes say of themselves: as they should, or as a
    // server of an older kind, or a hostile one, would.
    enum class BackupHeaders {
        full,
        noAdvert,      // a HEAD without x-pemzo-backup
        noFormat,      // the newest without x-backup-format
        capitalFormat, // x-backup-format "Parts"
        noDate,        // the newest without x-backup-date
        noPlatform,    // the newest without x-backup-platform
        phonePlatform, // the newest said to be the phone's
        hostileDate,   // an x-backup-date that would lead a path elsewhere
    };

    struct DeviceState {
        QString id;
        qint64 lastSeen = 0;
        qint64 lastClip = 0;
    };

    explicit SyncTestServer(QObject* parent = nullptr);
    ~SyncTestServer() override;

    // Listens on 127.0.0.1 (port 0 picks a free one).
    [[nodiscard]] bool start(quint16 port = 0);
    quint16 port() const;
    // http://127.0.0.1:<port>
    QUrl url() const;

    // A bearer token the server accepts, for the link it belongs to (several
    // tokens may share one link, as an account's refreshed tokens do), until
    // the time given (epoch milliseconds) when there is one.
    void addToken(const QString& token, const QString& link = QString(),
                  std::optional<qint64> expiresAt = std::nullopt);
    QString linkOf(const QString& token) const;
    // The token is refused from now on, as an expired one is.
    void removeToken(const QString& token) { m_tokens.remove(token); }

    // An account that the identity token signs in to, with Google or Apple.
    // The account is one link, named by its user id. A sign-in or refresh
    // issues an access token ("access-N") that the sync routes take for the
    // lifetime, and a refresh token good for one refresh; it names the
    // signing-in device among the link's devices.
    void addAccount(const QString& idToken, const QString& userId, const std::optional<QString>& email = std::nullopt);
    void setTokenLifetime(double seconds) { m_tokenLifetime = seconds; }
    // The "expiresIn" its answers give, whatever the tokens' real lifetime.
    void setAnnouncedLifetime(std::optional<double> seconds) { m_announcedLifetime = seconds; }
    // The id of the account's registered key.
    std::optional<QString> accountKeyId(const QString& userId) const;
    void setAccountKeyId(const QString& userId, const std::optional<QString>& keyId);
    // The names of a link's devices, in name order.
    QStringList deviceNames(const QString& link) const { return m_links.value(link).devices.keys(); }

    // Google's authorization page and token endpoint. The page sends the
    // browser straight back to its loopback redirect with a fresh code and
    // the state; the token endpoint trades that code once, given the PKCE
    // verifier of the page's S256 challenge, for this identity token.
    void setGoogleIdentity(const QString& idToken) { m_googleIdentity = idToken; }
    QUrl googleAuthorizeUrl() const;
    QUrl googleTokenUrl() const;

    // The next `times` requests whose method and path (a full-match regular
    // expression, e.g. "/v1/clips" or "/v1/blobs/.*") match get the fault.
    void addFault(const QByteArray& method, const QString& pathPattern, const Fault& fault, int times = 1);
    void clearFaults();
    // Every n-th REST request (the socket's opening excluded) is answered with
    // the status instead; 0 turns it off.
    void failEvery(int n, int status = 500)
    {
        m_failEvery = n;
        m_failStatus = status;
        m_restCount = 0;
    }

    QList<Request> requests() const { return m_requests; }
    QList<Request> requests(const QByteArray& method, const QString& path) const;
    void clearRequests() { m_requests.clear(); }

    // Server-side state of a link (the link name is the token's by default).
    QList<RemoteClip> clips(const QString& link) const;
    qint64 latest(const QString& link) const;
    void setNextSequence(const QString& link, qint64 seq);
    std::optional<QByteArray> blob(const QString& link, const QString& id) const;
    void setBlob(const QString& link, const QString& id, const QByteArray& bytes);
    std::optional<QByteArray> setting(const QString& link, const QString& name) const;
    std::optional<QByteArray> training(const QString& id) const;
    void setTrainerStatus(const QByteArray& body, const std::optional<QByteArray>& etag);
    void setModelObject(const QString& key, const QString& object, const QByteArray& bytes);

    // Backups, kept per link for device=mac.
    void setBackupHeaders(BackupHeaders headers) { m_backupHeaders = headers; }
    // The next manifest upload (every one when `always`) finds part n
    // lacking, as if the server had lost it.
    void forgetPart(qint64 n, bool always = false) { m_forgotten.append({n, always}); }
    std::optional<Backup> backup(const QString& link, const QString& date) const;

    // Live sockets.
    int socketCount(const QString& link = QString()) const;
    QStringList socketMessages() const { return m_socketMessages; }
    // The close code of each socket that has ended, in order.
    QList<int> socketCloseCodes() const { return m_closeCodes; }
    void sendText(const QString& text, const QString& link = QString());
    // Every text at once, as fast as the socket takes them.
    void sendTexts(const QStringList& texts, const QString& link = QString());
    // Bytes of streamed answers written so far.
    qint64 streamedBytes() const { return m_streamed; }
    void sendBinary(const QByteArray& bytes, const QString& link = QString());
    void closeSockets(int code, const QString& link = QString());
    void dropSockets(const QString& link = QString());

Q_SIGNALS:
    void requestLogged();
    void socketOpened();
    void socketClosed();
    void socketMessage(const QString& text);

private:
    struct Connection;
    struct Account {
        std::optional<QString> email;
        std::optional<QString> keyId;
    };
    struct Grant {
        QString userId;
        QString device;
    };
    struct Link {
        QList<RemoteClip> clips; // in sequence order
        qint64 nextSeq = 1;
        QHash<QString, QByteArray> blobs;
        QHash<QString, QByteArray> settings;
        QMap<QString, DeviceState> devices; // by name
        QMap<QString, Backup> backups;      // by date name
    };
    struct SocketInfo {
        QString link;
        QString device;
    };
    struct PendingHandshake {
        QString link;
        QString device;
    };
    struct ScriptedFault {
        QByteArray method;
        QRegularExpression path;
        Fault fault;
        int remaining = 1;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    void accept();
    // A request being read from one connection: its head, then its body.
    struct Incoming {
        bool head = false;
        Request request;
        qint64 bodyBytes = 0;
    };
    void readFrom(QTcpSocket* socket, Incoming& incoming);
    void dispatch(QTcpSocket* socket, Request request);
    // A HEAD's answer declares its body's length without sending it.
    void answer(QTcpSocket* socket, const Answer& answer, bool head = false, qint64 closeAfter = -1);
    void stream(QTcpSocket* socket, const Fault& fault);
    Answer route(const Request& request);
    std::optional<Fault> takeFault(const Request& request);
    Answer routeClips(const Request& request, const QString& linkName, const QString& device, const QStringList& parts);
    Answer routeBackup(const Request& request, Link& link, const QStringList& parts);
    Answer newestBackup(const Link& link) const;
    Answer routeSignIn(const Request& request, const QStringList& parts);
    std::optional<Answer> routeAccount(const Request& request, const QString& linkName, const QStringList& parts);
    Answer issue(const QString& userId, const QString& device);
    Answer routeGoogle(const Request& request);
    void handOverWebSocket(QTcpSocket* socket, const Request& request);
    void webSocketConnected();

    Link& linkNamed(const QString& name);
    DeviceState& deviceNamed(Link& link, const QString& name);
    QList<Device> deviceList(const QString& link, const QString& asking) const;
    void broadcast(const QString& link, const QByteArray& text);
    void sendPresence(const QString& link);
    QList<QWebSocket*> socketsOf(const QString& link) const;

    QTcpServer* m_tcp;
    QWebSocketServer* m_ws;
    QHash<QString, QString> m_tokens; // token -> link
    QHash<QString, qint64> m_expiries; // token -> epoch ms
    QHash<QString, QString> m_identities; // identity token -> user id
    QHash<QString, Account> m_accounts; // by user id
    QHash<QString, Grant> m_refreshGrants; // by refresh token
    QHash<QString, QString> m_tokenDevices; // access token -> device name
    double m_tokenLifetime = 3600;
    std::optional<double> m_announcedLifetime;
    struct GoogleGrant {
        QString redirect;
        QString challenge;
    };
    std::optional<QString> m_googleIdentity;
    QHash<QString, GoogleGrant> m_googleCodes; // by authorization code
    int m_googleCodeCount = 0;
    int m_issued = 0;
    QHash<QString, Link> m_links;
    QList<ScriptedFault> m_faults;
    QList<Request> m_requests;
    QHash<quint16, PendingHandshake> m_pendingHandshakes; // by client port
    QHash<QWebSocket*, SocketInfo> m_sockets;
    QList<QPointer<QTcpSocket>> m_hanging;
    QStringList m_socketMessages;
    QList<int> m_closeCodes;
    QHash<QString, QByteArray> m_training;
    QHash<QString, QByteArray> m_models; // "key/object"
    std::optional<QByteArray> m_trainerBody;
    std::optional<QByteArray> m_trainerETag;
    int m_deviceCounter = 0;
    int m_failEvery = 0;
    int m_failStatus = 500;
    int m_restCount = 0;
    qint64 m_streamed = 0;
    BackupHeaders m_backupHeaders = BackupHeaders::full;
    QList<std::pair<qint64, bool>> m_forgotten; // part, always
};

} // namespace pemzo::test
