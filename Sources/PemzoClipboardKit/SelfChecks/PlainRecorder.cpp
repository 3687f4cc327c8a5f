/*
 * Records from one audio input whose source is chosen beforehand. setVoiceProcessing() settles the
 * source name, and format() and start() pass on the name held at that moment, so the choice has to
 * come before them.
 */
#include "PemzoClipboardKit/SelfChecks/PlainRecorder.h"

#include "PemzoPlatform/Audio/AudioProcesses.h"
#include "PemzoPlatform/Audio/QtAudioInput.h"

namespace pemzo {

PlainRecorder::PlainRecorder() : PlainRecorder(Services{}) {}

// A given input is taken over, but the processes object is only referred to and must outlive the
// recorder.
PlainRecorder::PlainRecorder(Services services)
    : m_input(services.input ? std::move(services.input) : std::make_unique<QtAudioInput>())
    , m_processes(services.processes ? *services.processes : AudioProcesses::system())
{
}

PlainRecorder::~PlainRecorder()
{
    m_input->setOnDeviceChange({});
    m_input->stop();
}

void PlainRecorder::setVoiceProcessing(bool on)
{
    if (!on) {
        m_source.clear();
        m_voiceProcessing = false;
        return;
    }
    const std::optional<AudioServerState> state = m_processes.read();
    if (!state)
        throw AudioInputError(QStringLiteral("no sound server answers"));
    const QString source = state->echoCancelSource();
    if (source.isEmpty())
        throw AudioInputError(noEchoCanceller);
    // Set only once both checks have passed, so a throw leaves the earlier choice in place.
    m_source = source;
    m_voiceProcessing = true;
}

AudioFormat PlainRecorder::format()
{
    return m_input->format(m_source);
}

void PlainRecorder::start(AudioInput::BufferHandler handler)
{
    m_input->start(m_source, std::move(handler));
}

void PlainRecorder::stop()
{
    m_input->stop();
}

void PlainRecorder::setOnDeviceChange(std::function<void()> handler)
{
    m_input->setOnDeviceChange(std::move(handler));
}

} // namespace pemzo
