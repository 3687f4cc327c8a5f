/*
 * Turns recordings of mono float samples into AAC or Apple Lossless CAF bytes, and CAF or MP4
 * bytes back into samples. Encoding passes the samples in slices to a RecordingEncoder, whose
 * FrameEncoder cuts them into codec frames and gives each finished packet to a sink: CafWriter for
 * AAC, libavformat's muxer for lossless. Decoding checks a CAF file's chunks and packet table by
 * hand before libavformat opens it, then cuts the encoder's priming and padding by the numbers in
 * that table. Both encoders must be opened, written to and finished in that order.
 */
#include "PemzoVoice/DictationHistory/DictationAudio.h"

#include "PemzoVoice/DictationHistory/CafWriter.h"
#include "PemzoVoice/DictationHistory/MemoryAvio.h"
#include "PemzoVoice/Media/FFmpegLog.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace pemzo {

namespace {

constexpr int sampleRate = int(DictationAudio::format.sampleRate);
// Decoded recordings are held in one list; anything longer is refused.
constexpr qint64 frameLimit = std::numeric_limits<qint32>::max();
// Magnitudes above this aren't digital silence.
constexpr float silenceLevel = 0.000003f;
// Apple Lossless's format flag for 16-bit source data.
constexpr quint32 losslessSixteenBits = 1;

// The libav free functions take the address of a pointer so they can null it; here they null the
// operator's own copy, which is why each parameter is passed by value.
struct AvDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
template <typename T> using AvPtr = std::unique_ptr<T, AvDeleter>;

// For contexts that avformat_open_input opened. Closing leaves the AVIO context alone because
// decodeStream sets AVFMT_FLAG_CUSTOM_IO, so MemoryAvio stays its owner.
struct InputDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
// A muxing context is only freed, not closed, and its AVIO context again stays with MemoryAvio.
struct OutputDeleter {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

// Does no bounds check: the caller must have made sure that sizeof(T) bytes exist at this offset.
// The offset needn't be aligned.
template <typename T> T bigAt(const QByteArray& bytes, qsizetype at)
{
    return qFromBigEndian<T>(bytes.constData() + at);
}

template <typename T> void putBigAt(QByteArray& bytes, qsizetype at, T value)
{
    // The non-const data() detaches a shared array first, so other holders of the same bytes don't
    // see the change. Views taken earlier may still point at the old buffer, while plain offsets
    // stay right.
    qToBigEndian(value, bytes.data() + at);
}

// --- The chunks of a CAF file ---

struct Chunk {
    // A view into the bytes that were walked, so those must outlive the chunk. The other fields
    // are offsets and a length.
    QByteArrayView type;
    qsizetype header = 0; // where its type begins
    qsizetype body = 0;   // where its bytes begin
    qint64 size = 0;      // its bytes
};

// With one to eleven stray bytes after the last chunk, a walk is neither broken nor exact: too few
// for another chunk header, but the chunks before them were sound.
struct ChunkWalk {
    QList<Chunk> chunks;
    bool broken = false; // a size under −1, or one past the end
    bool exact = false;  // the last chunk ends where the bytes do
};

bool isCaf(const QByteArray& bytes)
{
    return bytes.size() > 8 && bytes.startsWith("caff");
}

// Each chunk is a type, a signed 64-bit size and that many bytes; a size of
// −1 runs to the end of the file.
ChunkWalk walkChunks(const QByteArray& bytes)
{
    ChunkWalk walk;
    // Skips the file header: four bytes of "caff", then two each of version and flags.
    qsizetype offset = 8;
    while (bytes.size() - offset >= 12) {
        // A chunk header takes 12 bytes, four of type and eight of size. A first chunk of 32 bytes
        // has its header at 8 and its body at 20, and the next header is at 52.
        const qint64 size = bigAt<qint64>(bytes, offset + 4);
        const qsizetype body = offset + 12;
        qsizetype end = 0;
        if (size == -1)
            end = bytes.size();
        else if (size < -1 || size > bytes.size() - body)
            end = -1;
        else
            end = body + qsizetype(size);
        // Only the −1 set for a bad size gets here, since any valid end lies at least 12 bytes
        // past the offset. This also means every round moves forward, so the loop ends.
        if (end <= offset) {
            walk.broken = true;
            return walk;
        }
        // For a chunk that runs to the end, this stores the real length rather than −1, so users
        // of the walk needn't handle that case.
        walk.chunks.append({QByteArrayView(bytes).sliced(offset, 4), offset, body, end - body});
        offset = end;
    }
    walk.exact = offset == bytes.size();
    return walk;
}

// Gives the first chunk of that type, or null. The pointer goes into the walk's own list, so the
// walk must be kept alive and unchanged while it is used.
const Chunk* findChunk(const ChunkWalk& walk, QByteArrayView type)
{
    for (const Chunk& chunk : walk.chunks) {
        if (chunk.type == type)
            return &chunk;
    }
    return nullptr;
}

// Reads one base-128 number of the packet table; false past the chunk's end.
bool readVarint(const QByteArray& bytes, qsizetype& at, qsizetype end, qint64& value)
{
    value = 0;
    // Nine groups of seven bits make 63, so the value can't turn negative; a number that hasn't
    // ended by its ninth byte is refused as well. The bytes 0x82 0x2C give 2 × 128 + 44 = 300.
    for (int count = 0; at < end && count < 9; ++count) {
        const auto byte = quint8(bytes[at++]);
        value = value << 7 | (byte & 0x7f);
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

// The two frame counts mean something only when packets isn't −1.
struct CafLayout {
    double rate = 0;
    int channels = 0;
    qint64 packets = -1; // from "pakt"; −1 when there is none
    qint64 validFrames = 0;
    qint32 primingFrames = 0;
};

// What decoding needs to know of a CAF file before libavformat reads it.
// Backups bring these bytes, so a packet table is checked against the data
// it describes: more bytes than the data holds, or more frames than one list
// can hold, give nothing.
std::optional<CafLayout> readLayout(const QByteArray& bytes)
{
    if (!isCaf(bytes))
        return std::nullopt;
    const ChunkWalk walk = walkChunks(bytes);
    // "desc" must come first and hold exactly 32 bytes, which makes the fixed offsets read from it
    // below valid.
    if (walk.broken || walk.chunks.isEmpty() || walk.chunks.first().type != "desc" || walk.chunks.first().size != 32)
        return std::nullopt;
    // The data chunk begins with a four-byte edit count, so a smaller one can't be valid.
    const Chunk* data = findChunk(walk, "data");
    if (!data || data->size < 4)
        return std::nullopt;
    const qsizetype desc = walk.chunks.first().body;
    CafLayout layout;
    layout.rate = std::bit_cast<double>(bigAt<quint64>(bytes, desc));
    const quint32 bytesPerPacket = bigAt<quint32>(bytes, desc + 16);
    const quint32 framesPerPacket = bigAt<quint32>(bytes, desc + 20);
    layout.channels = int(bigAt<quint32>(bytes, desc + 24));

    const Chunk* table = findChunk(walk, "pakt");
    if (!table)
        return layout;
    // The table's fixed part: packet count and valid frames in eight bytes each, priming and
    // remainder frames in four each. The packet sizes follow it.
    if (table->size < 24)
        return std::nullopt;
    const qsizetype at = table->body;
    layout.packets = bigAt<qint64>(bytes, at);
    layout.validFrames = bigAt<qint64>(bytes, at + 8);
    layout.primingFrames = bigAt<qint32>(bytes, at + 16);
    if (layout.packets < 0 || layout.validFrames < 0 || layout.validFrames > frameLimit || layout.primingFrames < 0)
        return std::nullopt;
    const qint64 audioBytes = data->size - 4; // after the edit count
    // Packets of one constant size have no size entries to add up. Dividing rather than
    // multiplying keeps a huge packet count from overflowing: 100 bytes of audio at 4 per packet
    // allow at most 25.
    if (bytesPerPacket > 0)
        return layout.packets <= audioBytes / bytesPerPacket ? std::optional(layout) : std::nullopt;
    qsizetype next = at + 24;
    const qsizetype end = table->body + qsizetype(table->size);
    qint64 total = 0;
    // Each entry takes at least one byte, so an inflated packet count stops at the end of the
    // table instead of looping on.
    for (qint64 i = 0; i < layout.packets; ++i) {
        qint64 size = 0;
        qint64 frames = 0;
        // When "desc" declares no fixed number of frames per packet, each size is followed by that
        // packet's frame count. It has to be read to reach the next entry, but its value isn't
        // used.
        if (!readVarint(bytes, next, end, size) || (framesPerPacket == 0 && !readVarint(bytes, next, end, frames)))
            return std::nullopt;
        total += size;
        if (total > audioBytes)
            return std::nullopt;
    }
    return layout;
}

// --- Decoding ---

// Appends one decoded frame of a single channel as 32-bit floats.
bool appendFrame(const AVFrame& frame, QList<float>& out)
{
    const qsizetype at = out.size();
    const int count = frame.nb_samples;
    if (count <= 0)
        return true;
    // Checked before growing the list, so a file that decodes to more than it declares is still
    // stopped at the limit.
    if (at + count > frameLimit)
        return false;
    out.resize(at + count);
    float* target = out.data() + at;
    const uint8_t* source = frame.extended_data[0];
    // With one channel, the planar and packed layouts hold the same bytes, so folding planar
    // formats into packed ones halves the cases. Reading only the first plane relies on
    // isOurFormat having been checked.
    switch (av_get_packed_sample_fmt(AVSampleFormat(frame.format))) {
    case AV_SAMPLE_FMT_FLT:
        std::memcpy(target, source, size_t(count) * sizeof(float));
        return true;
    case AV_SAMPLE_FMT_DBL:
        std::transform(reinterpret_cast<const double*>(source), reinterpret_cast<const double*>(source) + count, target,
                       [](double value) { return float(value); });
        return true;
    case AV_SAMPLE_FMT_S16:
        // Dividing by 32768 maps −32768 to −1.0 and 16384 to 0.5, the inverse of the scaling in
        // FrameEncoder::sendPending.
        std::transform(reinterpret_cast<const int16_t*>(source), reinterpret_cast<const int16_t*>(source) + count,
                       target, [](int16_t value) { return float(value) / 32768.0f; });
        return true;
    case AV_SAMPLE_FMT_S32:
        std::transform(reinterpret_cast<const int32_t*>(source), reinterpret_cast<const int32_t*>(source) + count,
                       target, [](int32_t value) { return float(double(value) / 2147483648.0); });
        return true;
    case AV_SAMPLE_FMT_U8:
        std::transform(source, source + count, target, [](uint8_t value) { return float(int(value) - 128) / 128.0f; });
        return true;
    default:
        return false;
    }
}

// Nothing here resamples or mixes down, so audio in another rate or channel count is refused.
bool isOurFormat(int rate, const AVChannelLayout& layout)
{
    return rate == sampleRate && layout.nb_channels == int(DictationAudio::format.channels);
}

// Every frame of the file's audio stream, through libavformat's demuxer of
// that name, or only the first `enough` of them (or a few more) when that is
// positive. `keepPadding` keeps the encoder's priming and padding for the
// caller to cut. `duration` takes the stream's declared length in frames
// when it has one.
std::optional<QList<float>> decodeStream(const QByteArray& bytes, const char* demuxer, bool keepPadding,
                                         qsizetype enough = 0, qint64* duration = nullptr)
{
    FFmpegLog::install();
    const std::unique_ptr<MemoryAvio> io = MemoryAvio::reading(bytes);
    AVFormatContext* opened = avformat_alloc_context();
    if (!io || !opened) {
        avformat_free_context(opened);
        return std::nullopt;
    }
    // The context only borrows the reader. It is declared before the input's owner and so
    // destroyed after it, when nothing reads through it any more.
    opened->pb = io->context();
    opened->flags |= AVFMT_FLAG_CUSTOM_IO;
    // A failed open frees the context itself, so it goes into the owning pointer only after
    // success; owning it earlier would free it twice.
    if (avformat_open_input(&opened, nullptr, av_find_input_format(demuxer), nullptr) < 0)
        return std::nullopt;
    const std::unique_ptr<AVFormatContext, InputDeleter> input(opened);

    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder)
        return std::nullopt;
    const AVStream* stream = input->streams[index];
    if (!isOurFormat(stream->codecpar->sample_rate, stream->codecpar->ch_layout))
        return std::nullopt;
    if (duration && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        *duration = av_rescale_q(stream->duration, stream->time_base, AVRational{1, sampleRate});
    AvPtr<AVCodecContext> context(avcodec_alloc_context3(decoder));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0)
        return std::nullopt;
    // Packets carry times in the stream's units, and the decoder needs to know those units when it
    // adjusts timestamps for skipped samples.
    context->pkt_timebase = stream->time_base;
    // Without this flag libavcodec would drop the samples marked for skipping itself, and decode()
    // would then cut the priming a second time.
    if (keepPadding)
        context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0)
        return std::nullopt;

    AvPtr<AVPacket> packet(av_packet_alloc());
    AvPtr<AVFrame> frame(av_frame_alloc());
    if (!packet || !frame)
        return std::nullopt;
    QList<float> samples;
    // Takes every frame the decoder has ready. Having no more for now, or at the end, counts as
    // success; an error or a change of format midway fails the whole decode. Emptying the decoder
    // after each packet leaves it room to accept the next.
    const auto receive = [&]() {
        for (;;) {
            const int result = avcodec_receive_frame(context.get(), frame.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0 || !isOurFormat(frame->sample_rate, frame->ch_layout) || !appendFrame(*frame, samples))
                return false;
            av_frame_unref(frame.get());
        }
    };
    for (;;) {
        const int read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR_EOF)
            break;
        // A read error gives nothing rather than the part decoded so far.
        if (read < 0)
            return std::nullopt;
        const bool ours = packet->stream_index == index;
        const bool sent = !ours || avcodec_send_packet(context.get(), packet.get()) >= 0;
        // Released before the result is looked at, so that packets of other streams and failed
        // sends are let go as well.
        av_packet_unref(packet.get());
        if (!sent || !receive())
            return std::nullopt;
        // Tested only after a whole packet, hence a few more samples than asked for. A first
        // packet that yields no frame just leads on to the next.
        if (enough > 0 && samples.size() >= enough)
            return samples;
    }
    // A null packet tells the decoder that the input is over, so that it gives out the frames it
    // still holds back.
    if (avcodec_send_packet(context.get(), nullptr) < 0 || !receive())
        return std::nullopt;
    return samples;
}

// --- Encoding ---

// Feeds samples to a libavcodec encoder in frames of its size and hands each
// packet to the sink.
class FrameEncoder {
    Q_DISABLE_COPY(FrameEncoder)
public:
    using Sink = std::function<bool(AVPacket&)>;

    FrameEncoder() = default;

    // Must succeed before any other call. The sink is set after it, and before the first write,
    // because the sinks need what the opened encoder reports.
    bool open(AVCodecID id, AVSampleFormat sampleFormat, int bitRate, bool globalHeader)
    {
        const AVCodec* codec = avcodec_find_encoder(id);
        if (!codec)
            return false;
        m_context.reset(avcodec_alloc_context3(codec));
        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_context || !m_frame || !m_packet)
            return false;
        m_context->sample_fmt = sampleFormat;
        m_context->sample_rate = sampleRate;
        m_context->ch_layout = AV_CHANNEL_LAYOUT_MONO;
        m_context->time_base = {1, sampleRate};
        if (bitRate > 0)
            m_context->bit_rate = bitRate;
        if (globalHeader)
            m_context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // Writes are cut by frame_size, so an encoder that leaves it at zero can't be used here.
        if (avcodec_open2(m_context.get(), codec, nullptr) < 0 || m_context->frame_size <= 0)
            return false;
        m_frame->format = m_context->sample_fmt;
        m_frame->nb_samples = m_context->frame_size;
        m_frame->sample_rate = sampleRate;
        if (av_channel_layout_copy(&m_frame->ch_layout, &m_context->ch_layout) < 0
            || av_frame_get_buffer(m_frame.get(), 0) < 0)
            return false;
        m_pending.reserve(m_context->frame_size);
        return true;
    }

    AVCodecContext* context() const { return m_context.get(); }
    void setSink(Sink sink) { m_sink = std::move(sink); }

    // Accepts any number of samples and keeps what doesn't fill a frame for the next call. With
    // frames of 1024 and 1000 samples waiting, a write of 100 takes 24, sends the frame and leaves
    // 76 waiting.
    bool write(const float* samples, qsizetype count)
    {
        while (count > 0) {
            const qsizetype room = m_context->frame_size - m_pending.size();
            const qsizetype take = std::min(room, count);
            const qsizetype at = m_pending.size();
            m_pending.resize(at + take);
            std::copy_n(samples, take, m_pending.data() + at);
            samples += take;
            count -= take;
            if (m_pending.size() == m_context->frame_size && !sendPending())
                return false;
        }
        return true;
    }

    // The last, shorter frame, then whatever the encoder still holds.
    bool finish()
    {
        // Encoders with a fixed frame size accept a shorter frame only as the last one, so this is
        // the sole place that sends one. Nothing can be written after it.
        if (!m_pending.isEmpty() && !sendPending())
            return false;
        return avcodec_send_frame(m_context.get(), nullptr) >= 0 && drain();
    }

private:
    bool sendPending()
    {
        // The encoder may still hold a reference to the buffer of the frame sent before; this
        // gives the frame a buffer of its own in that case, so the new samples don't overwrite it.
        if (av_frame_make_writable(m_frame.get()) < 0)
            return false;
        const auto count = int(m_pending.size());
        m_frame->nb_samples = count;
        // The time base is one sample, so the count of samples sent so far is the timestamp.
        m_frame->pts = m_sent;
        // Full scale needs the clamp: 1.0 becomes 32768, one more than 16 bits hold, and is stored
        // as 32767. Any other format is copied as floats, so open() may only be given a float
        // format or S16P.
        if (m_context->sample_fmt == AV_SAMPLE_FMT_S16P) {
            auto* target = reinterpret_cast<int16_t*>(m_frame->data[0]);
            for (int i = 0; i < count; ++i)
                target[i] = int16_t(std::clamp(std::lrint(double(m_pending[i]) * 32768.0), -32768L, 32767L));
        } else {
            std::memcpy(m_frame->data[0], m_pending.constData(), size_t(count) * sizeof(float));
        }
        m_sent += count;
        m_pending.clear();
        return avcodec_send_frame(m_context.get(), m_frame.get()) >= 0 && drain();
    }

    bool drain()
    {
        for (;;) {
            const int result = avcodec_receive_packet(m_context.get(), m_packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            if (result < 0)
                return false;
            // The packet is emptied right after this call, so a sink has to copy or write out its
            // bytes before it returns.
            const bool taken = m_sink(*m_packet);
            av_packet_unref(m_packet.get());
            if (!taken)
                return false;
        }
    }

    AvPtr<AVCodecContext> m_context;
    AvPtr<AVFrame> m_frame;
    AvPtr<AVPacket> m_packet;
    QList<float> m_pending;
    qint64 m_sent = 0;
    Sink m_sink;
};

// Takes any number of writes, then one finish with the total number of samples written, which goes
// into the file as its valid frames.
class RecordingEncoder {
public:
    virtual ~RecordingEncoder() = default;
    virtual bool write(const float* samples, qsizetype count) = 0;
    virtual std::optional<QByteArray> finish(qint64 frames) = 0;
};

// AAC packets from libavcodec's own encoder in a CAF file of our writing.
// On tonal speech that encoder spends up to a third more than its nominal
// rate, so the nominal rate is steered every couple of seconds to keep the
// file's average at the rate asked for.
class AacEncoder final : public RecordingEncoder {
public:
    bool open(int bitRate)
    {
        m_target = bitRate;
        // The global header flag asks for the AudioSpecificConfig in extradata, where it can be
        // read before the first packet and passed to CafWriter.
        if (!m_encoder.open(AV_CODEC_ID_AAC, AV_SAMPLE_FMT_FLTP, bitRate, true))
            return false;
        AVCodecContext* context = m_encoder.context();
        // CafWriter declares 1024 frames for every packet, so an encoder with another frame size
        // would produce a file with wrong lengths.
        if (context->frame_size != CafWriter::framesPerPacket || context->extradata_size <= 0)
            return false;
        m_writer = std::make_unique<CafWriter>(
            sampleRate, 1, QByteArray(reinterpret_cast<const char*>(context->extradata), context->extradata_size));
        // The sink captures this object, which therefore must stay where it is; makeEncoder holds
        // it through a unique_ptr.
        m_encoder.setSink([this](AVPacket& packet) {
            m_writer->addPacket(QByteArrayView(packet.data, packet.size));
            m_bytes += packet.size;
            if (m_writer->packetCount() % steeringPackets == 0)
                steer();
            return true;
        });
        return true;
    }

    bool write(const float* samples, qsizetype count) override { return m_encoder.write(samples, count); }

    std::optional<QByteArray> finish(qint64 frames) override
    {
        if (!m_encoder.finish())
            return std::nullopt;
        // The encoder's initial padding becomes the priming count. With 2000 samples, 1024 of
        // priming and 3 packets, the file declares 3072 − 1024 − 2000 = 48 remainder frames.
        return m_writer->finish(frames, m_encoder.context()->initial_padding);
    }

private:
    static constexpr int steeringPackets = 32;

    void steer()
    {
        AVCodecContext* context = m_encoder.context();
        const double seconds = double(m_writer->packetCount()) * CafWriter::framesPerPacket / sampleRate;
        const double spent = double(m_bytes) * 8 / seconds;
        // Scales the current rate by the root of target over average so far, so each step corrects
        // only part of the error and later steps build on it. With a target of 32000, an average
        // of 40000 and a nominal rate of 32000, the next is 32000 × √0.8, about 28622.
        const double nominal = double(context->bit_rate) * std::sqrt(m_target / spent);
        // Keeps the rate between a quarter of the target and twice it, here 8000 to 64000, however
        // far off the average is.
        context->bit_rate = std::clamp<int64_t>(std::llround(nominal), m_target / 4, m_target * 2);
    }

    FrameEncoder m_encoder;
    std::unique_ptr<CafWriter> m_writer;
    int m_target = 0;
    qint64 m_bytes = 0;
};

// Apple Lossless through libavformat's CAF muxer. The muxer counts whole
// packets as valid frames and leaves the 16-bit flag out; both are put right
// afterwards, so the file says exactly what it holds.
class LosslessEncoder final : public RecordingEncoder {
public:
    bool open()
    {
        m_io = MemoryAvio::writing();
        AVFormatContext* output = nullptr;
        if (!m_io || avformat_alloc_output_context2(&output, nullptr, "caf", nullptr) < 0 || !output)
            return false;
        m_output.reset(output);
        m_output->pb = m_io->context();
        // Keeps volatile data, such as the muxer's version, out of the file.
        m_output->flags |= AVFMT_FLAG_BITEXACT;
        if (!m_encoder.open(AV_CODEC_ID_ALAC, AV_SAMPLE_FMT_S16P, 0, false))
            return false;
        m_stream = avformat_new_stream(m_output.get(), nullptr);
        // Copies the codec's setup data and frame size into the stream, which is why the encoder
        // has to be open by now and the header is written only afterwards.
        if (!m_stream || avcodec_parameters_from_context(m_stream->codecpar, m_encoder.context()) < 0)
            return false;
        m_stream->time_base = {1, sampleRate};
        if (avformat_write_header(m_output.get(), nullptr) < 0)
            return false;
        m_encoder.setSink([this](AVPacket& packet) {
            packet.stream_index = m_stream->index;
            // Writing the header may have changed the stream's time base, so the timestamps are
            // converted rather than assumed to match.
            av_packet_rescale_ts(&packet, m_encoder.context()->time_base, m_stream->time_base);
            return av_write_frame(m_output.get(), &packet) >= 0;
        });
        return true;
    }

    bool write(const float* samples, qsizetype count) override { return m_encoder.write(samples, count); }

    std::optional<QByteArray> finish(qint64 frames) override
    {
        // The order matters: the encoder's last packets must reach the muxer before the trailer,
        // and the trailer must be written before the bytes are taken.
        if (!m_encoder.finish() || av_write_trailer(m_output.get()) < 0)
            return std::nullopt;
        QByteArray bytes = m_io->written();
        const ChunkWalk walk = walkChunks(bytes);
        // Looked up before the first patch, because patching may detach the bytes from the walk's
        // type views. Only offsets are used from there on.
        const Chunk* table = findChunk(walk, "pakt");
        if (walk.broken || walk.chunks.isEmpty() || walk.chunks.first().type != "desc" || !table || table->size < 24)
            return std::nullopt;
        putBigAt<quint32>(bytes, walk.chunks.first().body + 12, losslessSixteenBits);
        const qint64 packets = bigAt<qint64>(bytes, table->body);
        // What the packets would hold if all were full. With 4096 frames per packet, 10000 samples
        // take 3 packets, so 12288 − 10000 = 2288 is written as the remainder.
        const qint64 capacity = packets * m_encoder.context()->frame_size;
        putBigAt<qint64>(bytes, table->body + 8, frames);
        putBigAt<qint32>(bytes, table->body + 20, qint32(std::max<qint64>(0, capacity - frames)));
        return bytes;
    }

private:
    // Declared before the output so that it is destroyed after it, since the output's pb points
    // into it.
    std::unique_ptr<MemoryAvio> m_io;
    std::unique_ptr<AVFormatContext, OutputDeleter> m_output;
    AVStream* m_stream = nullptr;
    FrameEncoder m_encoder;
};

std::unique_ptr<RecordingEncoder> makeEncoder(DictationAudio::Codec codec)
{
    // A recording may be encoded before anything else reached FFmpeg.
    FFmpegLog::install();
    if (codec.kind == DictationAudio::Codec::Kind::aac) {
        auto encoder = std::make_unique<AacEncoder>();
        // FrameEncoder ignores a rate that isn't positive and would leave the codec's default in
        // place, so such a request is refused here.
        if (codec.bitRate > 0 && encoder->open(codec.bitRate))
            return encoder;
        return nullptr;
    }
    auto encoder = std::make_unique<LosslessEncoder>();
    return encoder->open() ? std::move(encoder) : nullptr;
}

} // namespace

std::optional<QByteArray> DictationAudio::encode(const QList<float>& samples, Codec codec)
{
    const std::unique_ptr<RecordingEncoder> encoder = makeEncoder(codec);
    if (!encoder)
        return std::nullopt;
    // The slices needn't match the codec's frame size, because FrameEncoder carries the leftovers
    // over.
    for (qsizetype at = 0; at < samples.size(); at += writeFrames) {
        if (!encoder->write(samples.constData() + at, std::min(writeFrames, samples.size() - at)))
            return std::nullopt;
    }
    std::optional<QByteArray> bytes = encoder->finish(samples.size());
    if (!bytes)
        return std::nullopt;
    return withoutPadding(*bytes);
}

QByteArray DictationAudio::withoutPadding(const QByteArray& bytes)
{
    if (!isCaf(bytes))
        return bytes;
    const ChunkWalk walk = walkChunks(bytes);
    // Rebuilding a file from its chunks would lose any bytes outside them, so one that isn't
    // covered exactly is returned as it came.
    if (walk.broken || !walk.exact)
        return bytes;
    QByteArray out = bytes.first(8);
    bool removed = false;
    for (const Chunk& chunk : walk.chunks) {
        if (chunk.type == "free")
            removed = true;
        else
            out.append(bytes.sliced(chunk.header, chunk.body - chunk.header + qsizetype(chunk.size)));
    }
    return removed ? out : bytes;
}

std::optional<QList<float>> DictationAudio::decode(const QByteArray& bytes)
{
    // An MP4 file has "ftyp" as its first box's type, after a four-byte size. Its priming is left
    // for libavcodec to trim, as there is no packet table to cut by.
    if (bytes.size() >= 9 && bytes.sliced(4, 4) == "ftyp")
        return decodeStream(bytes, "mp4", false);

    const std::optional<CafLayout> layout = readLayout(bytes);
    if (!layout || layout->rate != format.sampleRate || layout->channels != format.channels)
        return std::nullopt;
    // libavformat won't open a file without packets; it holds no audio.
    if (layout->packets == 0)
        return QList<float>();
    std::optional<QList<float>> samples = decodeStream(bytes, "caf", true);
    if (!samples || layout->packets < 0)
        return samples;
    // The demuxer only counts the priming and remainder frames; keep exactly
    // the valid frames after the priming.
    const qsizetype start = std::min<qsizetype>(layout->primingFrames, samples->size());
    // Both ends are limited to what was really decoded, so a table that promises more can't reach
    // past the list. With 3072 samples, 1024 of priming and 2000 valid, this keeps 1024 up to
    // 3024.
    const qsizetype count = std::min<qsizetype>(qsizetype(layout->validFrames), samples->size() - start);
    return samples->sliced(start, count);
}

std::optional<DictationAudio::Probe> DictationAudio::probe(const QByteArray& bytes)
{
    // Its first frames decode; the length is what the container declares.
    if (bytes.size() >= 9 && bytes.sliced(4, 4) == "ftyp") {
        qint64 frames = 0;
        const std::optional<QList<float>> first = decodeStream(bytes, "mp4", false, 1, &frames);
        // The count stays 0 when the stream declares no length, and such a file is refused.
        if (!first || first->isEmpty() || frames <= 0 || frames > frameLimit)
            return std::nullopt;
        return Probe{frames};
    }
    const std::optional<CafLayout> layout = readLayout(bytes);
    // Stricter than decode(): a file without a packet table, or one without audio, has no length
    // to report and gives nothing here.
    if (!layout || layout->rate != format.sampleRate || layout->channels != format.channels || layout->packets <= 0
        || layout->validFrames <= 0)
        return std::nullopt;
    const std::optional<QList<float>> first = decodeStream(bytes, "caf", true, 1);
    if (!first || first->isEmpty())
        return std::nullopt;
    return Probe{layout->validFrames};
}

QByteArray DictationAudio::peaks(const QList<float>& samples, int count)
{
    QByteArray peaks;
    if (samples.isEmpty())
        return peaks;
    count = std::max(count, 1);
    // Rounded down, but at least one sample. Fewer samples than count give one byte for each
    // sample, so the result can be shorter than count.
    const qsizetype bucket = std::max<qsizetype>(samples.size() / count, 1);
    peaks.reserve(std::min<qsizetype>(count, samples.size()));
    for (qsizetype start = 0; peaks.size() < count && start < samples.size(); start += bucket) {
        const qsizetype end = std::min(start + bucket, samples.size());
        float loudest = 0;
        for (qsizetype i = start; i < end; ++i)
            loudest = std::max(loudest, std::fabs(samples[i]));
        // In single precision, so round levels (0.01 is −40 dB) land on their value.
        const float decibels = 20.0f * std::log10(std::max(loudest, 0.00001f));
        // Maps −50 dB to 0 and full scale to 255, cutting off whatever lies outside. A peak of
        // 0.01 is −40 dB, so 10 / 50 × 255 = 51. The floor of 0.00001 above keeps a silent bucket
        // from taking the logarithm of zero.
        const float level = std::clamp((decibels + 50.0f) / 50.0f * 255.0f, 0.0f, 255.0f);
        peaks.append(char(quint8(level)));
        if (end == samples.size())
            break;
    }
    return peaks;
}

bool DictationAudio::isSilent(const QList<float>& samples)
{
    // An empty recording counts as silent, too.
    return std::none_of(samples.begin(), samples.end(), [](float sample) { return std::fabs(sample) > silenceLevel; });
}

bool DictationAudio::isLossless(const QByteArray& bytes)
{
    // Looks at fixed places only: "desc" begins at 8, its body at 20, and the format code follows
    // the eight-byte sample rate at 28. The rest of the file isn't checked.
    return bytes.size() >= 32 && bytes.startsWith("caff") && bytes.sliced(8, 4) == "desc"
        && bytes.sliced(28, 4) == "alac";
}

} // namespace pemzo
