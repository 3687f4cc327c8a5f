/*
 * Captures microphone audio with Qt Multimedia and hands it over as timed float buffers, while a
 * libpulse thread watches the server's sources. Device lookup, opening and closing run on the
 * control thread; Tap cuts the incoming bytes into whole frames and posts them to the tap thread,
 * where the handler runs. A change seen by DeviceWatch goes from the libpulse thread to the
 * control thread, waits there to settle, and then reaches the device change handler on the tap
 * thread. The source must stop before its Tap goes, and the watch before both threads.
 */
#include "PemzoPlatform/Audio/QtAudioInput.h"

#include "PemzoPlatform/Time/ThreadScheduler.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QIODevice>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QStringList>

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcAudio, "app.pemzo.mac.audio")

// Close to the 1024 frames per buffer that the capture is built around.
constexpr int framesPerBuffer = 1024;
// Module loads and default switches come as bursts of events; one look after
// they settle also gives Qt's own device list time to catch up.
constexpr double settleSeconds = 0.1;
// Two seconds between a lost or refused connection and the next attempt.
constexpr int reconnectMicroseconds = 2'000'000;

} // namespace

// Follows the server's default source and its ordinary sources through a
// libpulse subscription, and says when either changes. Qt 6.4 neither tracks
// the default source nor reports its devices changing.
class QtAudioInput::DeviceWatch {
    // libpulse holds this object's address as callback data, so the object must stay where it was
    // built.
    Q_DISABLE_COPY(DeviceWatch)
public:
    explicit DeviceWatch(std::function<void()> onChange) : m_onChange(std::move(onChange))
    {
        // Without a loop the watch does nothing: defaultSource() stays empty and findDevice()
        // falls back to Qt's own default.
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            return;
        pa_threaded_mainloop_set_name(m_loop, "pemzo-audio-watch");
        pa_threaded_mainloop_lock(m_loop);
        connect();
        pa_threaded_mainloop_unlock(m_loop);
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }

    ~DeviceWatch()
    {
        if (!m_loop)
            return;
        // The lock keeps callbacks out while the timer and the context are taken down; m_closing
        // stops retryLater() from arming a new timer meanwhile.
        pa_threaded_mainloop_lock(m_loop);
        m_closing = true;
        if (m_retry)
            pa_threaded_mainloop_get_api(m_loop)->time_free(m_retry);
        dropContext();
        pa_threaded_mainloop_unlock(m_loop);
        // Stopping waits for the loop's thread to end, and that thread needs the lock to finish,
        // so the lock must be released first.
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    // The server's default source; empty until the server has said.
    QString defaultSource() const
    {
        // Guarded by m_lock and not by the loop's lock, so the control thread can read it without
        // waiting for a libpulse callback to finish.
        const QMutexLocker locker(&m_lock);
        return m_default;
    }

private:
    // One look at the server, filled in by onServer() and then onSource(). It is heap-allocated
    // because it outlives the call that starts it; whichever step ends the chain deletes it.
    struct Refresh {
        DeviceWatch* watch;
        QString defaultSource;
        QStringList sources;
    };

    void connect()
    {
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Pemzo");
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, &DeviceWatch::onState, this);
        pa_context_set_subscribe_callback(m_context, &DeviceWatch::onEvent, this);
        // A null server name means the session's default server, and the flag keeps libpulse from
        // launching one when none is running.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            retryLater();
    }

    void dropContext()
    {
        if (!m_context)
            return;
        // Disconnecting changes the context's state, so the callbacks go first; otherwise
        // onState() would take our own disconnect for a lost server and ask for a retry.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    // The failed context is dropped when the retry comes, outside its own callback.
    void retryLater()
    {
        // One failure may be reported both by the connect call and through onState(); a timer
        // already pending covers both.
        if (m_closing || m_retry)
            return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_loop);
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), reconnectMicroseconds);
        m_retry = api->time_new(api, &when, &DeviceWatch::onRetry, this);
    }

    void refresh()
    {
        auto* refresh = new Refresh{this, {}, {}};
        // The returned operation is only a handle, so releasing it at once doesn't cancel the
        // request. No operation means no callback will come, and the Refresh must be deleted here.
        pa_operation* operation = pa_context_get_server_info(m_context, &DeviceWatch::onServer, refresh);
        if (operation)
            pa_operation_unref(operation);
        else
            delete refresh;
    }

    void settle(Refresh* refresh)
    {
        // Sorted so that the server listing the same sources in another order doesn't count as a
        // change.
        refresh->sources.sort();
        // With default "a" and sources "b 48000 2" and "a 48000 1", the signature is the lines
        // "a", "a 48000 1", "b 48000 2". A new default, a source added or removed, or a new rate
        // or channel count alters it.
        const QString signature = refresh->defaultSource + QLatin1Char('\n') + refresh->sources.join(QLatin1Char('\n'));
        bool changed = false;
        {
            const QMutexLocker locker(&m_lock);
            m_default = refresh->defaultSource;
            // The first answer only sets the baseline. m_known survives a reconnect, so a server
            // that comes back with the same sources causes no report, and one that comes back with
            // others does.
            changed = m_known && signature != m_signature;
            m_known = true;
            m_signature = signature;
        }
        // Called after m_lock is released, since the mutex isn't recursive and a callback that
        // asked for defaultSource() would otherwise deadlock.
        if (changed)
            m_onChange();
    }

    static void onState(pa_context* context, void* data)
    {
        auto* watch = static_cast<DeviceWatch*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            // Subscribed before the first look is requested, so a change that happens between the
            // two still brings an event.
            pa_operation* operation = pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER), nullptr,
                nullptr);
            if (operation)
                pa_operation_unref(operation);
            watch->refresh();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // Only a timer is armed here; the context is still in use by its caller.
            watch->retryLater();
            break;
        default:
            break;
        }
    }

    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data)
    {
        // Volume and mute changes also arrive as source events. They cost a refresh, but the
        // unchanged signature in settle() keeps them from being reported.
        const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SERVER)
            static_cast<DeviceWatch*>(data)->refresh();
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data)
    {
        auto* watch = static_cast<DeviceWatch*>(data);
        // Freed and cleared before connecting, because retryLater() ignores a new failure for as
        // long as m_retry is set.
        api->time_free(event);
        watch->m_retry = nullptr;
        watch->dropContext();
        if (!watch->m_closing)
            watch->connect();
    }

    static void onServer(pa_context* context, const pa_server_info* info, void* data)
    {
        auto* refresh = static_cast<Refresh*>(data);
        if (info && info->default_source_name)
            refresh->defaultSource = QString::fromUtf8(info->default_source_name);
        // The second step of the look: the same Refresh moves on to the source list, and from here
        // onSource() owns it.
        pa_operation* operation = pa_context_get_source_info_list(context, &DeviceWatch::onSource, refresh);
        if (operation)
            pa_operation_unref(operation);
        else
            delete refresh;
    }

    static void onSource(pa_context*, const pa_source_info* info, int eol, void* data)
    {
        auto* refresh = static_cast<Refresh*>(data);
        // libpulse calls this once per source with eol 0, then once more without a source:
        // positive at the end of the list, negative on an error. After an error the partial list
        // is thrown away and the last known state stands.
        if (eol != 0) {
            if (eol > 0)
                refresh->watch->settle(refresh);
            delete refresh;
            return;
        }
        // A source that monitors a sink carries what is being played and isn't a microphone, so it
        // is left out of the signature.
        if (info->monitor_of_sink == PA_INVALID_INDEX)
            refresh->sources.append(QStringLiteral("%1 %2 %3")
                                        .arg(QString::fromUtf8(info->name))
                                        .arg(info->sample_spec.rate)
                                        .arg(info->sample_spec.channels));
    }

    std::function<void()> m_onChange;
    // The loop's lock, which libpulse holds while it runs callbacks, guards the context, the retry
    // timer and m_closing.
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_time_event* m_retry = nullptr;
    bool m_closing = false;

    // Guards the results below, which the loop's thread writes and the control thread reads.
    mutable QMutex m_lock;
    QString m_default;
    QString m_signature;
    bool m_known = false;
};

// Receives the audio source's bytes on the control thread and sends whole
// frames on to the tap thread.
class QtAudioInput::Tap final : public QIODevice {
public:
    // The handler is held through a shared pointer so that each posted buffer carries a cheap
    // reference. Buffers still queued when the Tap is destroyed keep the handler alive.
    Tap(AudioFormat format, BufferHandler handler, ThreadScheduler& tapThread, Clock& clock)
        : m_format(format)
        , m_handler(std::make_shared<const BufferHandler>(std::move(handler)))
        , m_tapThread(tapThread)
        , m_clock(clock)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    // The device is only written to, so a read reports an error.
    qint64 readData(char*, qint64) override { return -1; }

    qint64 writeData(const char* data, qint64 length) override
    {
        // Writes may end in the middle of a frame. In stereo a frame is 8 bytes: a write of 20
        // bytes sends 2 frames and keeps 4 bytes, and a following write of 12 makes 16, which is 2
        // more frames.
        m_partial.append(data, length);
        const qsizetype frameBytes = qsizetype(sizeof(float)) * m_format.channels;
        const qsizetype frames = m_partial.size() / frameBytes;
        if (frames == 0)
            return length;
        // Each buffer gets its own copy, since m_partial changes with the next write while the tap
        // thread may still be reading.
        auto samples = std::make_shared<QList<float>>(frames * m_format.channels);
        std::memcpy(samples->data(), m_partial.constData(), size_t(frames * frameBytes));
        // The buffer's time is that of its first frame: 1024 frames at 48000 Hz start about 21.3
        // ms before now.
        m_partial.remove(0, frames * frameBytes);
        // The bytes arrive when the last frame was captured.
        const double time = m_clock.monotonicSeconds() - double(frames) / m_format.sampleRate;
        // The closure captures no pointer to the Tap, so it may run after the Tap is gone. The
        // samples live only as long as the closure; a handler that wants them later must copy
        // them.
        m_tapThread.post([samples, handler = m_handler, format = m_format, frames, time] {
            AudioBuffer buffer;
            buffer.data = samples->constData();
            buffer.frames = frames;
            buffer.format = format;
            buffer.time = time;
            (*handler)(buffer);
        });
        // The whole length is reported as taken, including the bytes kept back for the next frame.
        return length;
    }

private:
    AudioFormat m_format;
    std::shared_ptr<const BufferHandler> m_handler;
    ThreadScheduler& m_tapThread;
    Clock& m_clock;
    QByteArray m_partial;
};

// An open input. The source writes into the tap, so the destructor stops and destroys the source
// before the tap.
struct QtAudioInput::Open {
    std::unique_ptr<Tap> tap;
    std::unique_ptr<QAudioSource> source;

    ~Open()
    {
        if (source)
            source->stop();
        source.reset();
        tap.reset();
    }
};

namespace {

// The Qt device of a source; the default is the server's, which Qt 6.4 reads
// only once. A monitor, which Qt doesn't list, gives no device.
QAudioDevice findDevice(const QString& source, const QString& serverDefault)
{
    // An empty source means the default. A named source that isn't found gives a null device and
    // doesn't fall back to the default.
    const QString id = source.isEmpty() ? serverDefault : source;
    if (id.isEmpty())
        return QMediaDevices::defaultAudioInput();
    const QByteArray wanted = id.toUtf8();
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    const auto found = std::find_if(inputs.begin(), inputs.end(),
                                    [&](const QAudioDevice& device) { return device.id() == wanted; });
    return found == inputs.end() ? QAudioDevice() : *found;
}

AudioFormat formatOf(const QAudioDevice& device)
{
    // A null device gives a default-constructed format, which start() checks with isValid() before
    // it opens anything.
    if (device.isNull())
        return {};
    const QAudioFormat preferred = device.preferredFormat();
    return AudioFormat{double(preferred.sampleRate()), preferred.channelCount()};
}

} // namespace

QtAudioInput::QtAudioInput(Clock& clock)
    : m_clock(clock)
    , m_tapThread(std::make_unique<ThreadScheduler>(QStringLiteral("app.pemzo.mac.audio.tap")))
    , m_control(std::make_unique<ThreadScheduler>(QStringLiteral("app.pemzo.mac.audio.control")))
{
    // Runs on libpulse's thread, so it only posts; m_settle belongs to the control thread. The
    // watch is built last because its callback may come at once and needs m_control.
    m_watch = std::make_unique<DeviceWatch>([this] { m_control->post([this] { devicesChanged(); }); });
}

QtAudioInput::~QtAudioInput()
{
    // The watch goes first, since its callback posts to m_control. The timer and the source are
    // then destroyed on the control thread they belong to, and the tap thread goes last because
    // the Tap posts to it.
    m_watch.reset();
    m_control->sync([this] {
        m_settle.reset();
        closeOnControl();
    });
    m_control.reset();
    m_tapThread.reset();
}

// Posted and not waited for, so the caller isn't held up by the connection.
void QtAudioInput::prepare()
{
    // The first use of Qt's device list connects Qt to the sound server.
    m_control->post([] { (void)QMediaDevices::audioInputs(); });
}

AudioFormat QtAudioInput::format(const QString& source)
{
    AudioFormat format;
    m_control->sync([&] { format = formatOf(findDevice(source, m_watch->defaultSource())); });
    return format;
}

std::optional<QString> QtAudioInput::description(const QString& source)
{
    std::optional<QString> text;
    m_control->sync([&] {
        const QAudioDevice device = findDevice(source, m_watch->defaultSource());
        if (!device.isNull())
            text = device.description();
    });
    return text;
}

void QtAudioInput::start(const QString& source, BufferHandler handler)
{
    m_control->sync([&] {
        // The old input is closed before the new one is looked up, so a start that throws leaves
        // nothing open.
        closeOnControl();
        const QAudioDevice device = findDevice(source, m_watch->defaultSource());
        const AudioFormat format = formatOf(device);
        if (!format.isValid())
            throw AudioInputError(QStringLiteral("No microphone"));
        QAudioFormat wanted;
        wanted.setSampleRate(int(format.sampleRate));
        wanted.setChannelCount(format.channels);
        wanted.setSampleFormat(QAudioFormat::Float);

        auto open = std::make_unique<Open>();
        open->tap = std::make_unique<Tap>(format, std::move(handler), *m_tapThread, m_clock);
        open->source = std::make_unique<QAudioSource>(device, wanted);
        // The size is in bytes: for stereo, 1024 frames of 2 channels of 4 bytes make 8192. It has
        // to be set before the source starts.
        open->source->setBufferSize(framesPerBuffer * format.channels * int(sizeof(float)));
        // The source is also the connection's context object, so the raw pointer in the lambda
        // can't outlive it.
        QObject::connect(open->source.get(), &QAudioSource::stateChanged, open->source.get(),
                         [source = open->source.get()](QAudio::State state) {
                             if (state == QAudio::StoppedState && source->error() != QAudio::NoError)
                                 qCWarning(lcAudio) << "the audio source stopped with error" << source->error();
                         });
        open->source->start(open->tap.get());
        // QAudioSource::start() returns nothing for a device it writes to; a refusal shows only in
        // error(). Throwing here destroys the half-open input, as m_open is set only on success.
        if (open->source->error() != QAudio::NoError)
            throw AudioInputError(QStringLiteral("the sound server refused the input (error %1)")
                                      .arg(int(open->source->error())));
        m_open = std::move(open);
    });
}

void QtAudioInput::stop()
{
    m_control->sync([this] { closeOnControl(); });
}

void QtAudioInput::release()
{
    // Nothing is held between starts: every stop closes the source.
}

void QtAudioInput::setOnDeviceChange(std::function<void()> handler)
{
    const QMutexLocker locker(&m_lock);
    m_onDeviceChange = std::move(handler);
}

void QtAudioInput::simulateDeviceChange()
{
    // Skips the settling time and goes straight to the handler.
    postDeviceChange();
}

void QtAudioInput::closeOnControl()
{
    m_open.reset();
}

void QtAudioInput::devicesChanged()
{
    // Each change overwrites the handle of the previous wait and starts a new wait of 0.1 s.
    m_settle = m_control->after(settleSeconds, [this] { postDeviceChange(); });
}

void QtAudioInput::postDeviceChange()
{
    std::function<void()> handler;
    {
        const QMutexLocker locker(&m_lock);
        // Copied under the lock and called later without it, so the handler may itself call
        // setOnDeviceChange().
        handler = m_onDeviceChange;
    }
    if (handler)
        m_tapThread->post(std::move(handler));
}

} // namespace pemzo
