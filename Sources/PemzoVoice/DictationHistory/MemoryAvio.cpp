/*
 * Gives libavformat a byte array to work on through three callbacks that share one array and one
 * position. The context keeps a plain pointer to its MemoryAvio, so the object must stay in place
 * and outlive every use of the context. Output passes through the context's own buffer first, and
 * written() flushes that before handing the bytes out.
 */
#include "PemzoVoice/DictationHistory/MemoryAvio.h"

#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace pemzo {

namespace {

constexpr int bufferSize = 32 * 1024;

} // namespace

std::unique_ptr<MemoryAvio> MemoryAvio::reading(QByteArray bytes)
{
    std::unique_ptr<MemoryAvio> io(new MemoryAvio(std::move(bytes)));
    return io->open(false) ? std::move(io) : nullptr;
}

std::unique_ptr<MemoryAvio> MemoryAvio::writing()
{
    std::unique_ptr<MemoryAvio> io(new MemoryAvio({}));
    return io->open(true) ? std::move(io) : nullptr;
}

MemoryAvio::~MemoryAvio()
{
    // libavformat may have replaced the buffer given at creation, so the one the context holds now
    // is freed. avio_context_free doesn't free it, and accepts the null left by a failed open.
    if (m_context)
        av_freep(&m_context->buffer);
    avio_context_free(&m_context);
}

bool MemoryAvio::open(bool forWriting)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer)
        return false;
    m_context = avio_alloc_context(buffer, bufferSize, forWriting ? 1 : 0, this, forWriting ? nullptr : &read,
                                   forWriting ? &write : nullptr, &seek);
    // Without a context the destructor has no way to reach the buffer, so it is freed here.
    if (!m_context) {
        av_free(buffer);
        return false;
    }
    return true;
}

QByteArray MemoryAvio::written()
{
    avio_flush(m_context);
    return m_bytes;
}

int MemoryAvio::read(void* opaque, uint8_t* buffer, int size)
{
    auto* io = static_cast<MemoryAvio*>(opaque);
    const qint64 left = io->m_bytes.size() - io->m_position;
    // The end must be reported as AVERROR_EOF; a count of 0 isn't the end-of-file signal for this
    // callback.
    if (left <= 0)
        return AVERROR_EOF;
    const int count = int(std::min<qint64>(left, size));
    std::memcpy(buffer, io->m_bytes.constData() + io->m_position, size_t(count));
    io->m_position += count;
    return count;
}

int MemoryAvio::write(void* opaque, uint8_t* buffer, int size)
{
    auto* io = static_cast<MemoryAvio*>(opaque);
    const qint64 end = io->m_position + size;
    // Grows only past the end: with 100 bytes, writing 4 at 40 overwrites in place, while writing
    // 4 at 98 makes it 102.
    if (end > io->m_bytes.size())
        io->m_bytes.resize(end);
    std::memcpy(io->m_bytes.data() + io->m_position, buffer, size_t(size));
    io->m_position = end;
    return size;
}

int64_t MemoryAvio::seek(void* opaque, int64_t offset, int whence)
{
    auto* io = static_cast<MemoryAvio*>(opaque);
    const qint64 size = io->m_bytes.size();
    qint64 target = 0;
    // AVSEEK_FORCE is a flag that can be combined with the others, so it is masked off first.
    // AVSEEK_SIZE asks for the size and must not move the position.
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
        return size;
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = io->m_position + offset;
        break;
    case SEEK_END:
        target = size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    // The end itself is a valid target, for appending. Refusing anything beyond it means a write
    // never leaves a gap of unset bytes.
    if (target < 0 || target > size)
        return AVERROR(EINVAL);
    io->m_position = target;
    return target;
}

} // namespace pemzo
