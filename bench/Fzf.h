#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>

#include <optional>

namespace bench {

// Milliseconds fzf takes to filter the file's lines for the query; none when
// it fails or runs past a minute.
inline std::optional<double> fzfMs(const QString& fzf, const QString& input, const QString& query)
{
    QProcess process;
    process.setStandardInputFile(input);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(fzf, {"--filter", query});
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace bench
