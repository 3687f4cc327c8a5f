/*
 * Plays the browser over real network calls: each address given to an opener is noted and, while
 * loading is on, fetched, and its body is stored when the reply finishes. Both openers share one
 * path and hold a pointer to this object, so it must outlive them. Replies come through the event
 * loop, which the caller must run before reading a page.
 */
#include "Support/FakeBrowser.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace pemzo::test {

std::function<void(const QUrl&)> FakeBrowser::opener()
{
    return [this](const QUrl& url) { urlOpener()(url); };
}

std::function<bool(const QUrl&)> FakeBrowser::urlOpener()
{
    return [this](const QUrl& url) {
        opened.append(url);
        if (!load)
            return true;
        // The slot is taken now, so pages keep the order of opening even when replies finish out
        // of order.
        const qsizetype index = pages.size();
        pages.append(QByteArray());
        QNetworkReply* reply = m_network.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, index] {
            pages[index] = reply->readAll();
            reply->deleteLater();
        });
        return true;
    };
}

QByteArray FakeBrowser::exchange(quint16 port, const QByteArray& bytes, int timeoutMs)
{
    QTcpSocket socket;
    QByteArray received;
    QEventLoop loop;
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        if (bytes.isEmpty())
            socket.disconnectFromHost();
        else
            socket.write(bytes);
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] { received += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    // A refused connection gives no disconnected signal, so the loop has to end here.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, [&] {
        if (socket.state() == QAbstractSocket::UnconnectedState)
            loop.quit();
    });
    // On a timeout the bytes received so far are still returned.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    received += socket.readAll();
    return received;
}

quint16 FakeBrowser::redirectPort(const QUrl& authorization)
{
    const QUrl redirect(QUrlQuery(authorization).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    return quint16(redirect.port());
}

} // namespace pemzo::test
