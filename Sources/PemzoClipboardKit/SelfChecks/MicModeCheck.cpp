/*
 * Describes the microphone's state in one line: the Mic Mode, the default input and who is
 * recording. Both entry points fill the empty seams through `Resolved`, and `line` then reads
 * everything afresh at each call. The watch prints the first line at once, then looks again about
 * once a second and prints only a line that differs. Anything in the line that changes by itself,
 * such as a time, would therefore make it print at each step.
 */
#include "PemzoClipboardKit/SelfChecks/MicModeCheck.h"

#include "PemzoClipboardKit/SelfChecks/RunLoop.h"
#include "PemzoPlatform/Accessibility/X11WindowSystem.h"
#include "PemzoPlatform/Audio/AudioProcesses.h"
#include "PemzoPlatform/Audio/QtAudioInput.h"
#include "PemzoPlatform/Settings/BundleInfo.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoSyncCore/RelativeTime.h"
#include "PemzoVoice/Capture/AudioInputDevice.h"
#include "PemzoVoice/Capture/MicMode.h"
#include "PemzoVoice/Capture/MicrophoneUsers.h"
#include "PemzoVoice/SelfChecks/CheckOutput.h"

#include <QLocale>
#include <QTime>

#include <memory>

namespace pemzo {

namespace {

// Seconds between two looks; a change that comes and goes within one step can be missed.
constexpr double watchStep = 1;

// The seams with the system's parts in the empty places, made once.
class Resolved {
public:
    explicit Resolved(const MicModeCheck::Seams& seams) : m_seams(seams)
    {
        if (!m_seams.processes)
            m_seams.processes = &AudioProcesses::system();
        if (!m_seams.windows) {
            m_windows = std::make_unique<X11WindowSystem>();
            m_seams.windows = m_windows.get();
        }
        if (!m_seams.input) {
            m_input = std::make_unique<QtAudioInput>();
            m_seams.input = m_input.get();
        }
        if (!m_seams.bundle)
            m_seams.bundle = &BundleInfo::main();
    }

    // Valid only while this object lives, as the seams may point to parts it owns.
    const MicModeCheck::Seams& seams() const { return m_seams; }

private:
    MicModeCheck::Seams m_seams;
    // These two stay null when the caller supplied the part, which then remains the caller's.
    std::unique_ptr<X11WindowSystem> m_windows;
    std::unique_ptr<QtAudioInput> m_input;
};

QString describe(const MicrophoneUsers::User& user, WindowSystem& windows)
{
    return MicrophoneUsers::name(user, windows) + QStringLiteral(" (") + user.description() + QLatin1Char(')')
        + (user.isCallOrRecording() ? QStringLiteral(", a call") : QString());
}

QString line(const MicModeCheck::Seams& seams)
{
    const QString mode = QStringLiteral("Mic Mode for ") + seams.bundle->identifier().value_or(QStringLiteral("?"))
        + QStringLiteral(": chosen ") + MicMode::name(MicMode::preferred()) + QStringLiteral(", in use ")
        + MicMode::name(MicMode::active()) + QStringLiteral("; ");

    // One reading of the server, so that the pieces agree.
    const std::optional<AudioServerState> state = seams.processes->read();
    const std::optional<AudioInputDevice> device = AudioInputDevice::current(*seams.input);
    const QString input = QStringLiteral("input ") + (device ? device->summary() : QStringLiteral("none"))
        + QStringLiteral(", running for anyone: ")
        + (MicrophoneUsers::defaultInputRunningSomewhere(state) ? QStringLiteral("yes") : QStringLiteral("no"))
        + QStringLiteral("; ");

    QStringList users;
    // When there is no list it counts as empty, and the line says "nobody".
    for (const MicrophoneUsers::User& user : MicrophoneUsers::others(state, {}).value_or(QList<MicrophoneUsers::User>()))
        users.append(describe(user, *seams.windows));
    const QString recording = QStringLiteral("recording now: ")
        + (users.isEmpty() ? QStringLiteral("nobody") : users.join(QStringLiteral(", ")));
    return mode + input + recording;
}

} // namespace

QString MicModeCheck::snapshot()
{
    return snapshot(Seams{});
}

QString MicModeCheck::snapshot(const Seams& seams)
{
    const Resolved sources(seams);
    return line(sources.seams());
}

bool MicModeCheck::run(double seconds)
{
    CheckOutput out;
    return run(seconds, Seams{}, out);
}

bool MicModeCheck::run(double seconds, const Seams& seams, CheckOutput& out)
{
    // Made once for the whole watch, so the window system and the input aren't opened anew at each
    // step.
    const Resolved sources(seams);
    QString last = line(sources.seams());
    out.line(last);
    Clock& clock = Clock::system();
    const double deadline = clock.monotonicSeconds() + seconds;
    // Tested before each step, so the watch can overrun: 2.5 seconds take three steps. With zero
    // or less, only the first line is printed.
    while (clock.monotonicSeconds() < deadline) {
        RunLoop::spin(watchStep);
        const QString next = line(sources.seams());
        // Compared without the time of day, which is added only when printing; with it, each line
        // would differ from the last.
        if (next == last)
            continue;
        out.line(RelativeTime::clockWithSeconds(QTime::currentTime(), QLocale::system()) + QLatin1Char(' ') + next);
        last = next;
    }
    return true;
}

} // namespace pemzo
