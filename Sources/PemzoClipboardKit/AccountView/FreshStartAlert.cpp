/*
 * Ties one message box to the account's fresh-start prompt: sync() runs at construction and on
 * each model change to open or close the box, and the box's finished signal carries the answer
 * back to the account.
 */
#include "PemzoClipboardKit/AccountView/FreshStartAlert.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/SettingsPages/SettingsAlert.h"

#include <QMessageBox>
#include <QPushButton>

namespace pemzo {

FreshStartAlert::FreshStartAlert(QWidget* view, AccountModel& account)
    : QObject(view)
    , m_view(view)
    , m_account(account)
{
    connect(&account, &AccountModel::changed, this, &FreshStartAlert::sync);
    sync();
}

void FreshStartAlert::sync()
{
    const std::optional<AccountModel::FreshStart>& prompt = m_account.freshStart();
    if (!prompt) {
        // Closing from here also reaches the finished handler, but with Start Fresh not clicked,
        // so no new key is made.
        if (m_box)
            m_box->close();
        return;
    }
    if (m_box)
        return;
    auto* box = new QMessageBox(m_view->window());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Question);
    box->setText(AccountModel::FreshStart::title);
    box->setInformativeText(prompt->message());
    QPushButton* instead = box->addButton(pairInstead, QMessageBox::RejectRole);
    QPushButton* fresh = box->addButton(startFresh, QMessageBox::DestructiveRole);
    // Return and Escape both land on Pair Instead, so neither starts fresh by default.
    box->setDefaultButton(instead);
    box->setEscapeButton(instead);
    SettingsAlert::widen(box);
    m_box = box;
    QPointer<FreshStartAlert> self(this);
    connect(box, &QMessageBox::finished, box, [self, box, fresh] {
        if (!self)
            return;
        const bool chosen = box->clickedButton() == fresh;
        // Cleared before the prompt is dropped, so a sync() run by that change finds no open box
        // to close again.
        self->m_box.clear();
        self->m_account.setFreshStart(std::nullopt);
        if (chosen)
            self->m_account.actions().startFresh();
    });
    box->open();
}

FreshStartAlert* freshStartAlert(QWidget* view, AccountModel& account) { return new FreshStartAlert(view, account); }

} // namespace pemzo
