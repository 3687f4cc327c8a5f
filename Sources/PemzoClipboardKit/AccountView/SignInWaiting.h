#pragma once

#include <QWidget>

namespace pemzo {

class AccountModel;
class DivuButton;
class DivuField;
class DivuText;

// What a Google sign-in shows while it waits for the browser: a line that
// says so, the address of Google's page to open by hand (selectable, with a
// copy button) and Cancel. Shown only while the account names the page.
class SignInWaiting : public QWidget {
    Q_OBJECT
public:
    static inline const QString waitingText =
        QStringLiteral("Finish signing in with Google in your browser. If no browser opened, open this address in "
                       "one, or press Sign in with Google again:");

    explicit SignInWaiting(AccountModel& account, QWidget* parent = nullptr);

    DivuText* waitingLine() const { return m_line; }
    DivuField* addressField() const { return m_address; }
    DivuButton* copyButton() const { return m_copy; }
    DivuButton* cancelButton() const { return m_cancel; }

private:
    void sync();

    AccountModel& m_account;
    DivuText* m_line = nullptr;
    DivuField* m_address = nullptr;
    DivuButton* m_copy = nullptr;
    DivuButton* m_cancel = nullptr;
};

} // namespace pemzo
