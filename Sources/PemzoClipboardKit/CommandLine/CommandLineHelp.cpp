#include "PemzoClipboardKit/CommandLine/CommandLineHelp.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoClipboardKit/Controller/LaunchServices.h"
#include "PemzoSyncCore/Edition.h"

#include <QFileInfo>

namespace pemzo {

std::optional<QString> CommandLineHelp::answer(const QStringList& arguments, const BundleInfo& bundle)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == helpOption || argument == QLatin1String("-h"))
            return help(QFileInfo(arguments.first()).fileName());
        if (argument == versionOption)
            return versionLine(bundle) + QLatin1Char('\n');
    }
    return std::nullopt;
}

QString CommandLineHelp::versionLine(const BundleInfo& bundle)
{
    const QString version = AppState::bundleVersion(bundle).value_or(AppState::developmentBuild);
    const std::optional<QString> build = AppState::bundleBuild(bundle);
    return Edition::current().appName + QLatin1Char(' ') + version
        + (build ? QStringLiteral(" (build ") + *build + QLatin1Char(')') : QString());
}

QString CommandLineHelp::help(const QString& program)
{
    const QString name = Edition::current().appName;
    return QStringLiteral("Usage: %1 [%2 FILE]\n"
                          "\n"
                          "%3 keeps an encrypted history of what you copy, types what you\n"
                          "dictate and shares the clipboard with your %4. It runs in the tray;\n"
                          "started again while it runs, it opens its window.\n"
                          "\n"
                          "  %2 FILE  link with your %4 by the link code in FILE\n"
                          "  %5                 show this help and exit\n"
                          "  %6              show the version and exit\n")
        .arg(program.isEmpty() ? QStringLiteral("pemzo-clipboard") : program,
             LaunchServices::linkCodeFileOption, name, Edition::phone(), helpOption, versionOption);
}

} // namespace pemzo
