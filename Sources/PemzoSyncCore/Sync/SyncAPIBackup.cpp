// The backup calls of the sync client.

#include "PemzoSyncCore/Sync/SyncAPI.h"

#include "PemzoSyncCore/Backup/MacBackup.h"
#include "PemzoSyncCore/Sync/SyncAPICall.h"
#include "PemzoSyncCore/Sync/WireJson.h"

namespace pemzo {

namespace {

// Builds and reads the HTTP calls that store and fetch a backup as numbered parts plus a manifest.
// The public methods are plain functions: they fill in a Call through backupCall and hand it, with
// the shared m_state, to a coroutine that sends it and reads the answer. An upload puts the parts
// and the manifest under one date, and the answer to the manifest can name parts to send again. A
// restore starts at newest(), whose date then addresses the manifest and part requests.
const QByteArray octetStream = QByteArrayLiteral("application/octet-stream");
const QString manifestLeaf = QStringLiteral("manifest");

// The body of a 409 to a manifest: the parts the server still lacks. None
// when it isn't an object whose "missing" is a list of whole numbers.
struct Missing {
    QList<qint64> missing;

    static std::optional<Missing> fromJson(const QByteArray& body)
    {
        const std::optional<WireJson> json = WireJson::parse(body);
        if (!json || json->type() != WireJson::Type::object)
            return std::nullopt;
        const WireJson* list = json->member(QStringLiteral("missing"));
        if (!list || list->type() != WireJson::Type::array)
            return std::nullopt;
        Missing read;
        for (const WireJson& item : list->items()) {
            const std::optional<qint64> n = item.toInt64();
            // One bad entry rejects the whole list: [2, "x"] gives none, not [2], so a shortened
            // list never passes for the full one.
            if (!n)
                return std::nullopt;
            read.missing.append(*n);
        }
        return read;
    }
};

} // namespace

// Under v1/backup, the date and the leaf as two segments when there is a date.
SyncAPI::Call SyncAPI::backupCall(const QByteArray& method, const QString& date, const QString& leaf)
{
    Call call;
    call.method = method;
    call.path = {QStringLiteral("v1"), QStringLiteral("backup")};
    // Only a null date stops the path at v1/backup. An empty one still adds its two segments and
    // is put to isDateName.
    if (!date.isNull()) {
        call.path << date << leaf;
        // The call is still built for a bad date; it only carries the mark.
        call.unsafePath = !MacBackup::isDateName(date);
    }
    // A set query replaces the base URL's own, so device=mac is what these requests carry.
    call.query = mac();
    return call;
}

const QUrlQuery& SyncAPI::mac()
{
    static const QUrlQuery query = [] {
        QUrlQuery made;
        made.addQueryItem(QStringLiteral("device"), QStringLiteral("mac"));
        return made;
    }();
    return query;
}

QCoro::Task<bool> SyncAPI::takesParts(QString date)
{
    return takesPartsCall(m_state, backupCall("HEAD", date, manifestLeaf));
}

// Only the header counts: the manifest of a backup about to be made isn't there yet.
QCoro::Task<bool> SyncAPI::takesPartsCall(std::shared_ptr<State> state, Call call)
{
    const Answer answer = co_await send(state, std::move(call));
    // Tested before the header, so a refused token surfaces as an error and not as "takes no
    // parts". Other statuses don't matter: a 404 with the header gives true, a 500 without it
    // false.
    if (answer.status == 401 || answer.status == 403)
        throw APIError(APIError::unauthorized);
    co_return answer.header(QByteArrayLiteral("x-pemzo-backup")).has_value();
}

QCoro::Task<> SyncAPI::putPart(QString date, qint64 n, QByteArray data, QString sha256)
{
    Call call = backupCall("PUT", date, QString::number(n));
    // Allows 300 s without a byte arriving, where an ordinary request gets 60 s.
    call.timeoutMs = Call::transferTimeoutMs;
    call.transfer = true;
    call.contentType = octetStream;
    // Sent as the caller gave it; nothing here computes it from the data.
    call.headers.append({QByteArrayLiteral("X-Backup-SHA256"), sha256.toUtf8()});
    call.body = std::move(data);
    return noResultCall(m_state, std::move(call));
}

QCoro::Task<QList<qint64>> SyncAPI::putManifest(QString date, QByteArray data, qint64 parts)
{
    Call call = backupCall("PUT", date, manifestLeaf);
    call.contentType = octetStream;
    call.headers.append({QByteArrayLiteral("X-Backup-Parts"), QByteArray::number(parts)});
    call.headers.append({QByteArrayLiteral("X-Backup-Platform"), QByteArrayLiteral("mac")});
    call.body = std::move(data);
    return putManifestCall(m_state, std::move(call));
}

QCoro::Task<QList<qint64>> SyncAPI::putManifestCall(std::shared_ptr<State> state, Call call)
{
    const Answer answer = co_await send(state, std::move(call));
    // A 409 whose body reads {"missing":[2,5]} returns 2 and 5 as a normal result. With an
    // unreadable body it goes on to check() like other statuses.
    if (answer.status == 409) {
        if (std::optional<Missing> missing = Missing::fromJson(answer.body))
            co_return std::move(missing->missing);
    }
    check(answer.status);
    co_return QList<qint64>();
}

QCoro::Task<std::optional<MacBackupTransport::Newest>> SyncAPI::newest()
{
    Call call = backupCall("GET");
    // The answer's body is the manifest itself, so the limit for small answers is replaced.
    call.maxBody = maxBackupManifestBytes;
    return newestCall(m_state, std::move(call));
}

QCoro::Task<std::optional<MacBackupTransport::Newest>> SyncAPI::newestCall(std::shared_ptr<State> state, Call call)
{
    const Answer answer = co_await send(state, std::move(call));
    // No backup yet is a normal result, so 404 is taken out before check().
    if (answer.status == 404)
        co_return std::nullopt;
    check(answer.status);
    // An absent header compares unequal too, so it ends as oldServer just as another format does.
    if (answer.header(QByteArrayLiteral("x-backup-format")) != QByteArrayLiteral("parts"))
        throw MacBackup::Failure::oldServer();
    const std::optional<QByteArray> date = answer.header(QByteArrayLiteral("x-backup-date"));
    if (!date)
        throw MacBackup::Failure::oldServer();
    // The date goes into the paths of the requests that follow.
    const QString name = QString::fromUtf8(*date);
    // A missing date means an old server, a malformed one a bad response.
    if (!MacBackup::isDateName(name))
        throw APIError(APIError::badResponse);
    Newest found{name, answer.body, std::nullopt};
    // The platform is optional: without the header it stays empty and the backup is still
    // returned.
    if (const std::optional<QByteArray> platform = answer.header(QByteArrayLiteral("x-backup-platform")))
        found.platform = QString::fromUtf8(*platform);
    co_return found;
}

QCoro::Task<std::optional<QByteArray>> SyncAPI::manifest(QString date)
{
    Call call = backupCall("GET", date, manifestLeaf);
    call.maxBody = maxBackupManifestBytes;
    return optionalBytesCall(m_state, std::move(call));
}

QCoro::Task<QByteArray> SyncAPI::part(QString date, qint64 n)
{
    Call call = backupCall("GET", date, QString::number(n));
    call.timeoutMs = Call::transferTimeoutMs;
    call.transfer = true;
    // Parts have their own size limit, apart from the manifest's.
    call.maxBody = maxBackupPartBytes;
    return bytesCall(m_state, std::move(call));
}

} // namespace pemzo
