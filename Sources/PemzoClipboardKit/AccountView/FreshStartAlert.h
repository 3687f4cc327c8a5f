#pragma once

#include <QObject>
#include <QPointer>

class QMessageBox;
class QWidget;

namespace pemzo {

class AccountModel;

// Asks, while the account's fresh-start prompt is set, whether to pair with
// a device that has the key or start fresh with a new one: "Pair Instead"
// only drops the prompt, "Start Fresh" makes the new key. Window-modal over
// the view's window; any way of closing it drops the prompt.
class FreshStartAlert final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(FreshStartAlert)
public:
    static inline const QString pairInstead = QStringLiteral("Pair Instead");
    static inline const QString startFresh = QStringLiteral("Start Fresh");

    // Owned by the view.
    FreshStartAlert(QWidget* view, AccountModel& account);

    // The open alert; null while none is shown.
    QMessageBox* box() const { return m_box; }

private:
    void sync();

    QWidget* m_view;
    AccountModel& m_account;
    QPointer<QMessageBox> m_box;
};

// Attaches the fresh-start alert to a view.
FreshStartAlert* freshStartAlert(QWidget* view, AccountModel& account);

} // namespace pemzo
