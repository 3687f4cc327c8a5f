#pragma once

// The libsecret side of SecretServiceKeychain. glib's headers clash with Qt's
// keywords, so this interface uses only the standard library and its source
// includes no Qt header.

#include <string>
#include <vector>

namespace pemzo::secretservice {

enum class Outcome { ok, notFound, error };

struct Result {
    Outcome outcome = Outcome::error;
    std::vector<unsigned char> secret; // set by a successful lookup
    std::string errorText;             // set on error; never holds the secret
};

// Each call opens its own Secret Service session and releases it before
// returning; nothing is cached between calls, so a restarted keyring or a new
// session bus is picked up. None of them unlocks a collection or shows a
// prompt: a locked item or collection is an error.
Result lookup(const std::string& service, const std::string& account);
Result store(const std::string& service, const std::string& account,
             const std::vector<unsigned char>& secret, const std::string& label);
// ok when at least one item was deleted, notFound when there was none.
Result clear(const std::string& service, const std::string& account);

} // namespace pemzo::secretservice
