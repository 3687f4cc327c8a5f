#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <memory>

struct z_stream_s;

namespace pemzo {

// The streaming decoder of raw DEFLATE data (RFC 1951) that a trained file's
// pieces carry after their zlib header. Every decoder call gets the same
// 1 MiB of output room; each block it fills is handed on as a copy. One
// owner, never shared.
class Inflater final {
    Q_DISABLE_COPY(Inflater)
public:
    static constexpr qsizetype outBytes = 0x100000;
    // Takes one block of output; what it throws ends the run.
    using Deliver = std::function<void(QByteArray block)>;

    // Throws ModelError badStream "zlib" when the decoder can't be started.
    Inflater();
    ~Inflater();

    // Decodes the data, handing each block on, until the decoder wants
    // more input, or, with `final`, until the stream ends. Data after the end
    // is ignored. Throws ModelError badStream "inflate" when the stream is
    // damaged, or ends short of its end with `final`.
    void run(QByteArrayView data, bool final, const Deliver& deliver);
    // The decoder has reported the end of the stream.
    bool ended() const { return m_ended; }

private:
    std::unique_ptr<z_stream_s> m_stream;
    bool m_ended = false;
    std::unique_ptr<unsigned char[]> m_out;
};

} // namespace pemzo
