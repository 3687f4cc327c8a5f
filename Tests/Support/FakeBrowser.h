#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>

#include <functional>

namespace pemzo::test {

// The user's browser in a sign-in: opens each page at once, follows its
// redirects (to the loopback listener, say) and keeps the page it ended on.
// Also sends raw bytes to a local port, as any program on this computer could.
class FakeBrowser {
    Q_DISABLE_COPY(FakeBrowser)
public:
    FakeBrowser() = default;

    // What a sign-in calls to show its page.
    std::function<void(const QUrl& url)> opener();
    std::function<bool(const QUrl& url)> urlOpener();

    // The addresses opened, in order, and the page each ended on once loaded
    // (empty for none).
    QList<QUrl> opened;
    QList<QByteArray> pages;
    // Set false to only note the addresses.
    bool load = true;

    // One connection to 127.0.0.1:port: the bytes sent (none: closed at once),
    // then everything until the other end closes. Runs the event loop meanwhile.
    static QByteArray exchange(quint16 port, const QByteArray& bytes, int timeoutMs = 5000);
    // The port of a loopback redirect named in an authorization address.
    static quint16 redirectPort(const QUrl& authorization);

private:
    QNetworkAccessManager m_network;
};

} // namespace pemzo::test
