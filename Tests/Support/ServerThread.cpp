#include "Support/ServerThread.h"

namespace pemzo::test {

ServerThread::ServerThread()
{
    m_thread.setObjectName(QStringLiteral("sync test server"));
    m_thread.start();
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_server = new SyncTestServer;
            m_ok = m_server->start();
            m_url = m_server->url();
        },
        Qt::BlockingQueuedConnection);
}

ServerThread::~ServerThread()
{
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            delete m_server;
            m_server = nullptr;
            delete m_context;
            m_context = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void ServerThread::run(const std::function<void(SyncTestServer&)>& work)
{
    QMetaObject::invokeMethod(m_context, [this, &work] { work(*m_server); }, Qt::BlockingQueuedConnection);
}

void ServerThread::post(std::function<void(SyncTestServer&)> work)
{
    QMetaObject::invokeMethod(m_context, [this, work = std::move(work)] { work(*m_server); }, Qt::QueuedConnection);
}

} // namespace pemzo::test
