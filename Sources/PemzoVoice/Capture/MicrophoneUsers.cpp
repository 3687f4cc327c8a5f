/*
 * Turns a reading of the sound server into answers about who is recording. The overloads that take
 * an AudioProcesses read it once and work on that single state, so streams and sources belong
 * together. others() is the base: it drops excluded pids and streams that don't record from an
 * input, and merges the rest into one user per process; calls() and otherAppNames() filter its
 * result. An empty optional means that the streams couldn't be read, while an empty list means
 * that nobody else records.
 */
#include "PemzoVoice/Capture/MicrophoneUsers.h"

#include "PemzoPlatform/Accessibility/WindowSystem.h"

#include <algorithm>

#include <unistd.h>

namespace pemzo {

namespace {

// The one test of what counts as recording, shared by others() and isRecording() so that they
// can't disagree. A stream whose source isn't in the same reading doesn't count either.
bool recordsFromInput(const AudioServerState& state, const AudioRecordingStream& stream)
{
    if (stream.pid <= 0 || stream.corked)
        return false;
    const AudioSourceInfo* source = state.source(stream.source);
    return source && !source->isMonitor;
}

} // namespace

QString MicrophoneUsers::User::description() const
{
    return bundleID.isEmpty() ? QStringLiteral("pid %1").arg(pid) : bundleID;
}

QString MicrophoneUsers::name(const User& user, WindowSystem& windows)
{
    // The window system's name is tried first, as it is the one the user sees. An unknown pid and
    // an app with an empty name both fall through to the id.
    if (const std::optional<RunningApp> app = windows.application(user.pid); app && !app->name.isEmpty()) {
        // Cuts at the first " Helper" and drops what follows: "Slack Helper (Renderer)" becomes
        // "Slack". A negative index means there is nothing to cut.
        const qsizetype helper = app->name.indexOf(QStringLiteral(" Helper"));
        return helper < 0 ? app->name : app->name.left(helper);
    }
    if (!user.bundleID.isEmpty())
        return user.bundleID;
    return QStringLiteral("pid %1").arg(user.pid);
}

QStringList MicrophoneUsers::otherAppNames(WindowSystem& windows, const QString& ownName, AudioProcesses& processes)
{
    QStringList names;
    // An unreadable server gives an empty list here, so callers can't tell it from nobody
    // recording.
    for (const User& user : others({ownPid()}, processes).value_or(QList<User>())) {
        const QString named = name(user, windows);
        // Repeats are compared by the final name, not by pid: two helper processes of one app are
        // separate users in others() but a single entry here.
        if (named != ownName && !names.contains(named))
            names.append(named);
    }
    return names;
}

bool MicrophoneUsers::User::isCallOrRecording() const
{
    // With no id there is nothing to look up, so the doubtful case is counted as a call rather
    // than missed.
    if (bundleID.isEmpty())
        return true;
    for (const QString& app : callApps()) {
        if (bundleID == app)
            return true;
        // The full stop keeps the match to whole parts of an id: "com.google.Chrome.helper"
        // matches "com.google.Chrome", but "com.microsoft.teams2" doesn't match
        // "com.microsoft.teams" and so has its own entry. The size is tested first because at()
        // needs an index inside the string.
        if (bundleID.size() > app.size() && bundleID.startsWith(app) && bundleID.at(app.size()) == QLatin1Char('.'))
            return true;
    }
    return false;
}

const QStringList& MicrophoneUsers::callApps()
{
    // Built once, at the first call, and kept for the life of the program, so the returned
    // reference stays valid. Comparison is case-sensitive, which is why some names stand here in
    // two spellings.
    static const QStringList apps = {
        QStringLiteral("us.zoom.xos"),
        QStringLiteral("com.microsoft.teams"),
        QStringLiteral("com.microsoft.teams2"),
        QStringLiteral("com.apple.FaceTime"),
        QStringLiteral("com.apple.avconferenced"),
        QStringLiteral("com.tinyspeck.slackmacgap"),
        QStringLiteral("com.hnc.Discord"),
        QStringLiteral("com.cisco.webexmeetingsapp"),
        QStringLiteral("Cisco-Systems.Spark"),
        QStringLiteral("com.webex.meetingmanager"),
        QStringLiteral("com.skype.skype"),
        QStringLiteral("net.whatsapp.WhatsApp"),
        QStringLiteral("desktop.WhatsApp"),
        QStringLiteral("ru.keepcoder.Telegram"),
        QStringLiteral("org.telegram.desktop"),
        QStringLiteral("org.whispersystems.signal-desktop"),
        QStringLiteral("com.google.Chrome"),
        QStringLiteral("com.apple.Safari"),
        QStringLiteral("com.apple.WebKit.GPU"),
        QStringLiteral("org.mozilla.firefox"),
        QStringLiteral("company.thebrowser.Browser"),
        QStringLiteral("com.brave.Browser"),
        QStringLiteral("com.microsoft.edgemac"),
        QStringLiteral("com.operasoftware.Opera"),
        QStringLiteral("com.vivaldi.Vivaldi"),
        QStringLiteral("app.zen-browser.zen"),
        QStringLiteral("com.loom.desktop"),
        QStringLiteral("com.obsproject.obs-studio"),
        QStringLiteral("com.apple.VoiceMemos"),
        QStringLiteral("com.apple.QuickTimePlayerX"),
        QStringLiteral("com.riverside.desktop"),
        QStringLiteral("com.amazon.Amazon-Chime"),
        QStringLiteral("com.ringcentral.glip"),
        QStringLiteral("co.around.Around"),
        QStringLiteral("com.gather.Gather"),
        // The same apps on Linux: their program names and their desktop or
        // Flatpak ids.
        QStringLiteral("zoom"),
        QStringLiteral("us.zoom.Zoom"),
        QStringLiteral("teams"),
        QStringLiteral("teams-for-linux"),
        QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"),
        QStringLiteral("com.microsoft.Teams"),
        QStringLiteral("slack"),
        QStringLiteral("com.slack.Slack"),
        QStringLiteral("discord"),
        QStringLiteral("Discord"),
        QStringLiteral("com.discordapp.Discord"),
        QStringLiteral("webex"),
        QStringLiteral("skypeforlinux"),
        QStringLiteral("com.skype.Client"),
        QStringLiteral("telegram-desktop"),
        QStringLiteral("Telegram"),
        QStringLiteral("signal-desktop"),
        QStringLiteral("org.signal.Signal"),
        QStringLiteral("chrome"),
        QStringLiteral("google-chrome"),
        QStringLiteral("chromium"),
        QStringLiteral("chromium-browser"),
        QStringLiteral("org.chromium.Chromium"),
        QStringLiteral("epiphany"),
        QStringLiteral("org.gnome.Epiphany"),
        QStringLiteral("firefox"),
        QStringLiteral("firefox-esr"),
        QStringLiteral("firefox-bin"),
        QStringLiteral("brave"),
        QStringLiteral("msedge"),
        QStringLiteral("com.microsoft.Edge"),
        QStringLiteral("opera"),
        QStringLiteral("com.opera.Opera"),
        QStringLiteral("vivaldi-bin"),
        QStringLiteral("zen"),
        QStringLiteral("app.zen_browser.zen"),
        QStringLiteral("obs"),
        QStringLiteral("com.obsproject.Studio"),
        QStringLiteral("gnome-sound-recorder"),
        QStringLiteral("org.gnome.SoundRecorder"),
    };
    return apps;
}

std::optional<QList<MicrophoneUsers::User>> MicrophoneUsers::others(const std::optional<AudioServerState>& state,
                                                                    const QSet<qint32>& excluding)
{
    // A state without its stream list counts as unreadable too; busyElsewhere() relies on this to
    // choose its fallback.
    if (!state || !state->streams)
        return std::nullopt;
    QList<User> users;
    for (const AudioRecordingStream& stream : *state->streams) {
        if (excluding.contains(stream.pid) || !recordsFromInput(*state, stream))
            continue;
        // The pointer needs no test: recordsFromInput() has just required this source to be in the
        // same state.
        const bool echoCancel = state->source(stream.source)->isEchoCancel;
        const QString id = stream.applicationId.isEmpty() ? stream.binary : stream.applicationId;
        // A process with several streams is one user.
        const auto same = std::find_if(users.begin(), users.end(), [&](const User& user) { return user.pid == stream.pid; });
        // The echo canceller flag stays set once one stream has it, and the first id that isn't
        // empty is kept. Two streams of pid 40, the first without an id and the second from
        // "firefox", give one user called "firefox".
        if (same != users.end()) {
            same->voiceProcessing = same->voiceProcessing || echoCancel;
            if (same->bundleID.isEmpty())
                same->bundleID = id;
            continue;
        }
        users.append(User{stream.pid, id, echoCancel});
    }
    return users;
}

std::optional<QList<MicrophoneUsers::User>> MicrophoneUsers::calls(const std::optional<AudioServerState>& state,
                                                                   const QSet<qint32>& excluding)
{
    std::optional<QList<User>> users = others(state, excluding);
    // Only a list that was read is filtered, so an empty optional reaches the caller unchanged.
    if (users)
        users->removeIf([](const User& user) { return !user.isCallOrRecording(); });
    return users;
}

bool MicrophoneUsers::defaultInputRunningSomewhere(const std::optional<AudioServerState>& state)
{
    if (!state || state->defaultSource.isEmpty())
        return false;
    // The default source is looked up by name and may be absent from the list, which counts as not
    // running.
    const AudioSourceInfo* source = state->source(state->defaultSource);
    return source && source->isRunning;
}

std::optional<QList<MicrophoneUsers::User>> MicrophoneUsers::others(const QSet<qint32>& excluding,
                                                                    AudioProcesses& processes)
{
    return others(processes.read(), excluding);
}

std::optional<QList<MicrophoneUsers::User>> MicrophoneUsers::calls(const QSet<qint32>& excluding,
                                                                   AudioProcesses& processes)
{
    return calls(processes.read(), excluding);
}

bool MicrophoneUsers::isRecording(qint32 pid, AudioProcesses& processes)
{
    const std::optional<AudioServerState> state = processes.read();
    if (!state || !state->streams)
        return false;
    // One qualifying stream is enough: a process with a corked stream and a running one is
    // recording.
    return std::any_of(state->streams->begin(), state->streams->end(), [&](const AudioRecordingStream& stream) {
        return stream.pid == pid && recordsFromInput(*state, stream);
    });
}

bool MicrophoneUsers::busyElsewhere(AudioProcesses& processes)
{
    const std::optional<AudioServerState> state = processes.read();
    // The state is kept because the fallback below needs it as well. When there is no state at
    // all, the fallback answers false.
    const std::optional<QList<User>> users = others(state, {ownPid()});
    if (!users)
        return defaultInputRunningSomewhere(state);
    return !users->isEmpty();
}

bool MicrophoneUsers::defaultInputRunningSomewhere(AudioProcesses& processes)
{
    return defaultInputRunningSomewhere(processes.read());
}

qint32 MicrophoneUsers::ownPid()
{
    return qint32(::getpid());
}

} // namespace pemzo
