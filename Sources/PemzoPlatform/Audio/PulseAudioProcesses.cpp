/*
 * Takes one snapshot of the sound server over a new connection. read() connects, sends three
 * requests at once (server, sources, recording streams) and runs a private main loop on the
 * calling thread until the answers are in or the deadline passes. The callbacks run inside that
 * loop and fill a Reading on read()'s stack, so they need no lock. Streams name their source only
 * by index, which read() turns into a name once everything has arrived.
 */
#include "PemzoPlatform/Audio/PulseAudioProcesses.h"

#include "PemzoPlatform/Time/Clock.h"

#include <QFileInfo>
#include <QHash>

#include <pulse/pulseaudio.h>

namespace pemzo {

namespace {

// A missing list or key gives an empty string, so callers need no null check.
QString property(const pa_proplist* properties, const char* key)
{
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// Holds a stream together with its source's index until the names of the sources are known.
struct PendingStream {
    AudioRecordingStream stream;
    quint32 sourceIndex = PA_INVALID_INDEX;
};

// Everything one read collects; the callbacks fill it in.
struct Reading {
    // Requests still unanswered: read() raises it for each one sent, and each callback lowers it
    // once, at its last call.
    int pending = 0;
    bool failed = false;
    bool streamsFailed = false;
    bool sourcesFailed = false;
    QString defaultSource;
    QList<AudioSourceInfo> sources;
    QHash<quint32, QString> sourceNames;
    QList<PendingStream> streams;
};

void onServer(pa_context*, const pa_server_info* info, void* data)
{
    auto* reading = static_cast<Reading*>(data);
    // On failure info is null; the default source then stays empty, but the request still counts
    // as answered below.
    if (info && info->default_source_name)
        reading->defaultSource = QString::fromUtf8(info->default_source_name);
    --reading->pending;
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* reading = static_cast<Reading*>(data);
    if (eol < 0)
        reading->sourcesFailed = true;
    // The server calls this once per source with eol 0, then a last time with a positive eol at
    // the end of the list or a negative one on an error. That last call carries no source, so it
    // must return before info is read.
    if (eol != 0) {
        --reading->pending;
        return;
    }
    AudioSourceInfo source;
    source.name = QString::fromUtf8(info->name);
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    source.isRunning = info->state == PA_SOURCE_RUNNING;
    source.isEchoCancel = PulseAudioProcesses::isEchoCancel(
        source.name, QString::fromUtf8(info->driver ? info->driver : ""), property(info->proplist, "node.name"));
    reading->sourceNames.insert(info->index, source.name);
    reading->sources.append(source);
}

void onSourceOutput(pa_context*, const pa_source_output_info* info, int eol, void* data)
{
    auto* reading = static_cast<Reading*>(data);
    if (eol < 0)
        reading->streamsFailed = true;
    if (eol != 0) {
        --reading->pending;
        return;
    }
    PendingStream pending;
    bool ok = false;
    // The process id arrives as text. A missing, non-numeric or non-positive one becomes 0.
    const qint32 pid = property(info->proplist, PA_PROP_APPLICATION_PROCESS_ID).toInt(&ok);
    pending.stream.pid = ok && pid > 0 ? pid : 0;
    pending.stream.applicationId = property(info->proplist, PA_PROP_APPLICATION_ID);
    // Keeps only the file name: "/usr/bin/arecord" becomes "arecord".
    pending.stream.binary = QFileInfo(property(info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY)).fileName();
    pending.stream.corked = info->corked != 0;
    pending.sourceIndex = info->source;
    reading->streams.append(pending);
}

void onState(pa_context* context, void* data)
{
    auto* reading = static_cast<Reading*>(data);
    const pa_context_state_t state = pa_context_get_state(context);
    // Either state means that no more answers will come, so the flag ends the waiting early
    // instead of at the deadline.
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED)
        reading->failed = true;
}

// Runs the loop until `done` or the deadline; false on the deadline.
template<typename Done>
bool runUntil(pa_mainloop* loop, double deadline, Done done)
{
    while (!done()) {
        const double left = deadline - Clock::system().monotonicSeconds();
        if (left <= 0)
            return false;
        // The poll timeout is in microseconds, so 0.25 s left gives 250001. The added one keeps a
        // remainder below a microsecond from becoming a zero timeout, which would not wait at all.
        if (pa_mainloop_prepare(loop, int(left * 1e6) + 1) < 0 || pa_mainloop_poll(loop) < 0
            || pa_mainloop_dispatch(loop) < 0)
            return false;
    }
    return true;
}

} // namespace

PulseAudioProcesses::PulseAudioProcesses(QString server, double timeoutSeconds)
    : m_server(std::move(server)), m_timeout(timeoutSeconds)
{
}

bool PulseAudioProcesses::isEchoCancel(const QString& name, const QString& driver, const QString& nodeName)
{
    // The driver must match exactly, while the source and node names are compared in lower case
    // and with either a hyphen or an underscore.
    if (driver.contains(QLatin1String("module-echo-cancel")))
        return true;
    for (const QString& text : {name, nodeName}) {
        const QString folded = text.toLower();
        if (folded.contains(QLatin1String("echo-cancel")) || folded.contains(QLatin1String("echo_cancel")))
            return true;
    }
    return false;
}

std::optional<AudioServerState> PulseAudioProcesses::read()
{
    // One deadline covers both connecting and waiting for the answers, so slow connecting leaves
    // less time for the rest.
    const double deadline = Clock::system().monotonicSeconds() + m_timeout;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop)
        return std::nullopt;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Pemzo");
    Reading reading;
    std::optional<AudioServerState> result;
    if (context) {
        pa_context_set_state_callback(context, onState, &reading);
        const QByteArray server = m_server.toUtf8();
        // A null server name lets the library choose the default server. PA_CONTEXT_NOAUTOSPAWN
        // keeps a mere reading from starting a server that isn't running.
        const bool connecting = pa_context_connect(context, m_server.isEmpty() ? nullptr : server.constData(),
                                                   PA_CONTEXT_NOAUTOSPAWN, nullptr)
            >= 0;
        const bool ready = connecting && runUntil(loop, deadline, [&] {
            return reading.failed || pa_context_get_state(context) == PA_CONTEXT_READY;
        });
        if (ready && !reading.failed) {
            const auto ask = [&](pa_operation* operation) {
                if (operation) {
                    // Counting after the request was made is early enough, because callbacks run
                    // only from within runUntil(). The unref gives up just this reference; the
                    // request itself goes on.
                    ++reading.pending;
                    pa_operation_unref(operation);
                }
                return operation != nullptr;
            };
            const bool server = ask(pa_context_get_server_info(context, onServer, &reading));
            const bool sources = ask(pa_context_get_source_info_list(context, onSource, &reading));
            const bool streams = ask(pa_context_get_source_output_info_list(context, onSourceOutput, &reading));
            // A request that could not be sent never gets a callback, so its failure has to be
            // noted here.
            reading.sourcesFailed = reading.sourcesFailed || !sources;
            reading.streamsFailed = reading.streamsFailed || !streams;
            const bool answered = (server || sources || streams)
                && runUntil(loop, deadline, [&] { return reading.failed || reading.pending == 0; });
            // Without the sources there is no result at all, whereas failed streams still give a
            // state, with its streams set to none.
            if (answered && !reading.failed && !reading.sourcesFailed) {
                AudioServerState state;
                state.defaultSource = reading.defaultSource;
                state.sources = reading.sources;
                if (!reading.streamsFailed) {
                    QList<AudioRecordingStream> list;
                    for (PendingStream& pending : reading.streams) {
                        // Done only now because the stream's source may not have been listed when
                        // the stream arrived. An index with no known source gives an empty name.
                        pending.stream.source = reading.sourceNames.value(pending.sourceIndex);
                        list.append(pending.stream);
                    }
                    state.streams = list;
                }
                result = state;
            }
        }
        // The context uses the loop's API, so it goes first and the loop last. Disconnecting can
        // still call onState, which needs the Reading alive.
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return result;
}

} // namespace pemzo
