#pragma once

#include "PemzoPlatform/SignIn/AppleAuthorizer.h"

namespace pemzo {

// Linux has no Sign in with Apple sheet, and Apple's web sign-in returns only
// to a registered https address: every request fails, later, as unavailable.
class LinuxAppleAuthorizer final : public AppleAuthorizer {
public:
    static inline const QString unavailableText = QStringLiteral("this system has no Sign in with Apple");
    // Apple's code for a request that could not be handled.
    static constexpr int unavailableCode = 1000;

    void perform(const Request& request, Handlers handlers) override;
};

} // namespace pemzo
