#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWindow;

namespace pemzo {

// Sign in with Apple as the desktop offers it: the system shows its own sheet
// over a window of ours and answers once, on the main thread.
class AppleAuthorizer {
public:
    struct Request {
        QStringList scopes; // "email"
        QString nonce;      // as Apple receives it
    };

    // What the sheet gave back. Only an Apple ID credential carries a token.
    struct Credential {
        bool appleID = true;
        std::optional<QByteArray> identityToken;
        std::optional<QByteArray> authorizationCode;
    };

    struct Failure {
        int code = 0;
        QString description;
    };

    // The user closed or cancelled the sheet.
    static constexpr int canceledCode = 1001;

    struct Handlers {
        std::function<void(const Credential& credential)> completed;
        std::function<void(const Failure& failure)> failed;
        // The window the sheet is shown over, asked for when it is shown.
        std::function<QWindow*()> presentationAnchor;
    };

    virtual ~AppleAuthorizer() = default;

    // Starts the request; exactly one handler is called later.
    virtual void perform(const Request& request, Handlers handlers) = 0;

    // This desktop's.
    static std::unique_ptr<AppleAuthorizer> system();
};

} // namespace pemzo
