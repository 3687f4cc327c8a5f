/*
 * Shows one of four states of phone sync: signed out, key differs, paired, or signed in but not
 * yet paired. The constructor builds the rows for all four once, and sync() then only switches
 * their visibility and refreshes the status. Changes of the account and of the app state both lead
 * to that same sync(). The buttons of the three unpaired states open the Account page, where the
 * actual work is done.
 */
#include "PemzoClipboardKit/AccountView/PhoneSyncSection.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/AccountView/KeyDiffersRow.h"
#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"

#include <QHBoxLayout>

namespace pemzo {

PhoneSyncSection::PhoneSyncSection(AccountModel& account, AppState& state, QWidget* parent)
    : DivuSettingsSection(QStringLiteral("Your phone"),
                          QStringLiteral("End-to-end encrypted with a key only your devices have; Pemzo's server only "
                                         "ever stores scrambled data."),
                          std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_account(account)
    , m_state(state)
{
    const auto toAccount = [this] { m_state.setSettingsPage(SettingsPage::account); };

    m_signIn = new DivuButton(QStringLiteral("Sign In\u2026"));
    m_signIn->onClick = toAccount;
    m_signInRow = new DivuSettingsRow(QStringLiteral("Sync with your phone"), std::nullopt, std::nullopt,
                                      DivuPalette::muted(), m_signIn);
    addRow(m_signInRow);

    m_keyDiffers = new KeyDiffersRow(toAccount);
    addRow(m_keyDiffers);

    // The dot, the status text and the button share one widget, because the row takes a single
    // widget as its value.
    auto* value = new QWidget;
    auto* line = new QHBoxLayout(value);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    m_dot = new DivuStatusDot(DivuPalette::faint(), 6);
    line->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_status = new DivuText(QString(), DivuFont::system(13), DivuPalette::muted());
    line->addWidget(m_status, 0, Qt::AlignVCenter);
    m_syncNow = new DivuButton(QStringLiteral("Sync Now"));
    m_syncNow->onClick = state.forwarding(&AppState::Actions::syncNow);
    line->addWidget(m_syncNow, 0, Qt::AlignVCenter);
    m_syncRow = new DivuSettingsRow(QStringLiteral("Sync"), std::nullopt, std::nullopt, DivuPalette::muted(), value);
    addRow(m_syncRow);
    m_sharingRow = new DivuToggleRow(QStringLiteral("Share the clipboard"), std::nullopt,
                                     QStringLiteral("Copy on your computer, paste on your phone, and back."),
                                     divuBinding(state.sharing()));
    addRow(m_sharingRow);

    m_pair = new DivuButton(QStringLiteral("Pair\u2026"));
    m_pair->onClick = toAccount;
    m_pairRow = new DivuSettingsRow(QStringLiteral("Sync with your phone"), std::nullopt, std::nullopt,
                                    DivuPalette::muted(), m_pair);
    addRow(m_pairRow);

    connect(&account, &AccountModel::changed, this, [this] { sync(); });
    // The status line and the sharing switch come from the app state, not the account, so the
    // account's signal alone wouldn't keep them current.
    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

QString PhoneSyncSection::statusText() const { return m_status->text(); }

DivuSwitch* PhoneSyncSection::sharing() const { return m_sharingRow->toggle(); }

void PhoneSyncSection::sync()
{
    const bool in = m_account.signedIn();
    // Each flag rules out the ones before it, so exactly one state shows. With a signed-in account
    // that is paired but whose key differs, differs is true and paired becomes false: only the
    // warning is visible, and the sync and sharing rows stay hidden.
    const bool differs = in && m_account.keyDiffers();
    const bool paired = in && !differs && m_account.paired();
    m_signInRow->setVisible(!in);
    m_keyDiffers->setVisible(differs);
    m_syncRow->setVisible(paired);
    m_sharingRow->setVisible(paired);
    m_pairRow->setVisible(in && !differs && !paired);

    // Refreshed even while the sync row is hidden, so the row is already right when it appears.
    const StatusLine& status = m_state.status();
    m_dot->setColor(HistoryViewRules::toneColour(status.tone));
    m_status->setText(status.text);
    // The switch is bound to the state's sharing value and has its own sync(), which has to be
    // called along with the rows.
    sharing()->sync();
}

} // namespace pemzo
