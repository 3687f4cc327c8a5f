#pragma once

#include <QObject>

namespace pemzo {

// The observable model of the account page. The account side adds its
// devices, pairing code and actions; the windows read only the sign-in state.
class AccountModel : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(AccountModel)
    Q_PROPERTY(bool signedIn READ signedIn WRITE setSignedIn NOTIFY signedInChanged)
public:
    explicit AccountModel(QObject* parent = nullptr) : QObject(parent) {}

    bool signedIn() const { return m_signedIn; }
    void setSignedIn(bool signedIn)
    {
        if (signedIn == m_signedIn)
            return;
        m_signedIn = signedIn;
        Q_EMIT signedInChanged(signedIn);
    }

Q_SIGNALS:
    void signedInChanged(bool signedIn);

private:
    bool m_signedIn = false;
};

} // namespace pemzo
