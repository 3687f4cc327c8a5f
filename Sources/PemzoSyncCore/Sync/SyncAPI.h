#pragma once

#include "PemzoSyncCore/Backup/MacBackup.h"
#include "PemzoSyncCore/Backup/MacBackupTransport.h"
#include "PemzoSyncCore/Network/BoundedReply.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/Models.h"

#include <QByteArray>
#include <QHash>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace pemzo {

// The client of the sync server's REST interface, for one server under one
// link. Operations may run concurrently; each keeps what it needs alive, so
// the object may be destroyed while requests are in flight.
class SyncAPI final : public MacBackupTransport {
    Q_DISABLE_COPY(SyncAPI)
public:
    // What the server's answer decided.
    struct APIError : std::exception {
        enum Code {
            http,
            notFound,
            unauthorized,
            badResponse,
            // Refused here, before any request: an id that is not one safe
            // path segment, or a token that would travel over plain http.
            badId,
            insecureServer,
        };
        explicit APIError(Code c, int httpStatus = 0) : code(c), status(httpStatus) {}
        QString description() const;
        const char* what() const noexcept override;
        bool operator==(const APIError& other) const { return code == other.code && status == other.status; }
        Code code;
        int status; // the HTTP status of http
    };

    // A failure below HTTP (offline, refused, time-out, dropped, cancelled),
    // passed on as it came so callers can tell it from a server answer.
    struct TransportError : std::exception {
        TransportError(QNetworkReply::NetworkError e, QString text) : error(e), message(std::move(text)) {}
        const char* what() const noexcept override { return "transport error"; }
        QNetworkReply::NetworkError error;
        QString message;
    };

    // An answer larger than the call can hold, refused from its headers or
    // stopped while it was read: "The server's answer was too large."
    struct AnswerTooLarge : TransportError {
        AnswerTooLarge();
    };

    // Body and "ETag" of a trainer status answer.
    struct TrainerStatus {
        QByteArray body;
        std::optional<QString> etag;
    };

    // Gives the signed-in account's access token, a fresh one when asked to
    // force. Installed once by the account controller; used by version 2 only.
    using AccountTokenHook = std::function<QCoro::Task<QString>(bool force)>;
    static AccountTokenHook accountToken;

    // The largest answer each call reads; a longer one is stopped.
    static constexpr qint64 maxBlobBytes = 64 * 1024 * 1024;
    // One clip of a catch-up page: the largest text clip this side sends,
    // sealed and in base64, with room for the record around it.
    static constexpr qint64 maxPageClipBytes = 2 * 1024 * 1024;
    // A page of `limit` clips may hold limit × maxPageClipBytes and this.
    static constexpr qint64 pageSlackBytes = 64 * 1024;
    static constexpr qint64 maxDevicesBytes = 1024 * 1024;
    // A device list naming more devices is refused as too large.
    static constexpr qsizetype maxDevices = 1000;
    static constexpr qint64 maxTrainerStatusBytes = 1024 * 1024;
    static constexpr qint64 maxModelObjectBytes = qint64(2) * 1024 * 1024 * 1024;
    // A trained version's manifest: a list of files.
    static constexpr qint64 maxModelManifestBytes = 1024 * 1024;
    // Health, a post's answer, and answers whose body is not read.
    static constexpr qint64 maxSmallAnswerBytes = 64 * 1024;
    // A backup part's answer holds one sealed part; a manifest's, one manifest.
    static constexpr qint64 maxBackupPartBytes = MacBackup::maxSealedPartBytes;
    static constexpr qint64 maxBackupManifestBytes = 16 * 1024 * 1024;
    // Answers larger than this are decoded off the main thread.
    static constexpr qint64 parseOffThreadBytes = 64 * 1024;

    // Shared by every client of the application; made on first use, on the
    // calling thread (the main thread), and never destroyed.
    static QNetworkAccessManager* defaultSession();
    // Blob ids an account server keeps as named settings.
    static const QHash<QString, QString>& settingsNames();

    // The base with the segments appended, each encoded as one path segment.
    static QUrl endpoint(const QUrl& base, const QStringList& segments);
    // The whole query of every backup request: device=mac.
    static const QUrlQuery& mac();

    // An id that may stand as one URL path segment: 1 to 64 of A-Z a-z 0-9 _ -.
    [[nodiscard]] static bool isSafeId(const QString& id);

    SyncAPI(const QUrl& base, const QString& token, const std::optional<QString>& device,
            QNetworkAccessManager* session, int version);
    SyncAPI(const LinkCode& link, const std::optional<QString>& device, QNetworkAccessManager* session);
    ~SyncAPI() override;

    QUrl base() const;
    int version() const;
    std::optional<QString> device() const;
    bool usesSession() const { return version() > 1; }
    // The bearer token used most recently.
    QString lastToken() const;
    // How slow and how long its calls may be; the backup's part transfers,
    // blobs, model objects and catch-up pages take the transfer time.
    TransferPace pace() const;
    void setPace(const TransferPace& pace);

    // Never throws: false for every failure.
    [[nodiscard]] QCoro::Task<bool> health();
    // The sequence number the server gave the clip.
    [[nodiscard]] QCoro::Task<qint64> postClip(ClipUpload upload);
    [[nodiscard]] QCoro::Task<ClipsPage> clips(qint64 since, int limit);
    [[nodiscard]] QCoro::Task<> deleteClip(QString id);
    [[nodiscard]] QCoro::Task<> putBlob(QString id, QByteArray data);
    [[nodiscard]] QCoro::Task<QByteArray> getBlob(QString id);
    // Absent only when the server answers 404.
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> optionalBlob(QString id);
    [[nodiscard]] QCoro::Task<> putTraining(QString id, QByteArray data);
    // Absent on 304 Not Modified.
    [[nodiscard]] QCoro::Task<std::optional<TrainerStatus>> trainerStatus(std::optional<QString> etag);
    [[nodiscard]] QCoro::Task<QByteArray> modelObject(QString key, QString object,
                                                      qint64 maxBytes = maxModelObjectBytes);
    [[nodiscard]] QCoro::Task<QList<Device>> devices();

    // Backups, under v1/backup whatever the link's version. A date that is
    // not a date name is refused before any request (badId).
    [[nodiscard]] QCoro::Task<bool> takesParts(QString date) override;
    [[nodiscard]] QCoro::Task<> putPart(QString date, qint64 n, QByteArray data, QString sha256) override;
    [[nodiscard]] QCoro::Task<QList<qint64>> putManifest(QString date, QByteArray data, qint64 parts) override;
    // Throws MacBackup::Failure oldServer when the answer lacks the backup
    // headers, and badResponse for a date that is not a date name.
    [[nodiscard]] QCoro::Task<std::optional<Newest>> newest() override;
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> manifest(QString date) override;
    [[nodiscard]] QCoro::Task<QByteArray> part(QString date, qint64 n) override;

    // The request for the live socket, with the last token used.
    [[nodiscard]] QNetworkRequest webSocketRequest() const;
    // The same after obtaining a current token (version 2).
    [[nodiscard]] QCoro::Task<QNetworkRequest> freshWebSocketRequest();

    // Maps an answer's status; absent means no HTTP answer.
    static void check(std::optional<int> httpStatus);
    // A short text of a failure thrown by a call, for the log.
    static QString describe(std::exception_ptr error);

private:
    struct State;
    struct Call;
    using Answer = BoundedReply::Result;

    static QCoro::Task<QString> bearer(std::shared_ptr<State> state, bool force);
    static QCoro::Task<Answer> send(std::shared_ptr<State> state, Call call);
    static QCoro::Task<Answer> transmit(std::shared_ptr<State> state, Call call, bool forceToken);
    static QNetworkRequest webSocketRequest(const State& state);

    static QCoro::Task<qint64> postClipCall(std::shared_ptr<State> state, ClipUpload upload);
    static QCoro::Task<ClipsPage> clipsCall(std::shared_ptr<State> state, qint64 since, int limit);
    static QCoro::Task<> noResultCall(std::shared_ptr<State> state, Call call);
    static QCoro::Task<QByteArray> bytesCall(std::shared_ptr<State> state, Call call);
    static QCoro::Task<std::optional<QByteArray>> optionalBytesCall(std::shared_ptr<State> state, Call call);
    static QCoro::Task<std::optional<TrainerStatus>> trainerCall(std::shared_ptr<State> state, Call call);
    static QCoro::Task<QList<Device>> devicesCall(std::shared_ptr<State> state);
    static QCoro::Task<QNetworkRequest> freshWebSocketCall(std::shared_ptr<State> state);
    static Call backupCall(const QByteArray& method, const QString& date = QString(), const QString& leaf = QString());
    static QCoro::Task<bool> takesPartsCall(std::shared_ptr<State> state, Call call);
    static QCoro::Task<QList<qint64>> putManifestCall(std::shared_ptr<State> state, Call call);
    static QCoro::Task<std::optional<Newest>> newestCall(std::shared_ptr<State> state, Call call);

    std::shared_ptr<State> m_state;
};

} // namespace pemzo
