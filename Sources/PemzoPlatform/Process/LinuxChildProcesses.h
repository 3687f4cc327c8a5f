#pragma once

#include "PemzoPlatform/Process/ChildProcesses.h"

namespace pemzo {

// Children through posix_spawn, their end through a pidfd on the event loop,
// and the rest from /proc.
class LinuxChildProcesses final : public ChildProcesses {
    Q_DISABLE_COPY(LinuxChildProcesses)
public:
    LinuxChildProcesses() = default;

    Launched launch(const QString& program, const QStringList& arguments) override;
    std::optional<quint64> startTime(qint32 pid) const override;
    std::optional<quint32> owner(qint32 pid) const override;
    std::optional<QList<QByteArray>> arguments(qint32 pid) const override;
    QList<qint32> children(qint32 pid) const override;
    std::optional<QString> name(qint32 pid) const override;
    QSet<quint64> socketInodes(qint32 pid) const override;
    QList<quint64> loopbackListeners(quint16 port) const override;
    bool signal(qint32 pid, int signal) override;
    quint32 userID() const override;
};

} // namespace pemzo
