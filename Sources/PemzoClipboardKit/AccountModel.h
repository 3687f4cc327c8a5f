#pragma once

#include <QObject>

namespace pemzo {

// The observable model of the account page. Empty for now: the account side
// adds the sign-in state, devices and its actions.
class AccountModel : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(AccountModel)
public:
    explicit AccountModel(QObject* parent = nullptr) : QObject(parent) {}
};

} // namespace pemzo
