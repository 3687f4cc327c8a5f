/*
 * Holds fixed lists of Linux desktop-file ids, each behind a function that returns a reference to
 * a list built once. SmartDictation joins the terminal and code-editor lists to its own Mac ids,
 * then looks a front app up by exact, case-sensitive comparison. An id must therefore be spelled
 * with the same capitals the desktop uses.
 */
#include "PemzoSyncCore/AI/LinuxAppIds.h"

namespace pemzo::LinuxAppIds {

// An id here reaches both SmartDictation::terminals and SmartDictation::promptApps, so the app
// gets the terminal note after its name as well as the prompt style.
const QStringList& terminals()
{
    // A function-local static is built on the first call, so another static list can take this one
    // in while it is being built, whatever order the files are initialised in.
    static const QStringList ids{
        QStringLiteral("org.gnome.Terminal"),     QStringLiteral("org.gnome.Console"),
        QStringLiteral("org.gnome.Ptyxis"),       QStringLiteral("org.kde.konsole"),
        QStringLiteral("org.kde.yakuake"),        QStringLiteral("debian-xterm"),
        QStringLiteral("debian-uxterm"),          QStringLiteral("xterm"),
        QStringLiteral("xfce4-terminal"),         QStringLiteral("org.xfce.terminal"),
        QStringLiteral("mate-terminal"),          QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),              QStringLiteral("terminator"),
        QStringLiteral("com.gexperts.Tilix"),     QStringLiteral("com.raggesilver.BlackBox"),
        QStringLiteral("guake"),                  QStringLiteral("kitty"),
        QStringLiteral("Alacritty"),              QStringLiteral("foot"),
        QStringLiteral("org.codeberg.dnkl.foot"), QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("dev.warp.Warp"),
    };
    return ids;
}

// These go into SmartDictation::promptApps but not into its terminals, so an editor gets the
// prompt style without the terminal note.
const QStringList& codeEditors()
{
    static const QStringList ids{
        QStringLiteral("code"),   QStringLiteral("code-oss"),            QStringLiteral("com.visualstudio.code"),
        QStringLiteral("codium"), QStringLiteral("com.vscodium.codium"), QStringLiteral("cursor"),
    };
    return ids;
}

const QStringList& chat()
{
    static const QStringList ids{
        QStringLiteral("slack"),
        QStringLiteral("com.slack.Slack"),
        QStringLiteral("discord"),
        QStringLiteral("com.discordapp.Discord"),
        QStringLiteral("org.telegram.desktop"),
        QStringLiteral("telegramdesktop"),
        QStringLiteral("signal-desktop"),
        QStringLiteral("org.signal.Signal"),
        QStringLiteral("com.github.eneshecan.WhatsAppForLinux"),
        QStringLiteral("com.rtosta.zapzap"),
    };
    return ids;
}

const QStringList& mail()
{
    static const QStringList ids{
        QStringLiteral("thunderbird"),
        QStringLiteral("org.mozilla.Thunderbird"),
        QStringLiteral("net.thunderbird.Thunderbird"),
        QStringLiteral("org.gnome.Evolution"),
        QStringLiteral("org.gnome.Geary"),
        QStringLiteral("org.kde.kmail2"),
    };
    return ids;
}

const QStringList& notes()
{
    static const QStringList ids{QStringLiteral("obsidian"), QStringLiteral("md.obsidian.Obsidian")};
    return ids;
}

} // namespace pemzo::LinuxAppIds
