/*
 * Builds account errors and puts them into words. answered and existing fill the fields that
 * belong to one case, description gives the sentence for the user, and what gives a fixed name.
 * Both switches list every Code, so a new one needs an entry in each.
 */
#include "PemzoSyncCore/Cloud/CloudError.h"

namespace pemzo {

namespace {

const QString serverPrefixText = QStringLiteral("Pemzo's server answered ");
const QString signedOutText = QStringLiteral("You're signed out. Sign in again.");
const QString offlineText = QStringLiteral("You're offline.");
const QString badResponseText = QStringLiteral("Pemzo's server sent something unexpected.");
const QString cancelledText = QStringLiteral("Sign-in was cancelled.");
const QString wrongAccountText = QStringLiteral("That pairing code is for a different Pemzo account.");
const QString keyExistsText =
    QStringLiteral("Your account already has a key from another device. Pair with that device instead.");
const QString keychainUnreadableText =
    QStringLiteral("Pemzo couldn't read the keyring, so the account key was left as it is. Unlock the keyring "
                   "and try again.");
const QString tooLargeText = QStringLiteral("The server's answer was too large.");

} // namespace

CloudError CloudError::answered(int status, QString message)
{
    CloudError error(server, std::move(message));
    error.status = status;
    return error;
}

CloudError CloudError::existing(QStringList providers, QString message)
{
    CloudError error(accountExists, std::move(message));
    error.providers = std::move(providers);
    return error;
}

QString CloudError::description() const
{
    switch (code) {
    // These two have no sentence of their own: whoever throws them must supply the message, or the
    // user sees an empty text.
    case accountExists:
    case notConfigured: return message;
    // Status 503 without a message gives "Pemzo's server answered 503."; with a message, that text
    // is shown alone and the status is left out.
    case server: return message.isEmpty() ? serverPrefixText + QString::number(status) + u'.' : message;
    case signedOut: return signedOutText;
    case offline: return offlineText;
    case badResponse: return badResponseText;
    case cancelled: return cancelledText;
    case wrongAccount: return wrongAccountText;
    case keyExists: return keyExistsText;
    case keychainUnreadable: return keychainUnreadableText;
    case tooLarge: return tooLargeText;
    }
    // Reached only by a value outside the enumeration, since each case above returns.
    return badResponseText;
}

// Returns string literals, so nothing is allocated and the pointer stays valid after the error is
// gone.
const char* CloudError::what() const noexcept
{
    switch (code) {
    case accountExists: return "accountExists";
    case notConfigured: return "notConfigured";
    case server: return "server";
    case signedOut: return "signedOut";
    case offline: return "offline";
    case badResponse: return "badResponse";
    case cancelled: return "cancelled";
    case wrongAccount: return "wrongAccount";
    case keyExists: return "keyExists";
    case keychainUnreadable: return "keyringUnreadable";
    case tooLarge: return "tooLarge";
    }
    return "CloudError";
}

} // namespace pemzo
