#pragma once

#include <QDBusConnection>
#include <QList>
#include <QPair>
#include <QString>
#include <QThread>

#include <memory>

namespace pemzo::test {

class ScreenSaverAdaptor;

// The desktop's screen saver on a bus: it notes the inhibit calls it gets and
// answers from a thread of its own, as another process would. Its cookies
// count from 41.
class ScreenSaverStandIn {
public:
    // Connects to the bus at the address under the connection name and offers
    // the service's object there; the name is taken by ownName().
    ScreenSaverStandIn(const QString& address, const QString& connectionName);
    ~ScreenSaverStandIn();
    ScreenSaverStandIn(const ScreenSaverStandIn&) = delete;
    ScreenSaverStandIn& operator=(const ScreenSaverStandIn&) = delete;

    // Connected, with the object offered.
    bool isServing() const { return m_serving; }
    // Takes the service's well-known name.
    bool ownName();

    QList<QPair<QString, QString>> inhibits() const;
    QList<quint32> uninhibits() const;

private:
    QString m_connectionName;
    QDBusConnection m_connection;
    QThread m_thread;
    std::unique_ptr<QObject> m_saver;
    ScreenSaverAdaptor* m_adaptor = nullptr;
    bool m_serving = false;
};

} // namespace pemzo::test
