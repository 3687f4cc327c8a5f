#pragma once

#include <QDBusConnection>
#include <QString>
#include <QThread>

#include <memory>

namespace pemzo::test {

// power-profiles-daemon on a bus, under its current name or the one older
// releases answer to, with the active profile the test sets; it answers
// from a thread of its own, as another process would.
class PowerProfilesStandIn {
public:
    PowerProfilesStandIn(const QString& address, const QString& connectionName, bool legacyName,
                         const QString& activeProfile);
    ~PowerProfilesStandIn();
    PowerProfilesStandIn(const PowerProfilesStandIn&) = delete;
    PowerProfilesStandIn& operator=(const PowerProfilesStandIn&) = delete;

    // Connected, with the object offered and its name taken.
    bool isServing() const { return m_serving; }

private:
    QString m_connectionName;
    QDBusConnection m_connection;
    QString m_path;
    QThread m_thread;
    std::unique_ptr<QObject> m_daemon;
    bool m_serving = false;
};

} // namespace pemzo::test
