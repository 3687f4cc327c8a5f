/*
 * Gives the whole process one Secret Service keychain, made on first use.
 */
#include "PemzoPlatform/Secrets/Keychain.h"

#include "PemzoPlatform/Secrets/SecretServiceKeychain.h"

namespace pemzo {

Keychain& Keychain::system()
{
    static SecretServiceKeychain keychain;
    return keychain;
}

} // namespace pemzo
