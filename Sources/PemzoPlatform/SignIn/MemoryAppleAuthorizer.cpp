/*
 * Keeps every request, but the handlers of the newest alone: another perform() replaces the
 * earlier ones unanswered. An answer runs the matching handler before the call returns, and an
 * unset handler is passed over.
 */
#include "PemzoPlatform/SignIn/MemoryAppleAuthorizer.h"

namespace pemzo {

void MemoryAppleAuthorizer::perform(const Request& request, Handlers handlers)
{
    m_requests.append(request);
    m_handlers = std::move(handlers);
}

void MemoryAppleAuthorizer::complete(const Credential& credential)
{
    if (m_handlers.completed)
        m_handlers.completed(credential);
}

void MemoryAppleAuthorizer::fail(const Failure& failure)
{
    if (m_handlers.failed)
        m_handlers.failed(failure);
}

QWindow* MemoryAppleAuthorizer::anchor() const
{
    return m_handlers.presentationAnchor ? m_handlers.presentationAnchor() : nullptr;
}

} // namespace pemzo
