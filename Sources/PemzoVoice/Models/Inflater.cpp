#include "PemzoVoice/Models/Inflater.h"

#include "PemzoVoice/Models/VoiceModelStore.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace pemzo {

namespace {

using ModelError = VoiceModelStore::ModelError;

// zlib's answers as the three outcomes the callers know.
enum class Outcome { more, end, error };

Outcome outcome(int status, bool final)
{
    switch (status) {
    case Z_OK: return Outcome::more;
    // No progress was possible: the decoder waits for input, which with
    // `final` will never come.
    case Z_BUF_ERROR: return final ? Outcome::error : Outcome::more;
    case Z_STREAM_END: return Outcome::end;
    default: return Outcome::error;
    }
}

} // namespace

Inflater::Inflater() : m_stream(std::make_unique<z_stream_s>()), m_out(std::make_unique<unsigned char[]>(outBytes))
{
    // -15: raw DEFLATE with the largest window; the zlib header is checked by
    // the caller, and the Adler-32 trailer is never needed.
    if (inflateInit2(m_stream.get(), -MAX_WBITS) != Z_OK)
        throw ModelError(ModelError::badStream, QStringLiteral("zlib"));
}

Inflater::~Inflater()
{
    inflateEnd(m_stream.get());
}

void Inflater::run(QByteArrayView data, bool final, const Deliver& deliver)
{
    if (m_ended)
        return;
    z_stream& stream = *m_stream;
    const auto* next = reinterpret_cast<const Bytef*>(data.data());
    qsizetype left = data.size();
    Outcome last = Outcome::more;
    for (;;) {
        // zlib counts input in 32 bits; a larger piece is fed in turns.
        const auto chunk = uInt(std::min<qsizetype>(left, UINT_MAX));
        stream.next_in = const_cast<Bytef*>(next);
        stream.avail_in = chunk;
        stream.next_out = m_out.get();
        stream.avail_out = uInt(outBytes);
        last = outcome(inflate(&stream, Z_NO_FLUSH), final);
        next += chunk - stream.avail_in;
        left -= chunk - stream.avail_in;
        const qsizetype produced = outBytes - stream.avail_out;
        if (produced > 0)
            deliver(QByteArray(reinterpret_cast<const char*>(m_out.get()), produced));
        if (last != Outcome::more)
            break;
        // Room used up: the decoder may hold more output without more input.
        if (left > 0 || stream.avail_out == 0 || final)
            continue;
        return;
    }
    if (last == Outcome::end) {
        m_ended = true;
        return;
    }
    throw ModelError(ModelError::badStream, QStringLiteral("inflate"));
}

} // namespace pemzo
