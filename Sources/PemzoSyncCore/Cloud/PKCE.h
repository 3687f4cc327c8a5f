#pragma once

#include <QString>

namespace pemzo {

// The random values and digests of sign-in: code verifiers with their S256
// challenges (RFC 7636), states and nonces.
namespace PKCE {

// 32 bytes from the system's secure random source in base64url: 43 characters.
[[nodiscard]] QString verifier();
// Base64url of the SHA-256 of the verifier's UTF-8 bytes.
[[nodiscard]] QString challenge(const QString& verifier);
// Lowercase hex of the SHA-256 of the text's UTF-8 bytes.
[[nodiscard]] QString sha256Hex(const QString& text);

} // namespace PKCE

} // namespace pemzo
