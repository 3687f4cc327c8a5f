/*
 * Imitates a sound server in memory: the test sets up sources and failures, start() records a
 * handler, and the push methods call that handler on the test's own thread. One mutex guards all
 * the state, and handlers are called only after it is released. Handlers of earlier starts are
 * kept, so that a test can deliver a late buffer to a source that was already replaced or stopped.
 */
#include "PemzoPlatform/Audio/MemoryAudioInput.h"

namespace pemzo {

MemoryAudioInput::MemoryAudioInput()
{
    m_sources.insert(QString(), AudioFormat{48000, 2});
}

void MemoryAudioInput::prepare()
{
    const QMutexLocker locker(&m_lock);
    ++m_prepares;
}

AudioFormat MemoryAudioInput::format(const QString& source)
{
    const QMutexLocker locker(&m_lock);
    return m_sources.value(source);
}

std::optional<QString> MemoryAudioInput::description(const QString& source)
{
    const QMutexLocker locker(&m_lock);
    if (!m_sources.contains(source))
        return std::nullopt;
    // A known source without a description of its own answers with its name, which for the default
    // source is the empty string.
    return m_descriptions.value(source, source);
}

void MemoryAudioInput::start(const QString& source, BufferHandler handler)
{
    const QMutexLocker locker(&m_lock);
    // Replacing an open source counts as a stop, and it happens before the checks below, so a
    // start that then fails leaves nothing open.
    if (m_open) {
        m_open = false;
        ++m_stops;
    }
    // Scripted failures come before the source check, so an open of an unknown source uses one up
    // too.
    if (m_failOpens > 0) {
        --m_failOpens;
        throw AudioInputError(m_failReason);
    }
    if (!m_sources.value(source).isValid())
        throw AudioInputError(QStringLiteral("no such source"));
    // Reached only by a successful start, so both lists grow together and the same index in each
    // means the same start.
    m_handlers.append(std::move(handler));
    m_started.append(source);
    m_openSource = source;
    m_open = true;
}

void MemoryAudioInput::stop()
{
    const QMutexLocker locker(&m_lock);
    if (m_open) {
        m_open = false;
        ++m_stops;
    }
}

void MemoryAudioInput::release()
{
    const QMutexLocker locker(&m_lock);
    ++m_releases;
}

void MemoryAudioInput::setOnDeviceChange(std::function<void()> handler)
{
    const QMutexLocker locker(&m_lock);
    m_onDeviceChange = std::move(handler);
}

void MemoryAudioInput::simulateDeviceChange()
{
    // The handler is copied out and called without the lock. The mutex isn't recursive, so a
    // handler that called start() or stop() under it would deadlock.
    std::function<void()> handler;
    {
        const QMutexLocker locker(&m_lock);
        handler = m_onDeviceChange;
    }
    if (handler)
        handler();
}

void MemoryAudioInput::setSource(const QString& name, AudioFormat format)
{
    const QMutexLocker locker(&m_lock);
    // Taking a source away leaves its description in place, which applies again if the source
    // returns.
    if (format.isValid())
        m_sources.insert(name, format);
    else
        m_sources.remove(name);
}

void MemoryAudioInput::setDescription(const QString& name, const QString& description)
{
    const QMutexLocker locker(&m_lock);
    m_descriptions.insert(name, description);
}

void MemoryAudioInput::failNextOpens(int count, const QString& reason)
{
    const QMutexLocker locker(&m_lock);
    m_failOpens = count;
    m_failReason = reason;
}

bool MemoryAudioInput::push(const QList<float>& samples, AudioFormat format, std::optional<double> time)
{
    AudioBuffer buffer;
    buffer.data = samples.constData();
    // Frames are samples divided by channels: 960 samples in stereo make 480 frames. Zero channels
    // give zero frames instead of a division by zero.
    buffer.frames = format.channels > 0 ? samples.size() / format.channels : 0;
    buffer.format = format;
    buffer.time = time;
    return push(buffer);
}

bool MemoryAudioInput::push(const AudioBuffer& buffer)
{
    BufferHandler handler;
    {
        const QMutexLocker locker(&m_lock);
        if (!m_open)
            return false;
        // While a source is open the list can't be empty, and its last handler belongs to that
        // source, since start() appends before it sets m_open.
        handler = m_handlers.constLast();
    }
    handler(buffer);
    return true;
}

bool MemoryAudioInput::pushToStart(int start, const AudioBuffer& buffer)
{
    BufferHandler handler;
    {
        const QMutexLocker locker(&m_lock);
        // Whether a source is open doesn't matter here; only the index must name a successful
        // start.
        if (start < 0 || start >= m_handlers.size())
            return false;
        handler = m_handlers.at(start);
    }
    handler(buffer);
    return true;
}

bool MemoryAudioInput::isOpen() const
{
    const QMutexLocker locker(&m_lock);
    return m_open;
}

QString MemoryAudioInput::openSource() const
{
    const QMutexLocker locker(&m_lock);
    // Keeps the last name after stop(), so isOpen() has to tell whether it is still open.
    return m_openSource;
}

QStringList MemoryAudioInput::startedSources() const
{
    const QMutexLocker locker(&m_lock);
    return m_started;
}

int MemoryAudioInput::starts() const
{
    const QMutexLocker locker(&m_lock);
    // Failed opens add no handler and so aren't counted.
    return int(m_handlers.size());
}

int MemoryAudioInput::stops() const
{
    const QMutexLocker locker(&m_lock);
    return m_stops;
}

int MemoryAudioInput::releases() const
{
    const QMutexLocker locker(&m_lock);
    return m_releases;
}

int MemoryAudioInput::prepares() const
{
    const QMutexLocker locker(&m_lock);
    return m_prepares;
}

} // namespace pemzo
