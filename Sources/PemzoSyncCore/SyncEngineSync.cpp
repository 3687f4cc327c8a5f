// The engine's server side: the upload queue, the live socket and the
// receive road. Until they are wired to the server, these entry points keep
// the local history working on its own: nothing is sent, nothing connects.

#include "PemzoSyncCore/SyncEngine.h"

#include "PemzoPlatform/Scheduler.h"

namespace pemzo {

void SyncEngine::connect() {}

void SyncEngine::flushUploads(bool) {}

void SyncEngine::stopPing()
{
    m_pingTimer.reset();
    m_pongDeadline.reset();
}

void SyncEngine::socketOpened()
{
    m_socketOpen = true;
}

void SyncEngine::socketClosed(const QString&)
{
    m_socketOpen = false;
}

void SyncEngine::socketText(const QString&) {}

void SyncEngine::networkChanged(bool available)
{
    m_networkAvailable = available;
}

void SyncEngine::woke() {}

void SyncEngine::probe() {}

} // namespace pemzo
