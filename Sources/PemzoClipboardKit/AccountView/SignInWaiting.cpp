#include "PemzoClipboardKit/AccountView/SignInWaiting.h"

#include "PemzoClipboardKit/Account/AccountModel.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuField.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

SignInWaiting::SignInWaiting(AccountModel& account, QWidget* parent)
    : QWidget(parent)
    , m_account(account)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_line = new DivuText(waitingText, DivuFont::system(11.5), DivuPalette::muted());
    m_line->setWrap(DivuText::Wrap::wrap);
    column->addWidget(m_line);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_address = new DivuField(true);
    m_address->setReadOnly(true);
    m_address->setAccessibleName(QStringLiteral("Sign-in address"));
    row->addWidget(m_address, 1);
    m_copy = new DivuButton(QStringLiteral("Copy"), DivuButton::Kind::secondary, true);
    m_copy->setAccessibleName(QStringLiteral("Copy the sign-in address"));
    m_copy->onClick = [this] { m_account.actions().copySignInPage(); };
    row->addWidget(m_copy, 0, Qt::AlignVCenter);
    m_cancel = new DivuButton(QStringLiteral("Cancel"), DivuButton::Kind::secondary, true);
    m_cancel->setAccessibleName(QStringLiteral("Cancel the sign-in"));
    m_cancel->onClick = [this] { m_account.actions().cancelSignIn(); };
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);
    column->addLayout(row);

    connect(&account, &AccountModel::changed, this, [this] { sync(); });
    sync();
}

void SignInWaiting::sync()
{
    const std::optional<QString>& page = m_account.signInPage();
    if (page && m_address->text() != *page) {
        m_address->setText(*page);
        // The start of the address, where a reader looks first.
        m_address->setCursorPosition(0);
    }
    // Without a parent yet, showing would make it a window of its own.
    if (!page)
        hide();
    else if (parentWidget())
        show();
}

} // namespace pemzo
