#pragma once

#include "PemzoSyncCore/Cloud/CloudSession.h"
#include "PemzoSyncCore/Cloud/PairingCode.h"

#include <optional>

namespace pemzo {

// Where the account client keeps the signed-in session and the account key
// across restarts. Read and written from any thread.
class CloudVault {
public:
    // The account key as read; unreadable when the store couldn't answer,
    // which is not "no key".
    struct KeyRead {
        std::optional<PairingCode> key;
        bool unreadable = false;
    };

    virtual ~CloudVault() = default;

    // None also when it can't be read.
    [[nodiscard]] virtual std::optional<CloudSession> session() const = 0;
    // None deletes it.
    virtual void setSession(const std::optional<CloudSession>& session) = 0;

    [[nodiscard]] virtual KeyRead readUserKey() const = 0;
    // None also when it can't be read.
    [[nodiscard]] std::optional<PairingCode> userKey() const { return readUserKey().key; }
    // None deletes it.
    virtual void setUserKey(const std::optional<PairingCode>& key) = 0;
};

} // namespace pemzo
