#pragma once

#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

namespace pemzo::test {

// Given to QProcess::setChildProcessModifier: a test that crashes takes its
// servers with it instead of leaving them running.
void endWithParent();

// A session bus of the test's own that only routes messages: no service
// files, so nothing is started behind the test's back.
struct PrivateBus {
    std::unique_ptr<QProcess> process;
    QString address;
    // A QDBusConnection to it under this name.
    QString connectionName;
};

// Writes the bus configuration to configPath and starts dbus-daemon with its
// socket in socketFolder; none, with the reason, when it does not come up.
std::optional<PrivateBus> startPrivateBus(const QString& configPath, const QString& socketFolder,
                                          const QString& connectionPrefix, QString* reason);

} // namespace pemzo::test
