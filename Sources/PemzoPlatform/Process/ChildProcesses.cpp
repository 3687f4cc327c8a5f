#include "PemzoPlatform/Process/ChildProcesses.h"

#include "PemzoPlatform/Process/LinuxChildProcesses.h"

#include <cstring>

namespace pemzo {

ChildProcesses::LaunchError::LaunchError(QString path, int code) : program(std::move(path)), error(code)
{
    m_what = description().toUtf8();
}

QString ChildProcesses::LaunchError::description() const
{
    return program + QStringLiteral(" couldn't be started: ") + QString::fromLocal8Bit(std::strerror(error));
}

ChildProcesses& ChildProcesses::system()
{
    static LinuxChildProcesses processes;
    return processes;
}

} // namespace pemzo
