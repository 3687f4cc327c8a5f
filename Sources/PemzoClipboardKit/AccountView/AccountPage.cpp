#include "PemzoClipboardKit/AccountView/AccountPage.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/AccountView/FreshStartAlert.h"
#include "PemzoClipboardKit/AccountView/KeyDiffersRow.h"
#include "PemzoClipboardKit/AccountView/PairingEntry.h"
#include "PemzoClipboardKit/AccountView/QRCode.h"
#include "PemzoClipboardKit/AccountView/QrView.h"
#include "PemzoClipboardKit/AccountView/SignInWaiting.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/SettingsAlert.h"
#include "PemzoSyncCore/RelativeTime.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

namespace {

constexpr int qrSide = 150;

DivuCardRow* buttonRow(int vertical, QHBoxLayout** layout)
{
    auto* row = new DivuCardRow(nullptr, vertical);
    *layout = new QHBoxLayout(row);
    (*layout)->setContentsMargins(DivuCardRow::sideInset, vertical, DivuCardRow::sideInset, vertical);
    (*layout)->setSpacing(8);
    return row;
}

// A row whose content takes its whole width, as wrapping text needs.
DivuCardRow* wideRow(QWidget* content, int vertical)
{
    auto* row = new DivuCardRow(nullptr, vertical);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(DivuCardRow::sideInset, vertical, DivuCardRow::sideInset, vertical);
    layout->addWidget(content, 1);
    return row;
}

DivuText* valueOf(const DivuSettingsRow* row) { return qobject_cast<DivuText*>(row->value()); }

DivuSettingsSection* section(const QString& title, const std::optional<QString>& info)
{
    return new DivuSettingsSection(title, info, std::nullopt, DivuPalette::muted());
}

} // namespace

QString AccountPage::deviceValue(const Device& device, const QDateTime& now)
{
    if (device.online)
        return QStringLiteral("Online");
    return QStringLiteral("Seen ") + RelativeTime::ago(device.lastSeen, now);
}

AccountPage::AccountPage(AccountModel& account, AppState& state, QWidget* parent)
    : DivuSettingsPage(QStringLiteral("Account"), parent)
    , m_account(account)
    , m_state(state)
    , m_now([] { return QDateTime::currentDateTime(); })
{
    makeSignedOut();
    makeAccount();
    makePairing();
    m_devices = section(QStringLiteral("Your other devices"), std::nullopt);

    m_problem = new QWidget;
    auto* problem = new QHBoxLayout(m_problem);
    problem->setContentsMargins(0, 0, 0, 0);
    problem->setSpacing(6);
    problem->addWidget(new DivuSymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, QFont::Normal,
                                          DivuPalette::hot()),
                       0, Qt::AlignTop);
    m_problemText = new DivuText(QString(), DivuFont::system(12), DivuPalette::hot());
    m_problemText->setWrap(DivuText::Wrap::wrap);
    problem->addWidget(m_problemText, 1);

    m_freshStart = pemzo::freshStartAlert(this, account);
    connect(&account, &AccountModel::changed, this, [this] { sync(); });
    sync();
}

AccountPage::~AccountPage()
{
    // The sections off the page have no parent to take them.
    for (QWidget* part : {static_cast<QWidget*>(m_signedOut), static_cast<QWidget*>(m_accountSection),
                          static_cast<QWidget*>(m_pairing), static_cast<QWidget*>(m_devices), m_problem}) {
        if (!part->parent())
            delete part;
    }
}

void AccountPage::makeSignedOut()
{
    m_signedOut = section(QStringLiteral("Pemzo account"),
                          QStringLiteral("Sign in to share one clipboard and one vocabulary with Pemzo on your Android "
                                         "phone, end-to-end encrypted. Dictation works without an account."));
    QHBoxLayout* line = nullptr;
    DivuCardRow* row = buttonRow(10, &line);
    m_google = new DivuButton(QStringLiteral("Sign in with Google"));
    m_google->onClick = [this] { m_account.actions().signInGoogle(); };
    line->addWidget(m_google);
    m_apple = new DivuButton(QStringLiteral("Sign in with Apple"));
    m_apple->onClick = [this] { m_account.actions().signInApple(); };
    line->addWidget(m_apple);
    m_busy = new BusySpinner;
    line->addWidget(m_busy, 0, Qt::AlignVCenter);
    m_notSetUp = new DivuText(notSetUp, DivuFont::system(12), DivuPalette::muted());
    line->addWidget(m_notSetUp);
    line->addStretch(1);
    m_signedOut->addRow(row);
    auto* help = new DivuText(noSignInHelp, DivuFont::system(11.5), DivuPalette::muted());
    help->setWrap(DivuText::Wrap::wrap);
    m_noSignInHelp = wideRow(help, 8);
    m_signedOut->addRow(m_noSignInHelp);
    m_waiting = new SignInWaiting(m_account);
    m_waitingRow = wideRow(m_waiting, 10);
    m_signedOut->addRow(m_waitingRow);
    m_sameAccount = new SameAccountNote;
    m_signedOut->addRow(m_sameAccount);
}

void AccountPage::makeAccount()
{
    m_accountSection = section(QStringLiteral("Pemzo account"), std::nullopt);
    m_signedInAs = new DivuSettingsRow(QStringLiteral("Signed in as"), std::nullopt, std::nullopt,
                                       DivuPalette::muted(), QString());
    m_accountSection->addRow(m_signedInAs);
    QHBoxLayout* line = nullptr;
    DivuCardRow* row = buttonRow(9, &line);
    line->addStretch(1);
    m_signOut = new DivuButton(QStringLiteral("Sign Out\u2026"), DivuButton::Kind::destructive);
    m_signOut->onClick = [this] { askToSignOut(); };
    line->addWidget(m_signOut);
    m_accountSection->addRow(row);
}

void AccountPage::makePairing()
{
    m_pairing = section(QStringLiteral("Pairing"),
                        QStringLiteral("Your clipboard is encrypted with a key only your devices have; pairing passes "
                                       "it from one to another without the server ever seeing it."));
    m_keyDiffers = new KeyDiffersRow([this] {
        m_pairingAgain = true;
        sync();
    });
    m_pairing->addRow(m_keyDiffers);
    m_thisComputer = new DivuSettingsRow(QStringLiteral("This computer"), std::nullopt, std::nullopt,
                                         DivuPalette::muted(), QString());
    m_pairing->addRow(m_thisComputer);
    m_entry = new PairingEntry(m_account, firstDeviceLabel, [this] {
        m_pairingAgain = false;
        sync();
    });
    m_pairing->addRow(m_entry);

    m_codeRow = new DivuCardRow(nullptr, 12);
    m_codeLayout = new QHBoxLayout(m_codeRow);
    m_codeLayout->setContentsMargins(DivuCardRow::sideInset, 12, DivuCardRow::sideInset, 12);
    m_codeLayout->setSpacing(14);
    auto* words = new QVBoxLayout;
    words->setSpacing(8);
    auto* how = new DivuText(QStringLiteral("In Pemzo on your phone, open Account, then Pair a device, and scan this. "
                                            "Or keep it somewhere safe as your recovery key. Anyone with it can read "
                                            "your clipboard."),
                             DivuFont::system(11.5), DivuPalette::muted());
    how->setWrap(DivuText::Wrap::wrap);
    words->addWidget(how);
    m_copyCode = new DivuButton(QStringLiteral("Copy Code"), DivuButton::Kind::secondary, true);
    m_copyCode->onClick = [this] { m_account.actions().copyPairingCode(); };
    words->addWidget(m_copyCode, 0, Qt::AlignLeft);
    words->addStretch(1);
    m_codeLayout->addLayout(words, 1);
    m_pairing->addRow(m_codeRow);

    QHBoxLayout* line = nullptr;
    m_buttonsRow = buttonRow(9, &line);
    m_showCode = new DivuButton(QStringLiteral("Show Pairing Code\u2026"));
    m_showCode->onClick = [this] { m_account.actions().showPairingCode(); };
    line->addWidget(m_showCode);
    m_pairAgain = new DivuButton(QStringLiteral("Pair Again\u2026"));
    m_pairAgain->setToolTip(QStringLiteral("Takes the key from another of your devices, for when this computer's "
                                           "differs."));
    m_pairAgain->onClick = [this] {
        m_pairingAgain = true;
        sync();
    };
    line->addWidget(m_pairAgain);
    line->addStretch(1);
    m_pairing->addRow(m_buttonsRow);
}

void AccountPage::setNow(std::function<QDateTime()> now)
{
    m_now = std::move(now);
    m_devicesShown.clear();
    sync();
}

QString AccountPage::signedInAs() const { return valueOf(m_signedInAs)->text(); }

QString AccountPage::thisComputerValue() const { return valueOf(m_thisComputer)->text(); }

DivuSettingsSection* AccountPage::devicesSection() const { return sections().contains(m_devices) ? m_devices : nullptr; }

QList<std::pair<QString, QString>> AccountPage::deviceRows() const
{
    QList<std::pair<QString, QString>> rows;
    for (QWidget* row : m_devices->card()->rows()) {
        const auto* r = qobject_cast<DivuSettingsRow*>(row);
        rows.append({r->labelText()->text(), valueOf(r)->text()});
    }
    return rows;
}

QString AccountPage::problem() const { return m_account.problem().value_or(QString()); }

void AccountPage::askToSignOut()
{
    if (m_alert)
        return;
    m_confirmSignOut = true;
    m_alert = SettingsAlert::open(this, QStringLiteral("Sign out of Pemzo?"),
                                  QStringLiteral("This computer stops syncing. Its clipboard history and dictations "
                                                 "stay here."),
                                  QStringLiteral("Sign Out"), [this] { m_account.actions().signOut(); },
                                  [this] { m_confirmSignOut = false; });
}

void AccountPage::syncDevices()
{
    const QList<Device>& devices = m_account.devices();
    if (devices == m_devicesShown)
        return;
    m_devicesShown = devices;
    for (QWidget* row : m_devices->card()->rows())
        delete row;
    const QDateTime now = m_now();
    for (const Device& device : devices) {
        m_devices->addRow(new DivuSettingsRow(device.name, std::nullopt, std::nullopt, DivuPalette::muted(),
                                              deviceValue(device, now)));
    }
}

void AccountPage::sync()
{
    const AccountModel& a = m_account;
    QList<QWidget*> shown;
    if (!a.signedIn()) {
        const bool any = a.googleAvailable() || a.appleAvailable();
        m_google->setVisible(a.googleAvailable());
        m_apple->setVisible(a.appleAvailable());
        m_busy->setVisible(a.busy());
        m_notSetUp->setVisible(!any);
        m_noSignInHelp->setVisible(!any);
        m_waitingRow->setVisible(a.signInPage().has_value());
        m_sameAccount->setVisible(a.googleAvailable());
        shown << m_signedOut;
    } else {
        valueOf(m_signedInAs)->setText(a.email().value_or(QStringLiteral("your Pemzo account")));
        shown << m_accountSection;

        const bool differs = a.keyDiffers();
        m_keyDiffers->setVisible(differs);
        m_thisComputer->setVisible(a.paired());
        valueOf(m_thisComputer)
            ->setText(differs ? QStringLiteral("Has a different key") : QStringLiteral("Has your account's key"));
        const bool entry = !a.paired() || m_pairingAgain;
        const bool code = !entry && a.pairingCode() && !differs;
        m_entry->setFreshLabel(a.paired() ? startFreshLabel : firstDeviceLabel);
        m_entry->setVisible(entry);
        m_codeRow->setVisible(code);
        m_buttonsRow->setVisible(a.paired() && !entry && !code);
        m_showCode->setVisible(!differs);
        if (code && a.pairingCode() != m_qrCode) {
            m_qrCode = a.pairingCode();
            delete m_qr;
            m_qr = nullptr;
            // A code too long for a QR code still leaves the words and Copy Code.
            if (const std::optional<QImage> image = QRCode::image(*m_qrCode, qrSide)) {
                m_qr = new QrView(*image, qrSide);
                m_codeLayout->insertWidget(0, m_qr, 0, Qt::AlignTop);
                // At once, not at the layout's next turn.
                m_qr->show();
            }
        } else if (!code && m_qrCode) {
            // The code leaves the page as soon as it isn't shown.
            m_qrCode.reset();
            delete m_qr;
            m_qr = nullptr;
        }
        shown << m_pairing;

        syncDevices();
        if (!a.devices().isEmpty())
            shown << m_devices;
    }
    m_problemText->setText(a.problem().value_or(QString()));
    if (a.problem())
        shown << m_problem;
    if (shown != sections())
        setSections(shown);
}

} // namespace pemzo
