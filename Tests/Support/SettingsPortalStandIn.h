#pragma once

#include <QDBusConnection>
#include <QString>
#include <QThread>
#include <QVariant>

#include <memory>

namespace pemzo::test {

class SettingsPortalAdaptor;

// The desktop portal's settings on a bus: Read answers the values the test
// sets, as the portal does (a variant in a variant), and a change is
// signalled with SettingChanged. It answers from a thread of its own, as
// another process would.
class SettingsPortalStandIn {
public:
    // Connects to the bus at the address under the connection name, offers
    // the portal's object and takes its name.
    SettingsPortalStandIn(const QString& address, const QString& connectionName);
    ~SettingsPortalStandIn();
    SettingsPortalStandIn(const SettingsPortalStandIn&) = delete;
    SettingsPortalStandIn& operator=(const SettingsPortalStandIn&) = delete;

    bool isServing() const { return m_serving; }

    // Stored without a signal, as the value found at start.
    void set(const QString& group, const QString& key, const QVariant& value);
    // Stored and signalled.
    void change(const QString& group, const QString& key, const QVariant& value);

private:
    QString m_connectionName;
    QDBusConnection m_connection;
    QThread m_thread;
    std::unique_ptr<QObject> m_portal;
    SettingsPortalAdaptor* m_adaptor = nullptr;
    bool m_serving = false;
};

} // namespace pemzo::test
