/*
 * Turns the account client's stored state into what the user sees and what the sync engine is
 * linked to. User actions and timed refreshes run as coroutines that change the client or the key
 * flag in the defaults; apply() then reads both again and brings the model and the engine's link
 * into line. Sync requests come the other way, through a token hook installed by the constructor.
 * Code that goes on after an await first checks that the controller still exists, because it can
 * be destroyed while a task is suspended. start() comes after construction and begins the
 * refreshes.
 */
#include "PemzoClipboardKit/Account/AccountController.h"

#include "PemzoClipboardKit/Account/AppleSignIn.h"
#include "PemzoClipboardKit/Account/GoogleSignIn.h"
#include "PemzoPlatform/Clipboard/QtPasteboard.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/Settings/UserDefaults.h"
#include "PemzoPlatform/SignIn/AppleAuthorizer.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Clips/PasteboardBridge.h"
#include "PemzoSyncCore/Sync/SyncAPI.h"
#include "PemzoSyncCore/Sync/SyncEngine.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QPointer>
#include <QWidget>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcAccount, "app.pemzo.mac.account")

const QString fallbackVersion = QStringLiteral("1.0");

// A missing value or one that isn't a string gives the fallback, so a sign-in carries "1.0" rather
// than an empty version.
QString bundleVersion(const BundleInfo& bundle)
{
    const QJsonValue value = bundle.value(QStringLiteral("CFBundleShortVersionString"));
    return value.isString() ? value.toString() : fallbackVersion;
}

// The sync client's bearer token in account mode. A signed-out account is
// the engine's "unauthorized", which asks the user to sign in again.
QCoro::Task<QString> accountToken(std::weak_ptr<CloudAuth> client, bool force)
{
    // The strong reference lives in the coroutine's frame, so the client can't go away while its
    // token is awaited.
    const std::shared_ptr<CloudAuth> auth = client.lock();
    if (!auth)
        throw SyncAPI::APIError(SyncAPI::APIError::unauthorized);
    try {
        QCoro::Task<QString> token = auth->token(force);
        co_return co_await std::move(token);
    } catch (const CloudError& error) {
        // Only a signed-out account is translated. Other errors, such as being offline, pass
        // through unchanged, so they don't turn into a request to sign in again.
        if (error.code == CloudError::signedOut)
            throw SyncAPI::APIError(SyncAPI::APIError::unauthorized);
        throw;
    }
}

// Rethrowing is the way to look inside an exception_ptr. The pointer must not be null; signIn()
// asks only after it has found a failure.
bool isCancelled(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& cloud) {
        return cloud.code == CloudError::cancelled;
    } catch (...) {
        return false;
    }
}

} // namespace

// The client must not be null: its configuration is read here. Services left null fall back to the
// system's own.
AccountController::AccountController(SyncEngine& engine, std::shared_ptr<CloudAuth> auth, UserDefaults& defaults,
                                     Services services)
    : m_engine(engine)
    , m_auth(std::move(auth))
    , m_defaults(defaults)
    , m_clock(services.clock ? *services.clock : Clock::system())
    , m_scheduler(services.scheduler ? *services.scheduler : Scheduler::main())
    , m_systemEvents(services.systemEvents)
{
    // m_pasteboard is used for every copy; m_ownPasteboard is filled only when the caller passed
    // none, and then keeps that object alive.
    if (services.pasteboard) {
        m_pasteboard = services.pasteboard;
    } else {
        m_ownPasteboard = std::make_unique<QtPasteboard>();
        m_pasteboard = m_ownPasteboard.get();
    }
    // 1. The model, the Apple sign-in, the default window.
    m_model = std::make_unique<AccountModel>();
    AppleAuthorizer* authorizer = services.appleAuthorizer;
    // AppleSignIn is given the authorizer by reference. m_ownAuthorizer is declared before
    // m_apple, so it is destroyed after it; keep that order.
    if (!authorizer) {
        m_ownAuthorizer = AppleAuthorizer::system();
        authorizer = m_ownAuthorizer.get();
    }
    m_apple = std::make_unique<AppleSignIn>(*authorizer);
    window = [] { return QApplication::activeWindow(); };
    // 2.
    m_appVersion = bundleVersion(services.bundle ? *services.bundle : BundleInfo::main());
    // 4. Google only with a client id.
    const CloudConfig& config = m_auth->config();
    // Without a client id m_google stays null, which the model reports as unavailable and
    // providerSignIn() answers with googleNotSetUpText.
    if (config.googleClientID) {
        m_google = std::make_unique<GoogleSignIn>(
            *config.googleClientID, config.googleClientSecret,
            services.environment.value_or(QProcessEnvironment::systemEnvironment()));
        m_google->session = services.session;
        m_google->scheduler = &m_scheduler;
        m_google->open = [openUrl = std::move(services.openUrl)](const QUrl& url) {
            if (openUrl)
                openUrl(url);
            else
                QDesktopServices::openUrl(url);
        };
        // The page's address shows while it is awaited, for a browser that didn't open.
        m_google->onWaitingChanged = [self = QPointer<AccountController>(this)] {
            if (!self)
                return;
            // The address is fully encoded, so the text shown and copied keeps its percent escapes
            // and can be pasted into a browser.
            const std::optional<QUrl>& page = self->m_google->waitingPage();
            self->m_model->setSignInPage(page ? std::optional<QString>(page->toString(QUrl::FullyEncoded))
                                              : std::nullopt);
        };
    }
    // 5.
    m_model->setGoogleAvailable(m_google != nullptr);
    m_model->setAppleAvailable(config.appleSignIn);
    // 6. Every sync request in account mode takes its token from here.
    SyncAPI::accountToken = [client = std::weak_ptr<CloudAuth>(m_auth)](bool force) {
        // The hook holds the client weakly and so doesn't prolong its life; once the client is
        // gone, a request for a token ends as unauthorized.
        return accountToken(client, force);
    };
    // 7. The client tells its changes on the main thread.
    QPointer<AccountController> self(this);
    m_auth->setOnChange([self] {
        if (self)
            self->apply();
    });
    // 8.
    installActions();
}

AccountController::~AccountController()
{
    // The client may outlive this controller (a task still holds it).
    m_auth->setOnChange({});
}

double AccountController::now() const
{
    return m_clock.monotonicSeconds();
}

// The actions live in the model and may be called late, so they hold a guarded pointer. The
// returned tasks are dropped on purpose: a QCoro task starts at once and runs on without its
// handle.
void AccountController::installActions()
{
    QPointer<AccountController> self(this);
    AccountModel::Actions& actions = m_model->actions();
    actions.signInGoogle = [self] {
        if (self)
            [[maybe_unused]] auto task = self->signIn(CloudAuth::Provider::google);
    };
    actions.signInApple = [self] {
        if (self)
            [[maybe_unused]] auto task = self->signIn(CloudAuth::Provider::apple);
    };
    actions.pair = [self](const QString& text) {
        if (self)
            [[maybe_unused]] auto task = self->pair(text);
    };
    actions.createKey = [self] {
        if (self)
            [[maybe_unused]] auto task = self->createKey();
    };
    actions.startFresh = [self] {
        if (self)
            [[maybe_unused]] auto task = self->startFresh();
    };
    actions.showPairingCode = [self] {
        if (!self)
            return;
        // The key is read at the moment of the press. Once a code is in the model, apply() keeps
        // it in step with the stored key.
        const std::optional<PairingCode> key = self->m_auth->userKey();
        self->m_model->setPairingCode(key ? std::optional<QString>(key->encoded()) : std::nullopt);
    };
    actions.copyPairingCode = [self] {
        if (self)
            self->copyPairingCode();
    };
    actions.signOut = [self] {
        if (self)
            [[maybe_unused]] auto task = self->signOut();
    };
    actions.cancelSignIn = [self] {
        if (self && self->m_google)
            self->m_google->cancel();
    };
    actions.copySignInPage = [self] {
        if (self)
            self->copySignInPage();
    };
}

void AccountController::copySignInPage()
{
    const std::optional<QString>& page = m_model->signInPage();
    if (!page)
        return;
    // Transient: a sign-in address has no place in the clipboard's history.
    PasteboardBridge::write(ClipContent::makeText(*page), std::nullopt, false, false, true, *m_pasteboard);
}

void AccountController::copyPairingCode()
{
    // Taken from the client rather than the model, so copying works whether or not the code is
    // being shown.
    const std::optional<PairingCode> key = m_auth->userKey();
    if (!key)
        return;
    // Concealed and transient: clipboard histories, this one too, skip it.
    PasteboardBridge::write(ClipContent::makeText(key->encoded()), std::nullopt, false, true, true, *m_pasteboard);
}

// ---- Start and refresh

void AccountController::start()
{
    // The stored account is shown and linked first, without waiting for the network; the refresh
    // then corrects it.
    apply();
    [[maybe_unused]] auto first = refreshAccount(now());
    QPointer<AccountController> self(this);
    m_refreshTimer = m_scheduler.every(refreshInterval, refreshTolerance, [self] {
        if (self)
            [[maybe_unused]] auto task = self->refreshAccount(self->now());
    });
    if (m_systemEvents) {
        SystemEvents::Handlers handlers;
        handlers.systemWoke = [self] {
            if (self)
                [[maybe_unused]] auto task = self->refreshAccount(self->now());
        };
        m_wake = m_systemEvents->observe(std::move(handlers));
    }
}

QCoro::Task<> AccountController::refreshAccount(double now)
{
    // Signed out, nothing is stamped and onRefreshed isn't called.
    if (!m_auth->isSignedIn())
        co_return;
    // Stamped before the request, so a failed refresh counts too: one begun at 100 that fails at
    // 130 leaves refreshedAt() at 100.
    m_refreshedAt = now;
    QPointer<AccountController> self(this);
    // A copy of its own keeps the client alive through the await even if the controller goes.
    const std::shared_ptr<CloudAuth> auth = m_auth;
    try {
        QCoro::Task<CloudMe> asking = auth->me();
        co_await std::move(asking);
        if (!self)
            co_return;
        // An earlier problem is cleared only after the server has answered, not when the request
        // starts.
        m_model->setProblem(std::nullopt);
        QCoro::Task<> checking = checkKey();
        co_await std::move(checking);
    } catch (const CloudError& error) {
        // Offline shows nothing: an earlier problem stays.
        if (self && error.code != CloudError::offline)
            m_model->setProblem(error.description());
    }
    if (!self)
        co_return;
    // Reached after a CloudError as well, so onRefreshed means that a refresh ended, not that it
    // succeeded.
    apply();
    onRefreshed();
}

bool AccountController::keyDiffers() const
{
    // The stored flag can outlast the key it was about, so without a key it is ignored.
    return m_auth->userKey().has_value() && m_defaults.boolValue(keyDiffersKey);
}

QCoro::Task<> AccountController::checkKey()
{
    // Writes only the stored flag. The callers run apply() afterwards, which carries the result to
    // the model and the engine.
    QPointer<AccountController> self(this);
    std::optional<bool> matches;
    try {
        QCoro::Task<std::optional<bool>> asking = m_auth->keyMatches();
        matches = co_await std::move(asking);
    } catch (const CloudError&) {
        co_return;
    }
    // The flag is the answer reversed: a match stores false, a mismatch true. An empty answer,
    // like an error, keeps the earlier value.
    if (self && matches)
        m_defaults.set(keyDiffersKey, !*matches);
}

// ---- The stored account into the model and the engine

void AccountController::apply()
{
    // 1.-2.
    const std::optional<CloudSession> session = m_auth->current();
    m_model->setSignedIn(session.has_value());
    m_model->setEmail(session ? session->email : std::nullopt);
    // 3.-5.
    const std::optional<PairingCode> key = m_auth->userKey();
    m_model->setPaired(key.has_value());
    const bool differs = keyDiffers();
    m_model->setKeyDiffers(differs);
    // A shown code follows the key and disappears with it; a code that isn't shown is never
    // revealed from here.
    if (m_model->pairingCode())
        m_model->setPairingCode(key ? std::optional<QString>(key->encoded()) : std::nullopt);
    // 6.
    m_engine.setOwnDeviceId(session && !session->deviceId.isEmpty() ? std::optional<QString>(session->deviceId)
                                                                     : std::nullopt);
    // 7. An equal link is left alone, so repeated applies never reconnect.
    const std::optional<LinkCode> link = m_auth->link();
    // A key known to differ unlinks the engine even though the account has a link. When a later
    // check stores false, the next apply() links it again.
    if (!link || differs) {
        if (m_engine.isLinked() && !m_engine.unlink())
            qCWarning(lcAccount) << "the sync engine couldn't forget its link";
    } else if (!m_engine.isLinked() || !m_engine.isCurrentLink(*link)) {
        if (!m_engine.setLink(*link))
            qCWarning(lcAccount) << "the sync engine refused the account link";
    }
    // 8.-9.
    m_model->setDevices(m_engine.devices());
    // Called on every pass, even when no field of the model changed.
    onChange();
}

// ---- Sign-in

QCoro::Task<> AccountController::signIn(CloudAuth::Provider provider)
{
    // 1.-2. A second press starts nothing; while Google's page is awaited it
    // shows the page again, for a browser that didn't open the first time.
    if (m_model->busy()) {
        if (provider == CloudAuth::Provider::google && m_google)
            m_google->reopen();
        co_return;
    }
    // Set before the first await, so a second press on the main thread already finds it.
    m_model->setBusy(true);
    m_model->setProblem(std::nullopt);
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> signingIn = providerSignIn(provider);
        co_await std::move(signingIn);
    } catch (...) {
        // Kept for later, so that the controller's existence is checked before the failure is
        // shown in the model.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        // 4. The user comes back from the browser or the Apple sheet.
        toFront();
        // Not awaited: busy ends without waiting for the account to be fetched.
        [[maybe_unused]] auto refreshing = refreshAccount(now());
    } else if (!isCancelled(failure)) {
        // 5. An account made with another provider shows the server's message.
        m_model->setProblem(sentence(failure));
    }
    apply();
    m_model->setBusy(false);
}

// Reports failure by throwing, and signIn() turns that into the problem text. Both providers
// follow the same two steps: get an identity token, then trade it with the account server.
QCoro::Task<> AccountController::providerSignIn(CloudAuth::Provider provider)
{
    QPointer<AccountController> self(this);
    const std::shared_ptr<CloudAuth> auth = m_auth;
    if (provider == CloudAuth::Provider::apple) {
        if (!auth->config().appleSignIn)
            throw CloudError(CloudError::notConfigured, appleNotSetUpText);
        QCoro::Task<AppleSignIn::Result> asking = m_apple->signIn(window ? window() : nullptr);
        const AppleSignIn::Result apple = co_await std::move(asking);
        // With the controller gone, m_appVersion can't be read for the trade. The exception ends
        // the sign-in, and signIn() then returns without touching any member.
        if (!self)
            throw CloudError(CloudError::cancelled);
        QCoro::Task<CloudSession> trading =
            auth->signIn(provider, apple.idToken, apple.nonce, apple.authorizationCode, m_appVersion);
        co_await std::move(trading);
        co_return;
    }
    if (!m_google)
        throw CloudError(CloudError::notConfigured, googleNotSetUpText);
    QCoro::Task<GoogleSignIn::Result> asking = m_google->signIn();
    const GoogleSignIn::Result google = co_await std::move(asking);
    if (!self)
        throw CloudError(CloudError::cancelled);
    QCoro::Task<CloudSession> trading = auth->signIn(provider, google.idToken, google.nonce, std::nullopt, m_appVersion);
    co_await std::move(trading);
}

void AccountController::toFront()
{
    QWidget* shown = window ? window() : nullptr;
    if (!shown)
        return;
    // The callback may return a child widget; raising and activating are done on its top-level
    // window.
    shown = shown->window();
    shown->raise();
    shown->activateWindow();
}

// ---- Pairing and keys

QCoro::Task<> AccountController::pair(QString text)
{
    // 1.
    const std::optional<PairingCode> code = PairingCode::parse(text);
    // Text that doesn't parse leaves the held key and the engine's link as they were.
    if (!code) {
        m_model->setProblem(notAPairingCodeText);
        co_return;
    }
    // 2.-3.
    try {
        m_auth->pair(*code);
        m_model->setProblem(std::nullopt);
    } catch (const CloudError& error) {
        m_model->setProblem(error.description());
    }
    // Shows the new key before the server is asked. If an older difference is still stored, the
    // engine stays unlinked here; a match then stores false and the second apply() links it.
    apply();
    // 4. A key that matches clears an earlier difference; one that doesn't sets it.
    QPointer<AccountController> self(this);
    QCoro::Task<> checking = checkKey();
    co_await std::move(checking);
    if (self)
        apply();
}

QCoro::Task<> AccountController::createKey()
{
    return run(&AccountController::makeFirstKey);
}

QCoro::Task<> AccountController::startFresh()
{
    // The prompt is taken down before the work starts; a keyExists error in run() can bring it
    // back.
    m_model->setFreshStart(std::nullopt);
    return run(&AccountController::makeNewKey);
}

QCoro::Task<> AccountController::run(Operation operation)
{
    // Shares the busy flag with signIn(), so a key operation and a sign-in don't overlap.
    if (m_model->busy())
        co_return;
    m_model->setBusy(true);
    m_model->setProblem(std::nullopt);
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> running = (this->*operation)();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const CloudError& error) {
            // Offline gets its own sentence about unchecked devices. keyExists opens the prompt
            // with an empty device list, whose message then says that another device made the key.
            if (error.code == CloudError::offline)
                m_model->setProblem(devicesUncheckedText);
            else if (error.code == CloudError::keyExists)
                m_model->setFreshStart(AccountModel::FreshStart{});
            else
                m_model->setProblem(error.description());
        } catch (...) {
            m_model->setProblem(sentence(failure));
        }
    }
    m_model->setBusy(false);
    apply();
}

QCoro::Task<> AccountController::makeFirstKey()
{
    QPointer<AccountController> self(this);
    const std::shared_ptr<CloudAuth> auth = m_auth;
    // 1.-2. Another device or a key already there: pair rather than make one.
    QCoro::Task<QList<Device>> listing = auth->otherDevices();
    // A failure here or in the key question goes up to run(), so no key is made while the
    // account's state is unknown.
    const QList<Device> others = co_await std::move(listing);
    QCoro::Task<bool> asking = auth->accountHasKey();
    const bool hasKey = co_await std::move(asking);
    if (!self)
        co_return;
    // Either sign is enough. Another device named Phone gives a prompt that lists Phone; a key
    // with no other devices gives a prompt without names.
    if (!others.isEmpty() || hasKey) {
        AccountModel::FreshStart prompt;
        for (const Device& device : others)
            prompt.devices.append(device.name);
        m_model->setFreshStart(prompt);
        co_return;
    }
    // 3.
    QCoro::Task<> making = makeKey(false);
    co_await std::move(making);
}

QCoro::Task<> AccountController::makeNewKey()
{
    // Replaces the key without asking about devices; the prompt has already told the user what is
    // lost.
    return makeKey(true);
}

QCoro::Task<> AccountController::makeKey(bool replace)
{
    // A new key is the account's: no difference any more, and its code shows at once.
    QPointer<AccountController> self(this);
    QCoro::Task<PairingCode> making = m_auth->createKey(replace);
    const PairingCode key = co_await std::move(making);
    if (!self)
        co_return;
    // Stored before run() calls apply(), which would otherwise still see a difference and keep the
    // engine unlinked.
    m_defaults.set(keyDiffersKey, false);
    m_model->setPairingCode(key.encoded());
}

QCoro::Task<> AccountController::signOut()
{
    // This computer keeps its copy of the key: the same account pairs again at once.
    QPointer<AccountController> self(this);
    const std::shared_ptr<CloudAuth> auth = m_auth;
    QCoro::Task<> signingOut = auth->signOut(false);
    co_await std::move(signingOut);
    if (!self)
        co_return;
    // Cleared by hand, because apply() leaves a shown code up for as long as the client returns a
    // key.
    m_model->setPairingCode(std::nullopt);
    apply();
}

// Handlers are tried in order, so the specific types must stay ahead of std::exception. Anything
// unknown gets the text for a bad response. The pointer must not be null.
QString AccountController::sentence(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& cloud) {
        return cloud.description();
    } catch (const GoogleSignIn::ListenerError& listener) {
        return listener.message;
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return CloudError(CloudError::badResponse).description();
    }
}

} // namespace pemzo
