/*
 * Compares the running edition, its bundle and its cloud settings with what a public build must
 * have, then draws pages for a person to look at. The shorter run gathers the program's own bundle
 * and model parts and hands them to the longer one, which takes them as arguments so that a caller
 * can put in others. Expectations are collected in CheckOutput and don't stop at the first
 * failure. The pictures share one AppState and one AccountModel that are changed step by step
 * between drawings, so their order matters.
 */
#include "PemzoClipboardKit/SelfChecks/PublicCheck.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/Snapshot.h"
#include "PemzoClipboardKit/Dictation/VoiceController.h"
#include "PemzoClipboardKit/Onboarding/OnboardingModel.h"
#include "PemzoClipboardKit/Onboarding/OnboardingView.h"
#include "PemzoClipboardKit/Previews/Previews.h"
#include "PemzoClipboardKit/SettingsPages/SettingsView.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoSyncCore/Cloud/CloudConfig.h"
#include "PemzoSyncCore/Cloud/PairingCode.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/FileError.h"
#include "PemzoSyncCore/Store/HistoryStore.h"
#include "PemzoVoice/Models/VoiceModelStore.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"
#include "PemzoVoice/SelfChecks/WorkFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSaveFile>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace pemzo {

namespace {

using Part = ParakeetV2::Part;

// A public build must have another identifier than this; an equal or missing one fails.
const QString personalBundleID = QStringLiteral("app.pemzo.mac");
const QString publicFolderName = QStringLiteral("Pemzo");

// The pictures' made-up account: no real key, no real person.
const QByteArray dummyKey(32, '\x5a');
const QString dummyUserID = QStringLiteral("g:123");
const QString sampleEmail = QStringLiteral("amina@example.com");

// The fully encoded form is one fixed spelling, which makes it fit for comparing with the text
// constants of CloudConfig.
QString textOf(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

// The product's own model, part for part, and every file from its pinned
// folder on the built-in model server.
bool pinnedToTheServer(const QList<Part>& stockParts, const QList<Part>& speechParts)
{
    // The closing slash ends the folder's name. Without it a folder that merely begins with the id
    // would pass as well: for an id of abc, abc-2/file.
    const QString folder = CloudConfig::defaultModels + u'/' + PemzoSpeech::id + u'/';
    // The lists have to agree in order as well as in content. They are compared first, so with a
    // mismatch the addresses aren't looked at.
    return stockParts == speechParts && std::all_of(stockParts.cbegin(), stockParts.cend(), [&folder](const Part& p) {
               return textOf(p.url()).startsWith(folder);
           });
}

// A store over a folder of its own, which goes with everything in it.
bool theStoreTakes(const QList<Part>& stockParts)
{
    // The folder is declared before the store and so outlives it. A FileError from either becomes
    // a no; other exceptions pass through to the caller.
    try {
        const WorkFolder work(QStringLiteral("pemzo-public-check-"));
        const VoiceModelStore store(work.path(), stockParts);
        return store.stockParts() == stockParts;
    } catch (const FileError&) {
        return false;
    }
}

// The views follow the state's changes through queued calls.
void settle()
{
    // Delivers the posted events at once, without returning to the event loop, so a view has
    // caught up with its state before its picture is taken.
    QCoreApplication::sendPostedEvents();
}

// Light, then dark. A picture that can't be drawn or written is left out.
void draw(QWidget& view, const QSize& size, const QString& into, const QString& name)
{
    // Once is enough for both pictures, as the state doesn't change between them.
    settle();
    for (const bool dark : {false, true}) {
        const std::optional<QByteArray> png = Snapshot::png(&view, size, dark);
        if (!png)
            continue;
        const QString path = QDir(into).filePath(name + (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
        // Writes to a temporary file that commit renames into place, so a failed write leaves an
        // earlier picture of that name whole.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            continue;
        file.write(*png);
        // The permissions are set after the commit because the new file has its final name from
        // then on. They leave reading and writing to the owner alone.
        if (file.commit())
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    }
}

void drawPages(const QString& into, const CloudConfig& config)
{
    // Makes missing parent folders too and accepts one that exists. If it fails, the files can't
    // be opened and draw leaves them out.
    QDir().mkpath(into);
    const std::unique_ptr<AppState> state = Previews::sampleState(false);
    AccountModel account;
    // Google sign-in is marked available whether or not a client id is set, while Apple's follows
    // the configuration.
    account.setGoogleAvailable(true);
    account.setAppleAvailable(config.appleSignIn);
    state->setAccount(&account);

    for (const OnboardingModel::Step step : OnboardingModel::allSteps()) {
        // A new model and view for each step, so nothing carries over from the picture before. The
        // file is numbered by the step's value: 2 gives onboarding-2-light.png and
        // onboarding-2-dark.png.
        OnboardingModel model;
        model.setStep(step);
        OnboardingView view(model, account, *state);
        draw(view, PublicCheck::onboardingSize, into, QStringLiteral("onboarding-") + QString::number(int(step)));
    }

    state->setSettingsPage(SettingsPage::account);
    // This one view serves the remaining pictures. It picks up the changes made to the state and
    // the account below when draw settles.
    SettingsView settings(*state);
    draw(settings, PublicCheck::settingsSize, into, QStringLiteral("account-signed-out"));

    account.setSignedIn(true);
    account.setEmail(sampleEmail);
    account.setPaired(true);
    // Encoded as a real code would be, but from the made-up key and user id.
    account.setPairingCode(PairingCode{dummyKey, dummyUserID}.encoded());
    draw(settings, PublicCheck::settingsSize, into, QStringLiteral("account-signed-in"));

    // Laid over the signed-in and paired account of the picture before.
    account.setKeyDiffers(true);
    draw(settings, PublicCheck::settingsSize, into, QStringLiteral("account-key-differs"));

    // Taken back so that the clipboard page isn't drawn with the differing key.
    account.setKeyDiffers(false);
    state->setSettingsPage(SettingsPage::clipboard);
    state->setLinked(true);
    draw(settings, PublicCheck::settingsSize, into, QStringLiteral("clipboard-linked"));
}

} // namespace

bool PublicCheck::run(const QString& into)
{
    CheckOutput out;
    // The stock parts come from the edition and the speech parts from the cloud settings, so
    // comparing them later shows whether the two sources agree.
    return run(into, BundleInfo::main(), SpeechBase::parts(Edition::current()),
               PemzoSpeech::parts(CloudConfig::current()), out);
}

bool PublicCheck::run(const QString& into, const BundleInfo& bundle, const QList<Part>& stockParts,
                      const QList<Part>& speechParts, CheckOutput& out)
{
    const Edition edition = Edition::current();
    // Resolved from the bundle handed in instead of taken from CloudConfig::current, so that a
    // caller's own bundle counts.
    const CloudConfig config = CloudConfig::resolve(bundle, QProcessEnvironment::systemEnvironment());

    out.expect(edition.isPublic(), QStringLiteral("the public edition (") + edition.appName + u')');
    // A bundle without an identifier becomes an empty text, which the next expectation refuses.
    const QString identifier = bundle.identifier().value_or(QString());
    out.expect(!identifier.isEmpty() && identifier != personalBundleID,
               QStringLiteral("its own bundle id: ") + identifier);
    // The identifier has to differ from the personal one, so being equal to it keeps the keyring
    // service apart as well.
    out.expect(edition.keychainService == identifier,
               QStringLiteral("its own keyring items (service ") + edition.keychainService + u')');
    const QString folder = HistoryStore::defaultDirectory();
    // Looks at the last part of the path alone: /data/x/Pemzo passes wherever the folder lies.
    out.expect(QFileInfo(folder).fileName() == publicFolderName, QStringLiteral("its own folder: ") + folder);
    const QString api = textOf(config.api);
    // The whole text must match, so another scheme or an added slash at the end fails.
    out.expect(api == CloudConfig::defaultApi, QStringLiteral("accounts on ") + api);
    // first() must not be called on an empty list; the message then ends without an address.
    out.expect(pinnedToTheServer(stockParts, speechParts),
               QStringLiteral("the speech model, Pemzo Speech, from the CDN, pinned: ")
                   + (stockParts.isEmpty() ? QString() : textOf(stockParts.first().url())));
    out.expect(theStoreTakes(stockParts), QStringLiteral("the voice model store fetches it"));
    // 0.5 has an exact float form, so the comparison needs no tolerance.
    out.expect(SpeechBase::hotwordScale(edition, bundle) == 0.5f,
               QStringLiteral("hotwords at half strength on Pemzo Speech"));
    // Reported without an expectation: either sign-in may be off in a build that passes.
    out.detail(QStringLiteral("Google sign-in ")
               + (config.googleClientID ? QStringLiteral("set up") : QStringLiteral("not set up (no client id)"))
               + QStringLiteral(", Sign in with Apple ")
               + (config.appleSignIn ? QStringLiteral("on") : QStringLiteral("off (Google only at launch)")));
    // Nothing on Linux stands for these, so they neither pass nor fail.
    out.detail(QStringLiteral("not on Linux: the update feed, its signing key and the update framework"));
    out.detail(QStringLiteral("not on Linux: microphone and camera usage descriptions"));
    // Any seed fails here, whatever it holds.
    out.expect(!VoiceController::seed.has_value(), QStringLiteral("compiled without the owner's paths"));

    // Drawn even after a failed expectation, so the pictures are there to look at in both cases.
    drawPages(into, config);
    out.detail(QStringLiteral("drew the first-run steps, Account and Clipboard into ") + into);

    if (out.passed())
        out.line(QStringLiteral("Public check passed"));
    else
        out.line(QStringLiteral("Public check: ") + QString::number(out.failures()) + QStringLiteral(" failed"));
    return out.passed();
}

} // namespace pemzo
