#include "PemzoClipboardKit/Onboarding/OnboardingView.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/AccountView/AccountPage.h"
#include "PemzoClipboardKit/AccountView/FreshStartAlert.h"
#include "PemzoClipboardKit/AccountView/KeyDiffersRow.h"
#include "PemzoClipboardKit/AccountView/QrView.h"
#include "PemzoClipboardKit/AccountView/SignInWaiting.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuCodeField.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMotion.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Keyboard/HotkeyRecorder.h"
#include "PemzoClipboardKit/Onboarding/QRScannerView.h"
#include "PemzoClipboardKit/SettingsPages/PastingSection.h"
#include "PemzoClipboardKit/SettingsPages/PermissionsSection.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoSyncCore/Cloud/PairingCode.h"
#include "PemzoSyncCore/Edition.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace pemzo {

namespace {

// Six capsules, filled up to the current step.
class StepIndicator final : public QWidget {
public:
    explicit StepIndicator(const OnboardingModel& model) : m_model(model)
    {
        setFixedHeight(3);
        setAccessibleName(QStringLiteral("Step"));
        connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QList<OnboardingModel::Step>& steps = OnboardingModel::allSteps();
        const qreal gap = 6;
        const qreal width = (this->width() - gap * (steps.size() - 1)) / steps.size();
        for (int i = 0; i < steps.size(); ++i) {
            const QRectF capsule(i * (width + gap), 0, width, height());
            const bool reached = int(steps[i]) <= int(m_model.step());
            p.fillPath(DivuShapes::pill(capsule),
                       (reached ? DivuPalette::amber() : DivuPalette::hairline()).resolve(this));
        }
    }

private:
    const OnboardingModel& m_model;
};

QVBoxLayout* pageColumn(QWidget* page)
{
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    return column;
}

// The title and the text every page opens with.
QWidget* header(const QString& title, const QString& text)
{
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 18);
    column->setSpacing(8);
    auto* heading = new DivuText(title, DivuFont::system(22, QFont::DemiBold), DivuPalette::text());
    heading->setHeading(true);
    column->addWidget(heading);
    auto* under = new DivuText(text, DivuFont::system(13), DivuPalette::muted());
    under->setWrap(DivuText::Wrap::wrap);
    column->addWidget(under);
    return box;
}

QHBoxLayout* row()
{
    auto* line = new QHBoxLayout;
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    return line;
}

DivuText* note(const QString& text)
{
    auto* label = new DivuText(text, DivuFont::system(11.5), DivuPalette::muted());
    label->setWrap(DivuText::Wrap::wrap);
    return label;
}

// A sign-in button in the large size, as wide as the page.
DivuButton* signInButton(const QString& title)
{
    auto* button = new DivuButton(title);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setFixedHeight(34);
    return button;
}

QString appName() { return Edition::current().appName; }

} // namespace

QString OnboardingView::windowTitle() { return QStringLiteral("Welcome to ") + appName(); }

QString OnboardingView::closingText(const DictationBindings& bindings)
{
    const QString key = bindings.contains(DictationAction::hold) ? bindings.value(DictationAction::hold).label()
                                                                  : noHoldKey;
    return appName() + QStringLiteral(" lives in your tray. Hold ") + key + QStringLiteral(" anywhere and talk.");
}

const QList<DictationAction>& OnboardingView::keyActions()
{
    static const QList<DictationAction> actions{DictationAction::hold, DictationAction::toggle,
                                                DictationAction::cancel};
    return actions;
}

QString OnboardingView::rowLabel(DictationAction action)
{
    switch (action) {
    case DictationAction::hold:
        return QStringLiteral("Hold to talk");
    case DictationAction::toggle:
        return QStringLiteral("Start and stop");
    case DictationAction::cancel:
        return QStringLiteral("Cancel");
    default:
        return {};
    }
}

QString OnboardingView::rowHint(DictationAction action)
{
    switch (action) {
    case DictationAction::hold:
        return QStringLiteral(
            "Talk while it's held, let go to insert. A quick tap keeps listening until you press it again.");
    case DictationAction::toggle:
        return QStringLiteral("Press to start; press again to insert.");
    case DictationAction::cancel:
        return QStringLiteral("While listening: throw it away.");
    default:
        return {};
    }
}

OnboardingView::OnboardingView(OnboardingModel& model, AccountModel& account, AppState& state, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_account(account)
    , m_state(state)
    , m_signedIn(account.signedIn())
    , m_paired(account.paired())
    , m_shown(model.step())
{
    setFixedSize(size);
    auto* column = DivuBackground::fill(this);
    column->setSpacing(0);

    auto* indicatorRow = new QHBoxLayout;
    indicatorRow->setContentsMargins(inset, 22, inset, 0);
    m_indicator = new StepIndicator(model);
    indicatorRow->addWidget(m_indicator);
    column->addLayout(indicatorRow);

    m_stack = new QStackedWidget;
    const QList<std::pair<Step, QWidget* (OnboardingView::*)()>> makers{
        {Step::welcome, &OnboardingView::makeWelcome},
        {Step::pair, &OnboardingView::makePair},
        {Step::microphone, &OnboardingView::makeMicrophone},
        {Step::accessibility, &OnboardingView::makeAccessibility},
        {Step::shortcuts, &OnboardingView::makeShortcuts},
        {Step::done, &OnboardingView::makeDone},
    };
    for (const auto& [step, make] : makers) {
        // Each page keeps its content at the top left, 28 in from every side.
        auto* holder = new QWidget;
        auto* inside = new QVBoxLayout(holder);
        inside->setContentsMargins(inset, inset, inset, inset);
        QWidget* page = (this->*make)();
        inside->addWidget(page);
        m_pages.insert(step, page);
        m_stack->addWidget(holder);
    }
    column->addWidget(m_stack, 1);

    auto* problemRow = new QHBoxLayout;
    problemRow->setContentsMargins(inset, 0, inset, 8);
    m_problem = new DivuText(QString(), DivuFont::system(12), DivuPalette::hot());
    m_problem->setWrap(DivuText::Wrap::wrap);
    problemRow->addWidget(m_problem);
    column->addLayout(problemRow);

    m_freshStart = freshStartAlert(this, account);

    // Return presses the page's own button.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            DivuButton* button = m_next.value(m_model.step());
            if (button && button->isVisible() && button->isEnabled())
                button->click();
        });
    }

    // Judged once the account's fields have all landed: signing in on a paired
    // account sets both before the window moves.
    connect(&account, &AccountModel::changed, this, [this] {
        if (m_accountQueued)
            return;
        m_accountQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_accountQueued = false;
                accountChanged();
            },
            Qt::QueuedConnection);
    });
    connect(&model, &OnboardingModel::changed, this, [this] { modelChanged(); });
    new SettingsSync(state, this, [this] { sync(); });
    m_stack->setCurrentIndex(int(m_shown));
    sync();
}

QWidget* OnboardingView::currentPage() const { return m_pages.value(m_model.step()); }

QWidget* OnboardingView::makeWelcome()
{
    auto* page = new QWidget;
    QVBoxLayout* column = pageColumn(page);
    column->addWidget(header(appName() + QStringLiteral(" types what you say"),
                             QStringLiteral("Hold a key, talk, let go: the words go wherever you're typing, decoded on "
                                            "this computer. With a Pemzo account, your computer and your Android phone "
                                            "also share one clipboard and one vocabulary, end-to-end encrypted.")));
    m_google = signInButton(QStringLiteral("Sign in with Google"));
    m_google->setSymbol(QStringLiteral("globe"));
    m_google->onClick = [this] { m_account.actions().signInGoogle(); };
    column->addWidget(m_google);
    // Linux has no Apple sign-in sheet, so the model never offers it here.
    m_apple = signInButton(QStringLiteral("Sign in with Apple"));
    m_apple->onClick = [this] { m_account.actions().signInApple(); };
    column->addWidget(m_apple);
    m_sameAccount = note(SameAccountNote::text);
    column->addWidget(m_sameAccount);
    m_busy = new BusySpinner;
    column->addWidget(m_busy, 0, Qt::AlignLeft);
    m_waiting = new SignInWaiting(m_account);
    column->addWidget(m_waiting);
    // Where the build offers no sign-in, the page says why in place of the buttons.
    m_noSignIn = note(AccountPage::notSetUp + u' ' + AccountPage::noSignInHelp);
    column->addWidget(m_noSignIn);
    column->addStretch(1);
    QHBoxLayout* bottom = row();
    bottom->addWidget(note(QStringLiteral("Dictation works without an account. You can sign in later in Settings.")), 1,
                      Qt::AlignVCenter);
    bottom->addStretch(0);
    m_withoutAccount = new DivuButton(QStringLiteral("Use Without an Account"));
    m_withoutAccount->onClick = [this] { m_model.setStep(Step::microphone); };
    bottom->addWidget(m_withoutAccount, 0, Qt::AlignVCenter);
    column->addLayout(bottom);
    return page;
}

QWidget* OnboardingView::makePair()
{
    auto* page = new QWidget;
    QVBoxLayout* column = pageColumn(page);
    column->addWidget(header(QStringLiteral("Pair with your phone"),
                             QStringLiteral("Your clipboard is encrypted with a key only your devices have. On your "
                                            "phone open Pemzo \u203A Account \u203A Pair a device, and scan its code "
                                            "with this computer's camera or paste it here.")));
    m_field = new DivuCodeField(pairPrompt, DivuCodeField::Look::field);
    m_field->setLines(2, 3);
    m_field->setAccessibleName(QStringLiteral("Pairing code"));
    connect(m_field, &DivuCodeField::textEdited, this, [this](const QString& text) { m_model.setCode(text); });
    connect(m_field, &DivuCodeField::submitted, this, [this] {
        if (m_pair->isEnabled())
            m_pair->click();
    });
    column->addWidget(m_field);

    QHBoxLayout* buttons = row();
    m_scan = new DivuButton(scanTitle);
    m_scan->onClick = [this] { m_model.setScanning(!m_model.scanning()); };
    buttons->addWidget(m_scan);
    m_paste = new DivuButton(QStringLiteral("Paste"));
    m_paste->onClick = [this] { readPasteboard(false); };
    buttons->addWidget(m_paste);
    buttons->addStretch(1);
    m_pair = new DivuButton(QStringLiteral("Pair"), DivuButton::Kind::primary);
    // Handed over as typed: the account controller reads the code out of it.
    m_pair->onClick = [this] { m_account.actions().pair(m_model.code()); };
    buttons->addWidget(m_pair);
    column->addLayout(buttons);

    m_scannerHolder = new QWidget;
    auto* holder = new QVBoxLayout(m_scannerHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    m_scannerHolder->setVisible(false);
    column->addWidget(m_scannerHolder);
    column->addStretch(1);

    QHBoxLayout* bottom = row();
    m_fresh = new DivuButton(QStringLiteral("This Is My First Pemzo Device"));
    m_fresh->setToolTip(QStringLiteral("Makes your account's key on this computer. Your phone pairs from here later "
                                       "(Settings \u203A Account). If Pemzo is already on your phone, pair with it "
                                       "instead."));
    m_fresh->onClick = [this] { m_account.actions().createKey(); };
    bottom->addWidget(m_fresh);
    bottom->addStretch(1);
    m_later = new DivuButton(QStringLiteral("Later"));
    m_later->onClick = [this] { m_model.setStep(Step::microphone); };
    bottom->addWidget(m_later);
    column->addLayout(bottom);
    return page;
}

QWidget* OnboardingView::makeMicrophone()
{
    auto* page = new QWidget;
    QVBoxLayout* column = pageColumn(page);
    column->addWidget(header(QStringLiteral("The microphone"),
                             appName()
                                 + QStringLiteral(" listens only while you hold the dictation key (your desktop may "
                                                  "show that the microphone is on). What you say is decoded on this "
                                                  "computer and never leaves it.")));
    QHBoxLayout* status = row();
    m_allowMic = new DivuButton(QStringLiteral("Allow the Microphone\u2026"), DivuButton::Kind::primary);
    m_allowMic->onClick = m_state.forwarding(&AppState::Actions::requestMicrophone);
    status->addWidget(m_allowMic);
    m_micAllowed = allowedValue();
    status->addWidget(m_micAllowed);
    // Allowed means nothing without a microphone to hear with.
    m_micMissing = new QWidget;
    auto* missing = new QHBoxLayout(m_micMissing);
    missing->setContentsMargins(0, 0, 0, 0);
    missing->setSpacing(5);
    missing->addWidget(new DivuSymbolView(QStringLiteral("exclamationmark.triangle.fill"), 13, QFont::Normal,
                                          DivuPalette::hot()),
                       0, Qt::AlignVCenter);
    missing->addWidget(new DivuText(noMicrophone, DivuFont::system(13), DivuPalette::hot()), 0, Qt::AlignVCenter);
    m_micMissing->setAccessibleName(noMicrophone);
    status->addWidget(m_micMissing);
    // The desktop has no privacy page to open: the line says where it is allowed.
    m_micDenied = new QWidget;
    auto* denied = new QVBoxLayout(m_micDenied);
    denied->setContentsMargins(0, 0, 0, 0);
    denied->setSpacing(4);
    denied->addWidget(new DivuText(QStringLiteral("Not allowed"), DivuFont::system(13), DivuPalette::muted()));
    denied->addWidget(note(PermissionsSection::deniedHint()));
    status->addWidget(m_micDenied, 1);
    status->addStretch(0);
    column->addLayout(status);
    column->addStretch(1);
    column->addWidget(nextRow(Step::microphone, QStringLiteral("Continue"), Step::accessibility));
    return page;
}

QWidget* OnboardingView::makeAccessibility()
{
    auto* page = new QWidget;
    QVBoxLayout* column = pageColumn(page);
    column->addWidget(header(QStringLiteral("Typing for you"),
                             QStringLiteral("To put the text where you're typing and to see keys like Right Alt on "
                                            "their own, ")
                                 + appName()
                                 + QStringLiteral(" needs Accessibility: the desktop asks you to let ") + appName()
                                 + QStringLiteral(" use it. Without it, the text is copied for you to paste with "
                                                  "Ctrl+V.")));
    QHBoxLayout* status = row();
    m_accessAllowed = allowedValue();
    status->addWidget(m_accessAllowed);
    m_accessNotAllowed = new QWidget;
    auto* notAllowed = new QHBoxLayout(m_accessNotAllowed);
    notAllowed->setContentsMargins(0, 0, 0, 0);
    notAllowed->setSpacing(10);
    m_allowAccess = new DivuButton(QStringLiteral("Allow Accessibility\u2026"), DivuButton::Kind::primary);
    m_allowAccess->onClick = m_state.forwarding(&AppState::Actions::allowPasting);
    notAllowed->addWidget(m_allowAccess);
    notAllowed->addWidget(note(appName() + QStringLiteral(" notices as soon as you switch it on.")), 1,
                          Qt::AlignVCenter);
    status->addWidget(m_accessNotAllowed, 1);
    column->addLayout(status);
    column->addStretch(1);
    column->addWidget(nextRow(Step::accessibility, QStringLiteral("Continue"), Step::shortcuts));
    return page;
}

QWidget* OnboardingView::makeShortcuts()
{
    auto* page = new QWidget;
    QVBoxLayout* column = pageColumn(page);
    column->addWidget(header(QStringLiteral("Your keys"),
                             QStringLiteral("Hold to talk, or press once to start and again to stop. Change them now "
                                            "or any time in Settings \u203A Dictation.")));
    auto* card = new DivuSettingsCard;
    for (DictationAction action : keyActions()) {
        auto* recorder = new HotkeyRecorder;
        // Elsewhere Escape ends the recording.
        recorder->setAllowEscape(action == DictationAction::cancel);
        recorder->setAccessibleName(rowLabel(action));
        connect(recorder, &HotkeyRecorder::hotkeyEdited, this, [this, action](const std::optional<Hotkey>& hotkey) {
            m_state.forwarding(&AppState::Actions::setDictationShortcut)(action, hotkey);
            // The row shows the saved key once the recording has ended.
            QMetaObject::invokeMethod(this, [this] { sync(); }, Qt::QueuedConnection);
        });
        m_recorders.insert(action, recorder);
        card->addRow(new DivuSettingsRow(rowLabel(action), std::nullopt, rowHint(action), DivuPalette::muted(),
                                         recorder));
    }
    column->addWidget(card);
    column->addStretch(1);
    column->addWidget(nextRow(Step::shortcuts, QStringLiteral("Continue"), Step::done));
    return page;
}

QWidget* OnboardingView::makeDone()
{
    auto* page = new QWidget;
    QVBoxLayout* column = pageColumn(page);
    QWidget* top = header(QStringLiteral("You're set"), closingText(m_state.dictationBindings()));
    m_closing = top->findChildren<DivuText*>().last();
    column->addWidget(top);
    column->addStretch(1);
    QHBoxLayout* bottom = row();
    bottom->addStretch(1);
    auto* finish = new DivuButton(QStringLiteral("Start Using ") + appName(), DivuButton::Kind::primary);
    finish->onClick = [this] { m_model.onFinish(); };
    m_next.insert(Step::done, finish);
    bottom->addWidget(finish);
    column->addLayout(bottom);
    return page;
}

QWidget* OnboardingView::nextRow(Step step, const QString& label, Step to)
{
    auto* holder = new QWidget;
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->addStretch(1);
    auto* button = new DivuButton(label, DivuButton::Kind::primary);
    button->onClick = [this, to] { m_model.setStep(to); };
    line->addWidget(button);
    m_next.insert(step, button);
    return holder;
}

void OnboardingView::hideEvent(QHideEvent* event)
{
    // Also when the desktop hides the window itself.
    QWidget::hideEvent(event);
    m_model.setScanning(false);
}

void OnboardingView::accountChanged()
{
    // Only a change moves the window, never the value it opened with.
    const bool signedIn = m_account.signedIn();
    const bool paired = m_account.paired();
    const bool signedInNow = signedIn && !m_signedIn;
    const bool pairedNow = paired && !m_paired;
    m_signedIn = signedIn;
    m_paired = paired;
    if (signedInNow && m_model.step() == Step::welcome)
        m_model.setStep(paired ? Step::microphone : Step::pair);
    else if (pairedNow && m_model.step() == Step::pair)
        m_model.setStep(Step::microphone);
    sync();
}

void OnboardingView::modelChanged()
{
    // Leaving the pair page stops the camera.
    if (m_model.step() != Step::pair && m_model.scanning()) {
        m_model.setScanning(false);
        return;
    }
    if (m_model.step() != m_shown)
        showStep();
    setScanner(m_model.scanning());
    sync();
}

void OnboardingView::showStep()
{
    m_shown = m_model.step();
    m_stack->setCurrentIndex(int(m_shown));
    m_indicator->update();
    if (m_shown == Step::pair)
        readPasteboard(true);
    // The new page fades in; at once when the user asks for less motion.
    if (DivuMotion::reduceMotion())
        return;
    auto* fade = new QGraphicsOpacityEffect(m_stack);
    fade->setOpacity(0);
    m_stack->setGraphicsEffect(fade);
    QPropertyAnimation* running = DivuMotion::animate(fade, "opacity", 1.0, DivuMotion::settle());
    if (!running) {
        m_stack->setGraphicsEffect(nullptr);
        return;
    }
    connect(running, &QPropertyAnimation::finished, m_stack, [stack = m_stack, fade] {
        if (stack->graphicsEffect() == fade)
            stack->setGraphicsEffect(nullptr);
    });
}

void OnboardingView::readPasteboard(bool onlyCode)
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return;
    const QString text = data->text();
    if (onlyCode && !PairingCode::looksLikeOne(text))
        return;
    m_model.setCode(text);
}

void OnboardingView::setScanner(bool on)
{
    if (on == (m_scanner != nullptr))
        return;
    if (!on) {
        m_scannerFrame->hide();
        m_scannerFrame->deleteLater();
        m_scannerFrame = nullptr;
        m_scanner = nullptr;
        return;
    }
    m_scanner = new QRScannerView([this](const QString& payload) { found(payload); });
    // It gives up some height when the page can't hold it whole, as with the
    // problem line under a long code.
    m_scannerFrame = new ScannerFrame(m_scanner, scannerHeight, scannerHeight * 2 / 3);
    m_scannerHolder->layout()->addWidget(m_scannerFrame);
}

void OnboardingView::found(const QString& payload)
{
    if (!m_model.scanning())
        return;
    m_model.setCode(payload);
    m_model.setScanning(false);
    m_account.actions().pair(payload);
}

void OnboardingView::sync()
{
    const bool google = m_account.googleAvailable();
    m_google->setVisible(google);
    m_apple->setVisible(m_account.appleAvailable());
    m_sameAccount->setVisible(google);
    m_busy->setVisible(m_account.busy());
    m_noSignIn->setVisible(!google && !m_account.appleAvailable());

    m_field->setText(m_model.code());
    m_scan->setText(m_model.scanning() ? stopTitle : scanTitle);
    m_pair->setEnabled(PairingCode::looksLikeOne(m_model.code()));
    m_fresh->setEnabled(!m_account.busy());
    m_scannerHolder->setVisible(m_scanner != nullptr);

    const std::optional<bool> mic = m_state.micAllowed();
    m_allowMic->setVisible(!mic.has_value());
    const bool noInput = m_state.micDevice().isEmpty() || m_state.micDevice() == noMicrophone;
    m_micAllowed->setVisible(mic == true && !noInput);
    m_micMissing->setVisible(mic == true && noInput);
    m_micDenied->setVisible(mic == false);

    const bool access = m_state.accessibilityAllowed();
    m_accessAllowed->setVisible(access);
    m_accessNotAllowed->setVisible(!access);
    m_next.value(Step::accessibility)->setText(access ? QStringLiteral("Continue") : QStringLiteral("Skip for Now"));

    const DictationBindings& bindings = m_state.dictationBindings();
    for (auto it = m_recorders.cbegin(); it != m_recorders.cend(); ++it) {
        if (it.value()->recording().recording())
            continue;
        it.value()->setHotkey(bindings.contains(it.key()) ? std::optional<Hotkey>(bindings.value(it.key()))
                                                          : std::nullopt);
    }
    m_closing->setText(closingText(bindings));

    const std::optional<QString>& problem = m_account.problem();
    m_problem->setText(problem.value_or(QString()));
    m_problem->setVisible(problem.has_value());
}

} // namespace pemzo
