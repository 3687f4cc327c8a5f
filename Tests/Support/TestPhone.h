#pragma once

#include "PemzoSyncCore/AI/AISettings.h"
#include "PemzoSyncCore/AI/MacWordsBlob.h"
#include "PemzoSyncCore/Sync/LinkCode.h"
#include "PemzoSyncCore/Sync/Models.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoroTask>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QWebSocket;

namespace pemzo {
class SyncAPI;
}

namespace pemzo::test {

// The phone side of a link: seals clips with the link key, as the phone
// does, and posts them to a sync server (an image's bytes go up first as a
// sealed blob under the clip's id).
class TestPhone {
    Q_DISABLE_COPY(TestPhone)
public:
    TestPhone(const QUrl& server, const QString& token, const QByteArray& key,
              const QString& deviceName = QStringLiteral("Phone"), int api = 1);
    ~TestPhone();

    const QString& deviceName() const { return m_deviceName; }
    // The id of the clip posted last.
    const QString& lastId() const { return m_lastId; }

    // Each gives the sequence number the server assigned.
    QCoro::Task<qint64> postText(QString text, std::optional<qint64> created = std::nullopt);
    QCoro::Task<qint64> postImage(QByteArray bytes, QString mime, qint64 width, qint64 height,
                                  std::optional<qint64> created = std::nullopt);
    QCoro::Task<qint64> postCode(QString code, std::optional<QString> from,
                                 std::optional<qint64> created = std::nullopt);
    QCoro::Task<qint64> post(ClipPayload payload, std::optional<QByteArray> imageBytes = std::nullopt);

    // Blocking forms for tests: run the post in a local event loop.
    qint64 sendText(const QString& text);
    qint64 sendImage(const QByteArray& bytes, const QString& mime, qint64 width, qint64 height);
    qint64 sendCode(const QString& code, const std::optional<QString>& from = std::nullopt);

    // Blobs as the phone keeps them: its AI settings record sealed with the
    // link key under the shared label, any bytes under a blob name, and this
    // computer's word list opened as the phone opens it (none when the
    // server has none).
    void storeAISettings(const AISettings& settings);
    void storeBlob(const QString& id, const QByteArray& bytes);
    std::optional<MacWordsBlob> macWords();

    // The phone's live socket, held open as the app in front keeps it: the
    // server counts the phone online while it is. Waits for the opening.
    bool holdSocket();
    void dropSocket();
    bool holdsSocket() const;
    // The texts the server sent on the socket, in order.
    QStringList socketTexts() const { return m_socketTexts; }

    // Opens a clip the server handed out with the link key.
    static std::optional<ClipPayload> open(const RemoteClip& clip, const QByteArray& key);

private:
    LinkCode m_link;
    QString m_deviceName;
    QString m_lastId;
    std::unique_ptr<QNetworkAccessManager> m_session;
    std::unique_ptr<SyncAPI> m_api;
    std::unique_ptr<QWebSocket> m_socket;
    QStringList m_socketTexts;
};

} // namespace pemzo::test
