/*
 * Adapts the libsecret backend to the Keychain interface: Qt strings become UTF-8, byte arrays
 * become vectors, and the backend's outcomes become a Status or a bool. Each operation is one
 * backend call, and no state is kept here between calls. Failures are logged with the service and
 * account but not the secret, and only read() hands the error text on to its caller.
 */
#include "PemzoPlatform/Secrets/SecretServiceKeychain.h"

#include "PemzoPlatform/Secrets/SecretServiceBackend.h"

#include <QLoggingCategory>

#include <algorithm>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcKeychain, "app.pemzo.mac.keychain")

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Secrets pass through std::vector on their way in and out; wipe the copies.
void wipe(std::vector<unsigned char>& bytes)
{
    // Zeroed before clear(), which by itself only drops the size and leaves the bytes in the
    // buffer.
    std::fill(bytes.begin(), bytes.end(), static_cast<unsigned char>(0));
    bytes.clear();
}

} // namespace

Keychain::ReadResult SecretServiceKeychain::read(const QString& service, const QString& account)
{
    secretservice::Result result = secretservice::lookup(utf8(service), utf8(account));
    ReadResult read;
    switch (result.outcome) {
    case secretservice::Outcome::ok:
        read.status = Status::ok;
        read.data = QByteArray(reinterpret_cast<const char*>(result.secret.data()),
                               static_cast<qsizetype>(result.secret.size()));
        // The QByteArray has made its own deep copy by now, so zeroing the vector does not touch
        // what the caller receives.
        wipe(result.secret);
        break;
    case secretservice::Outcome::notFound:
        read.status = Status::notFound;
        break;
    case secretservice::Outcome::error:
        read.status = Status::error;
        read.errorText = QString::fromStdString(result.errorText);
        qCWarning(lcKeychain) << "cannot read" << service << account << "-" << read.errorText;
        break;
    }
    return read;
}

bool SecretServiceKeychain::write(const QString& service, const QString& account, const QByteArray& data)
{
    std::vector<unsigned char> secret(data.begin(), data.end());
    const QString label = service + QLatin1Char(' ') + account;
    const secretservice::Result result = secretservice::store(utf8(service), utf8(account), secret, utf8(label));
    // Wiped before the outcome is examined, so the failure path clears the copy too.
    wipe(secret);
    if (result.outcome != secretservice::Outcome::ok) {
        qCWarning(lcKeychain) << "cannot store" << service << account << "-"
                              << QString::fromStdString(result.errorText);
        return false;
    }
    return true;
}

Keychain::Status SecretServiceKeychain::remove(const QString& service, const QString& account)
{
    const secretservice::Result result = secretservice::clear(utf8(service), utf8(account));
    // An error breaks out of the switch to the warning below.
    switch (result.outcome) {
    case secretservice::Outcome::ok:
        return Status::ok;
    case secretservice::Outcome::notFound:
        return Status::notFound;
    case secretservice::Outcome::error:
        break;
    }
    qCWarning(lcKeychain) << "cannot delete" << service << account << "-"
                          << QString::fromStdString(result.errorText);
    return Status::error;
}

} // namespace pemzo
