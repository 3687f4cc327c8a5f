/*
 * Words the prompt shown when the account already has a key: a lead that depends on whether other
 * devices are known, then a fixed explanation.
 */
#include "PemzoClipboardKit/Account/AccountModel.h"

#include <QLocale>

namespace pemzo {

namespace {

const QString alsoSignedInOn = QStringLiteral("Your account is also signed in on ");
const QString anotherDeviceMadeIt = QStringLiteral("Another device already made your account's key.");
const QString freshStartExplanation = QStringLiteral(
    " If that device still has Pemzo, pair this computer with it so both use the same key: there, open Pemzo, then "
    "Account, then Pair a device.\n\nStarting fresh makes a new key instead. Clips, words and backups saved with the "
    "old key can't be read any more, and your other devices have to pair again from this computer.");

} // namespace

QString AccountModel::FreshStart::message() const
{
    // The locale joins the names: in English, Phone and Laptop give "on Phone and Laptop." The
    // explanation starts with a space, so none is added.
    const QString lead = devices.isEmpty()
        ? anotherDeviceMadeIt
        : alsoSignedInOn + QLocale().createSeparatedList(devices) + u'.';
    return lead + freshStartExplanation;
}

} // namespace pemzo
