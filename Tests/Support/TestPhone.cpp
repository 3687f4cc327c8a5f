/*
 * Acts as a phone in tests: each clip gets a fresh id, is sealed under the link key and goes to
 * the server through one SyncAPI. The postText, postImage and postCode tasks differ only in the
 * payload they build and all end in post; the send forms run them to completion through runTask.
 * The web socket is separate from posting and needed only by tests that want a live connection.
 */
#include "Support/TestPhone.h"

#include "PemzoSyncCore/ClipCrypto.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "Support/RunTask.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QUuid>
#include <QWebSocket>

#include <QCoroTask>

namespace pemzo::test {

// m_api keeps using the raw pointer from m_session, so m_session must stay declared before m_api:
// it is then built first and destroyed last.
TestPhone::TestPhone(const QUrl& server, const QString& token, const QByteArray& key, const QString& deviceName,
                     int api)
    : m_link{server, token, key, api},
      m_deviceName(deviceName),
      m_session(std::make_unique<QNetworkAccessManager>()),
      m_api(std::make_unique<SyncAPI>(server, token, deviceName, m_session.get(), api))
{
}

// Defined here, where the types behind the unique_ptr members are complete; the header only
// forward-declares them.
TestPhone::~TestPhone() = default;

bool TestPhone::holdSocket()
{
    if (holdsSocket())
        return true;
    // Also replaces a socket that failed to open or was closed by the server. Texts received
    // earlier stay in m_socketTexts.
    m_socket = std::make_unique<QWebSocket>();
    QObject::connect(m_socket.get(), &QWebSocket::textMessageReceived, m_socket.get(),
                     [this](const QString& text) { m_socketTexts.append(text); });
    // The spy must exist before open(), or it could miss the signal. After 5000 ms without a
    // connection the result is false.
    QSignalSpy opened(m_socket.get(), &QWebSocket::connected);
    m_socket->open(m_api->webSocketRequest());
    return opened.wait(5000);
}

void TestPhone::dropSocket()
{
    if (!m_socket)
        return;
    QSignalSpy closed(m_socket.get(), &QWebSocket::disconnected);
    m_socket->close();
    // If close() has already finished, no further signal comes and waiting would use up the full 5
    // seconds.
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        closed.wait(5000);
    m_socket.reset();
}

bool TestPhone::holdsSocket() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

QCoro::Task<qint64> TestPhone::post(ClipPayload payload, std::optional<QByteArray> imageBytes)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Set before anything is sent, so lastId() names this clip even when the upload throws.
    m_lastId = id;
    const ClipCrypto crypto(m_link.key);
    // The blob goes up before the clip, so whoever sees the clip can already fetch its image.
    if (imageBytes)
        co_await m_api->putBlob(id, crypto.sealBlob(*imageBytes, id));
    // The id is an input to the sealing: open() must pass the same one, which it takes from the
    // clip.
    const ClipCrypto::Wire sealed = crypto.seal(payload.toJson(), id);
    ClipUpload upload;
    upload.id = id;
    upload.iv = sealed.iv;
    upload.ct = sealed.ct;
    upload.blob = imageBytes.has_value();
    upload.device = m_deviceName;
    upload.created = payload.created;
    co_return co_await m_api->postClip(upload);
}

QCoro::Task<qint64> TestPhone::postText(QString text, std::optional<qint64> created)
{
    return post(ClipPayload::textClip(text, m_deviceName, created.value_or(nowMillis())));
}

QCoro::Task<qint64> TestPhone::postImage(QByteArray bytes, QString mime, qint64 width, qint64 height,
                                         std::optional<qint64> created)
{
    return post(ClipPayload::imageClip(mime, width, height, m_deviceName, created.value_or(nowMillis())), bytes);
}

QCoro::Task<qint64> TestPhone::postCode(QString code, std::optional<QString> from, std::optional<qint64> created)
{
    return post(ClipPayload::codeClip(code, from, m_deviceName, created.value_or(nowMillis())));
}

qint64 TestPhone::sendText(const QString& text) { return runTask(postText(text)); }

qint64 TestPhone::sendImage(const QByteArray& bytes, const QString& mime, qint64 width, qint64 height)
{
    return runTask(postImage(bytes, mime, width, height));
}

qint64 TestPhone::sendCode(const QString& code, const std::optional<QString>& from)
{
    return runTask(postCode(code, from));
}

void TestPhone::storeAISettings(const AISettings& settings)
{
    storeBlob(AISettings::blobID(), settings.seal(m_link));
}

void TestPhone::storeBlob(const QString& id, const QByteArray& bytes) { runTask(m_api->putBlob(id, bytes)); }

std::optional<MacWordsBlob> TestPhone::macWords()
{
    const std::optional<QByteArray> sealed = runTask(m_api->optionalBlob(MacWordsBlob::blobID()));
    if (!sealed)
        return std::nullopt;
    return MacWordsBlob::open(*sealed, m_link);
}

std::optional<ClipPayload> TestPhone::open(const RemoteClip& clip, const QByteArray& key)
{
    try {
        // Only a CryptoError becomes an empty result; any other exception reaches the caller.
        return ClipPayload::fromJson(ClipCrypto(key).open(clip.iv, clip.ct, clip.id));
    } catch (const ClipCrypto::CryptoError&) {
        return std::nullopt;
    }
}

} // namespace pemzo::test
