#pragma once

#include "PemzoPlatform/SignIn/AppleAuthorizer.h"

#include <QList>

namespace pemzo {

// Sign in with Apple answered by hand, for tests: the requests are kept, and
// the newest one is answered by complete() or fail().
class MemoryAppleAuthorizer final : public AppleAuthorizer {
public:
    void perform(const Request& request, Handlers handlers) override;

    QList<Request> requests() const { return m_requests; }
    // Answers the newest request's handlers (again, when asked twice).
    void complete(const Credential& credential);
    void fail(const Failure& failure);
    // The window the newest request would be shown over.
    QWindow* anchor() const;

private:
    QList<Request> m_requests;
    Handlers m_handlers;
};

} // namespace pemzo
