#pragma once

#include "Support/SyncTestServer.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QUrl>

#include <functional>
#include <memory>

namespace pemzo::test {

// A SyncTestServer with an event loop of its own, so that what the server does
// (streaming a huge answer, a flood of messages) costs the tested main thread
// nothing. Touch the server only through run().
class ServerThread {
    Q_DISABLE_COPY(ServerThread)
public:
    ServerThread();
    ~ServerThread();

    bool ok() const { return m_ok; }
    QUrl url() const { return m_url; }

    // Runs the function on the server's thread and waits for it.
    void run(const std::function<void(SyncTestServer& server)>& work);
    // The same without waiting: the caller's thread goes on meanwhile.
    void post(std::function<void(SyncTestServer& server)> work);

private:
    QThread m_thread;
    QObject* m_context = nullptr; // lives on m_thread
    SyncTestServer* m_server = nullptr;
    QUrl m_url;
    bool m_ok = false;
};

} // namespace pemzo::test
