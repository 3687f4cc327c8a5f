#pragma once

#include <QByteArray>

#include <memory>

struct AVIOContext;

namespace pemzo {

// libavformat I/O over bytes in memory, so the codec never makes a file:
// either reading (and seeking in) given bytes, or writing into bytes that grow
// as the muxer writes and seeks back to fill in sizes.
class MemoryAvio {
    Q_DISABLE_COPY(MemoryAvio)
public:
    // Nothing when libavformat can't allocate the context.
    [[nodiscard]] static std::unique_ptr<MemoryAvio> reading(QByteArray bytes);
    [[nodiscard]] static std::unique_ptr<MemoryAvio> writing();
    ~MemoryAvio();

    AVIOContext* context() const { return m_context; }
    // What was written, once the context is flushed.
    [[nodiscard]] QByteArray written();

private:
    explicit MemoryAvio(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    bool open(bool write);

    static int read(void* opaque, uint8_t* buffer, int size);
    static int write(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    QByteArray m_bytes;
    qint64 m_position = 0;
    AVIOContext* m_context = nullptr;
};

} // namespace pemzo
