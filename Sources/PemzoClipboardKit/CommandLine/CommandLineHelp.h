#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pemzo {

class BundleInfo;

// The answers of --help and --version: printed on standard output, and the
// program ends, whether or not another copy runs.
namespace CommandLineHelp {

inline const QString helpOption = QStringLiteral("--help");
inline const QString versionOption = QStringLiteral("--version");

// The text for the first of --help (or -h) and --version among the
// arguments after the program's path; none when neither is there.
std::optional<QString> answer(const QStringList& arguments, const BundleInfo& bundle);

// "Pemzo 0.12.2 (build 36)", or "Pemzo development build".
QString versionLine(const BundleInfo& bundle);
QString help(const QString& program);

} // namespace CommandLineHelp

} // namespace pemzo
