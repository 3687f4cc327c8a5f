#pragma once

#include "PemzoPlatform/Secrets/Keychain.h"

namespace pemzo {

// The Secret Service (gnome-keyring, KWallet) through libsecret. Items are
// stored under the schema "app.pemzo.mac.Item" with attributes service and account.
class SecretServiceKeychain final : public Keychain {
public:
    ReadResult read(const QString& service, const QString& account) override;
    bool write(const QString& service, const QString& account, const QByteArray& data) override;
    Status remove(const QString& service, const QString& account) override;
};

} // namespace pemzo
