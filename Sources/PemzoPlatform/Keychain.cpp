#include "PemzoPlatform/Keychain.h"

#include "PemzoPlatform/SecretServiceKeychain.h"

namespace pemzo {

Keychain& Keychain::system()
{
    static SecretServiceKeychain keychain;
    return keychain;
}

} // namespace pemzo
