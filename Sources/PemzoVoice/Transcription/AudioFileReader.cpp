/*
 * Opens a local media file, decodes its sound streams with FFmpeg and hands them out as chunks of
 * one mono float track. AudioFileReader::open builds the reader on the thread pool; the blocking
 * work sits in AVAssetReaderReading, whose constructor checks the file and opens the decoders. Its
 * next reads packets until enough of the mix is final: a packet goes through readPacket, receive
 * and convert into Mix, and each stream's `end` tells readyUpTo how far the mix may be taken. Stop
 * and cancel are flags and tests polled by FFmpeg's callback and by each read.
 */
#include "PemzoVoice/Transcription/AudioFileReader.h"

#include "PemzoPlatform/Files/BoundedFile.h"
#include "PemzoPlatform/Process/UniqueFd.h"
#include "PemzoVoice/Media/FFmpegFiles.h"
#include "PemzoVoice/Transcription/AsyncWork.h"

#include <QFile>
#include <QMimeDatabase>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace pemzo {

namespace {

constexpr int rate = AudioFileReader::sampleRate;
constexpr int ioBufferBytes = 256 * 1024;
// A chunk holds at least this many samples, unless it is the last one.
constexpr qint64 chunkSamples = 8192;
// A stream this far behind the one ahead counts as silent meanwhile, so one
// that ends or starts late never makes the others pile up in memory.
constexpr qint64 lagLimit = qint64(10) * rate;
// A stream whose timestamps jump further than this has a silence there.
constexpr qint64 gapLimit = rate / 4;
// Beyond its known length, or this far on when the length isn't known, a
// timestamp is taken for a broken one.
constexpr qint64 jumpLimit = qint64(3600) * rate;
// The most samples one chunk holds.
constexpr qint64 chunkLimit = qint64(10) * rate;
// The most samples one call of the resampler makes, whatever the ratio.
constexpr qint64 convertLimit = qint64(4) * rate;
// Rates no recording has: a header that claims one lies about the file.
constexpr int lowestRate = 4000;
constexpr int highestRate = 768000;

// Both bounds pass; 0 and negative rates fail.
bool isRecordingRate(int sampleRate)
{
    return sampleRate >= lowestRate && sampleRate <= highestRate;
}

// A folder, a pipe or a device where a media file was asked for.
AudioFileReader::Problem notAFile(const QString& reason)
{
    return AudioFileReader::Problem::unreadable(QStringLiteral("it ") + reason);
}

AudioFileReader::Problem wrongRate(int sampleRate)
{
    return AudioFileReader::Problem::unreadable(
        QStringLiteral("a sample rate of %1 Hz, which no recording has").arg(sampleRate));
}

// A text from FFmpegFiles::failure goes first; FFmpeg's own message is asked for only when that is
// empty.
QString errorText(int code)
{
    if (const QString failure = FFmpegFiles::failure(code); !failure.isEmpty())
        return failure;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// The type or one it inherits from passes the test.
bool isOrInherits(const QMimeType& type, const std::function<bool(const QString& name)>& test)
{
    if (test(type.name()))
        return true;
    const QStringList ancestors = type.allAncestors();
    return std::any_of(ancestors.begin(), ancestors.end(), test);
}

bool isMediaType(const QMimeType& type)
{
    return isOrInherits(type, [](const QString& name) {
        return name.startsWith(QLatin1String("audio/")) || name.startsWith(QLatin1String("video/"));
    });
}

// FFmpeg's free functions take the address of a pointer in order to clear it; here they clear the
// operator's own copy.
struct AvDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    void operator()(SwrContext* context) const { swr_free(&context); }
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
    // The buffer is freed through the context, because FFmpeg may have replaced the one it was
    // given, and avio_context_free leaves it behind.
    void operator()(AVIOContext* context) const
    {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
template<typename T> using AvPtr = std::unique_ptr<T, AvDeleter>;

// The sum of the streams' samples, from the first one not yet handed out:
// each stream's pieces kept as they came, added up when taken.
class Mix {
public:
    qint64 emitted() const { return m_emitted; }

    // Samples from before the part handed out come too late and are dropped: with 120 emitted, 50
    // samples at 100 lose their first 20 and the other 30 go in at 120.
    void add(qint64 at, const float* samples, qint64 count)
    {
        if (at < m_emitted) {
            const qint64 late = std::min(count, m_emitted - at);
            samples += late;
            count -= late;
            at += late;
        }
        if (count > 0)
            m_pieces.push_back(Piece{at, std::vector<float>(samples, samples + count)});
    }

    // The samples up to `upTo`, silence where no stream has any.
    std::vector<float> take(qint64 upTo)
    {
        // `upTo` may not lie below m_emitted, or the size would wrap round to a huge number.
        std::vector<float> out(size_t(upTo - m_emitted), 0.0f);
        for (const Piece& piece : m_pieces) {
            // Only the overlap with this chunk is added. Of a piece of 1000 samples at 8000, a
            // take up to 8192 uses 192, and the piece stays for the remaining 808. Sums aren't
            // clipped, so loud streams together can pass 1.0.
            const qint64 from = std::max(piece.at, m_emitted);
            const qint64 to = std::min(piece.at + qint64(piece.samples.size()), upTo);
            for (qint64 i = from; i < to; ++i)
                out[size_t(i - m_emitted)] += piece.samples[size_t(i - piece.at)];
        }
        m_emitted = upTo;
        std::erase_if(m_pieces,
                      [upTo](const Piece& piece) { return piece.at + qint64(piece.samples.size()) <= upTo; });
        return out;
    }

private:
    struct Piece {
        qint64 at = 0;
        std::vector<float> samples;
    };
    std::deque<Piece> m_pieces;
    qint64 m_emitted = 0;
};

// One sound stream of the file, decoded and converted to the mix's format.
struct Stream {
    // The layout may own memory, which the destructor frees; a copy would free it twice.
    Q_DISABLE_COPY(Stream)
    Stream() = default;
    ~Stream() { av_channel_layout_uninit(&layout); }

    int index = 0;
    AVRational timeBase{1, 1};
    AvPtr<AVCodecContext> codec;
    AvPtr<SwrContext> resampler;
    // What the resampler was made for.
    int format = -1;
    int sampleRate = 0;
    AVChannelLayout layout{};
    // Where its next sample goes in the mix; below 0 before its first.
    qint64 end = -1;
    // Scratch space for the resampler's output, kept so that its memory is used again from call to
    // call.
    std::vector<float> converted;
};

} // namespace

// The blocking open of a regular file and the decoding of its sound streams
// into one mix. FFmpeg asks its interrupt test throughout, and so does every
// read, so a cancelled reading stops at its next read.
class AVAssetReaderReading {
    // FFmpeg's callbacks hold the address of this object, so it has to stay where it was built.
    Q_DISABLE_COPY(AVAssetReaderReading)
public:
    // Throws FFmpegError, Problem, and OfflineTranscriber::Cancelled once `cancelled` is true.
    AVAssetReaderReading(const QString& path, OfflineTranscriber::CancelTest cancelled);

    double duration() const { return m_duration; }
    std::optional<std::vector<float>> next();
    // Sets an atomic flag and returns, so another thread may call it while next runs. The reading
    // then ends quietly, whereas a caller's cancel ends it with OfflineTranscriber::Cancelled.
    void stop() { m_stopped = true; }

private:
    static int interrupted(void* opaque);
    static int read(void* opaque, uint8_t* buffer, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    bool isInterrupted();
    [[noreturn]] void failOpening(int code);
    qint64 readyUpTo() const;
    void readPacket();
    void receive(Stream& stream);
    void convert(Stream& stream, const AVFrame& frame);
    void makeResampler(Stream& stream, const AVFrame& frame);
    void drainResampler(Stream& stream);

    const OfflineTranscriber::CancelTest m_cancelled;
    std::atomic<bool> m_stopped = false;
    // Remembers why a read was broken off, since the error code FFmpeg returns need not tell.
    std::atomic<bool> m_cancelledByCaller = false;
    // The order of these members matters: they are destroyed from the last to the first, so the
    // format context closes while its I/O context and the descriptor still exist.
    UniqueFd m_fd;
    AvPtr<AVIOContext> m_io;
    AvPtr<AVFormatContext> m_format;
    std::vector<std::unique_ptr<Stream>> m_streams;
    AvPtr<AVPacket> m_packet;
    AvPtr<AVFrame> m_frame;
    Mix m_mix;
    // The file's start time in samples of the mix; it is taken off each timestamp.
    qint64 m_origin = 0;
    // In seconds; 0 when the file doesn't tell.
    double m_duration = 0;
    bool m_atEnd = false; // the file is read, the decoders drained
    bool m_done = false;  // nothing more is handed out
};

AVAssetReaderReading::AVAssetReaderReading(const QString& path, OfflineTranscriber::CancelTest cancelled)
    : m_cancelled(std::move(cancelled))
{
    const QByteArray name = QFile::encodeName(path);
    // Only a regular file: a pipe or a device would be waited on or read
    // without end. Looked at before it is opened, and again once it is.
    const BoundedFile kind = BoundedFile::examine(path);
    // Any other finding goes on to open, whose errno then names the failure.
    if (kind.problem() == BoundedFile::Problem::folder || kind.problem() == BoundedFile::Problem::notRegular)
        throw notAFile(kind.reason());
    // O_NONBLOCK: opening a pipe put in its place since doesn't wait for a writer.
    m_fd.reset(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!m_fd.isValid())
        throw FFmpegError(AVERROR(errno));
    struct stat status {};
    if (::fstat(m_fd.get(), &status) != 0)
        throw FFmpegError(AVERROR(errno));
    if (S_ISDIR(status.st_mode))
        throw notAFile(QStringLiteral("is a folder"));
    if (!S_ISREG(status.st_mode))
        throw notAFile(QStringLiteral("isn't a regular file"));
    // Asked before the first FFmpeg allocation, but after the checks of the file, so a folder is
    // reported as a folder even where FFmpeg is missing.
    if (!FFmpegFiles::available())
        throw FFmpegError(FFmpegFiles::unavailableCode());

    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferBytes));
    AVIOContext* io = buffer ? avio_alloc_context(buffer, ioBufferBytes, 0, this, read, nullptr, seek) : nullptr;
    // The buffer is ours until a context has taken it, so it is freed by hand here; av_free
    // accepts null.
    if (!io) {
        av_free(buffer);
        throw FFmpegError(AVERROR(ENOMEM));
    }
    m_io.reset(io);
    // Demuxers need to seek in formats whose index may stand at the end, such as MP4.
    m_io->seekable = AVIO_SEEKABLE_NORMAL;

    // Kept as a plain pointer until the open succeeds: avformat_open_input frees the context
    // itself when it fails, and an owner would free it again.
    AVFormatContext* format = avformat_alloc_context();
    if (!format)
        throw FFmpegError(AVERROR(ENOMEM));
    format->pb = m_io.get();
    // Marks the I/O context as ours, so that closing the format leaves it to m_io.
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->interrupt_callback = AVIOInterruptCB{interrupted, this};
    // The name only helps to tell the format; the bytes come through our I/O.
    int result = avformat_open_input(&format, name.constData(), nullptr, nullptr);
    if (result < 0)
        failOpening(result);
    m_format.reset(format);
    result = avformat_find_stream_info(m_format.get(), nullptr);
    // Incomplete stream information is no reason to give up while there are streams to try; an
    // interrupted probe is.
    if (result < 0 && (isInterrupted() || m_format->nb_streams == 0))
        failOpening(result);

    // FFmpeg counts this in millionths of a second: 90500000 is 90.5 s.
    if (m_format->duration != AV_NOPTS_VALUE && m_format->duration > 0)
        m_duration = double(m_format->duration) / AV_TIME_BASE;
    // With a start time of 2 s, sound stamped 2 s lands at the very start of the mix.
    if (m_format->start_time != AV_NOPTS_VALUE && m_format->start_time > 0)
        m_origin = av_rescale(m_format->start_time, rate, AV_TIME_BASE);

    // Tells a file without sound from one whose sound can't be decoded; the two end in different
    // problems.
    bool anyAudio = false;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        AVStream* stream = m_format->streams[i];
        // Everything is discarded at first, and only streams whose decoder opens are switched on
        // again below, so the demuxer can pass over video.
        stream->discard = AVDISCARD_ALL;
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        anyAudio = true;
        // 0 is told by the decoder later; each frame's rate is checked then.
        if (stream->codecpar->sample_rate != 0 && !isRecordingRate(stream->codecpar->sample_rate))
            throw wrongRate(stream->codecpar->sample_rate);
        // A stream without a working decoder is skipped, not fatal, as long as another one opens.
        // A rate out of range, checked above, does refuse the whole file.
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder)
            continue;
        AvPtr<AVCodecContext> codec(avcodec_alloc_context3(decoder));
        if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0)
            continue;
        // The decoder needs the unit of the packets' timestamps to correct them, for example when
        // it trims samples at the start.
        codec->pkt_timebase = stream->time_base;
        if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
            continue;
        auto ours = std::make_unique<Stream>();
        ours->index = int(i);
        ours->timeBase = stream->time_base;
        ours->codec = std::move(codec);
        stream->discard = AVDISCARD_DEFAULT;
        m_streams.push_back(std::move(ours));
    }
    if (!anyAudio)
        throw AudioFileReader::Problem::noAudio();
    if (m_streams.empty())
        throw AudioFileReader::Problem::unreadable(QStringLiteral("no usable sound track"));
    // One packet and one frame serve all streams; each is unreferenced after use.
    m_packet.reset(av_packet_alloc());
    m_frame.reset(av_frame_alloc());
    if (!m_packet || !m_frame)
        throw FFmpegError(AVERROR(ENOMEM));
}

int AVAssetReaderReading::interrupted(void* opaque)
{
    return static_cast<AVAssetReaderReading*>(opaque)->isInterrupted() ? 1 : 0;
}

// Stop is looked at first, so after it the caller's test is no longer asked.
bool AVAssetReaderReading::isInterrupted()
{
    if (m_stopped)
        return true;
    if (m_cancelled && m_cancelled()) {
        m_cancelledByCaller = true;
        return true;
    }
    return false;
}

// An interrupted open comes back as an ordinary error code; the flag turns it into the caller's
// cancel.
void AVAssetReaderReading::failOpening(int code)
{
    if (m_cancelledByCaller)
        throw OfflineTranscriber::Cancelled{};
    throw FFmpegError(code);
}

int AVAssetReaderReading::read(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<AVAssetReaderReading*>(opaque);
    // A read broken by a signal, or with nothing to give yet, is tried again, and the interrupt
    // test runs before each try, so the loop can be left.
    for (;;) {
        if (self->isInterrupted())
            return AVERROR_EXIT;
        const ssize_t got = ::read(self->m_fd.get(), buffer, size_t(size));
        if (got > 0)
            return int(got);
        // FFmpeg wants the end of the file as its own code, not as a count of 0.
        if (got == 0)
            return AVERROR_EOF;
        if (errno != EINTR && errno != EAGAIN)
            return AVERROR(errno);
    }
}

int64_t AVAssetReaderReading::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<AVAssetReaderReading*>(opaque);
    // A question for the file's size, which must not move the position.
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        return ::fstat(self->m_fd.get(), &status) == 0 ? int64_t(status.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag and unknown to lseek, so it is masked out.
    const off_t at = ::lseek(self->m_fd.get(), off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

std::optional<std::vector<float>> AVAssetReaderReading::next()
{
    if (m_done || m_stopped) {
        m_done = true;
        return std::nullopt;
    }
    try {
        for (;;) {
            const qint64 ready = readyUpTo();
            // A chunk waits for 8192 final samples, except at the end, where any remainder will
            // do. What lies beyond chunkLimit stays in the mix for the following calls.
            if (ready - m_mix.emitted() >= chunkSamples || (m_atEnd && ready > m_mix.emitted()))
                return m_mix.take(std::min(ready, m_mix.emitted() + chunkLimit));
            if (m_atEnd) {
                m_done = true;
                return std::nullopt;
            }
            readPacket();
        }
    } catch (...) {
        // A failure is final: later calls return nothing and don't touch the decoders again.
        m_done = true;
        throw;
    }
}

// The position up to which the mix may be handed out. Normally that is the end of the stream
// furthest behind, but with one stream at 30 s and another at 12 s it is 20 s: the second counts
// as silent from 12 to 20, and Mix::add drops what it still brings for that stretch. It never
// falls below what was already emitted.
qint64 AVAssetReaderReading::readyUpTo() const
{
    qint64 lead = m_mix.emitted();
    for (const auto& stream : m_streams)
        lead = std::max(lead, stream->end);
    // Nothing more can come, so the longest stream decides.
    if (m_atEnd)
        return lead;
    qint64 lowest = std::numeric_limits<qint64>::max();
    // A stream that hasn't started holds the mix where it is, until lagLimit overrules it.
    for (const auto& stream : m_streams)
        lowest = std::min(lowest, stream->end < 0 ? m_mix.emitted() : stream->end);
    return std::max({lowest, lead - lagLimit, m_mix.emitted()});
}

void AVAssetReaderReading::readPacket()
{
    const int result = av_read_frame(m_format.get(), m_packet.get());
    // An interrupted read may end as any error, the end of the file included.
    if (result < 0 && (m_cancelledByCaller || m_stopped)) {
        if (m_cancelledByCaller)
            throw OfflineTranscriber::Cancelled{};
        m_atEnd = true;
        return;
    }
    if (result == AVERROR_EOF) {
        // A null packet makes the decoder give up the frames it still holds. These pass through
        // the resampler, which is why that is drained second.
        for (const auto& stream : m_streams) {
            if (avcodec_send_packet(stream->codec.get(), nullptr) >= 0)
                receive(*stream);
            drainResampler(*stream);
        }
        m_atEnd = true;
        return;
    }
    // No packet just now; the loop in next calls again.
    if (result == AVERROR(EAGAIN))
        return;
    if (result < 0)
        throw AudioFileReader::Problem::unreadable(errorText(result));
    const auto ours = std::find_if(m_streams.begin(), m_streams.end(),
                                   [this](const auto& stream) { return stream->index == m_packet->stream_index; });
    // Demuxers may deliver packets of discarded streams all the same.
    if (ours == m_streams.end()) {
        av_packet_unref(m_packet.get());
        return;
    }
    const int sent = avcodec_send_packet((*ours)->codec.get(), m_packet.get());
    // The decoder keeps its own reference to the data, so ours can go at once, also before an
    // error is thrown.
    av_packet_unref(m_packet.get());
    if (sent < 0 && sent != AVERROR(EAGAIN))
        throw AudioFileReader::Problem::unreadable(errorText(sent));
    // Taking out all finished frames now makes room for the next packet.
    receive(**ours);
}

void AVAssetReaderReading::receive(Stream& stream)
{
    for (;;) {
        const int result = avcodec_receive_frame(stream.codec.get(), m_frame.get());
        // Both are normal ends: the decoder wants another packet, or it has been drained.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        if (result < 0)
            throw AudioFileReader::Problem::unreadable(errorText(result));
        if (m_frame->nb_samples > 0)
            convert(stream, *m_frame);
        av_frame_unref(m_frame.get());
    }
}

void AVAssetReaderReading::convert(Stream& stream, const AVFrame& frame)
{
    // Has to come before `at` is worked out: a change of format drains the old resampler, which
    // moves stream.end.
    makeResampler(stream, frame);
    qint64 at = std::max<qint64>(stream.end, 0);
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
        const qint64 stamped = av_rescale_q(frame.best_effort_timestamp, stream.timeBase, AVRational{1, rate}) - m_origin;
        const qint64 furthest = m_duration > 0 ? qint64(m_duration * rate) : at + jumpLimit;
        // Timestamps place a stream's first frame and later jumps forward of more than a quarter
        // second; otherwise samples just follow on. With the end at 10 s, a stamp of 10.1 s is
        // ignored, while 12 s leaves two seconds of silence. Stamps that go back, or lie past the
        // furthest believable point, are ignored too.
        if ((stream.end < 0 || stamped > stream.end + gapLimit) && stamped <= furthest)
            at = std::max<qint64>(stamped, 0);
    }
    // In slices, so that no call makes more than convertLimit samples.
    const auto format = AVSampleFormat(frame.format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int channels = std::max(1, frame.ch_layout.nb_channels);
    // The step from one sample to the next within a plane: 16-bit stereo takes 2 bytes in each of
    // two planes, or 4 in a single one when packed.
    const int sampleBytes = av_get_bytes_per_sample(format) * (planar ? 1 : channels);
    // Four seconds of input: 192000 samples at 48000 Hz, so a usual frame of 1024 goes through in
    // one slice. The lower bound of 1 keeps the loop moving.
    const int slice = int(std::clamp<qint64>(convertLimit * frame.sample_rate / rate, 1, frame.nb_samples));
    std::vector<const uint8_t*> in(size_t(planar ? channels : 1));
    for (int done = 0; done < frame.nb_samples; done += slice) {
        const int count = std::min(slice, frame.nb_samples - done);
        // extended_data lists all planes, while the frame's `data` array has room for only eight.
        for (size_t plane = 0; plane < in.size(); ++plane)
            in[plane] = frame.extended_data[plane] + size_t(done) * size_t(sampleBytes);
        // An upper bound that includes samples held from earlier calls.
        const int capacity = swr_get_out_samples(stream.resampler.get(), count);
        if (capacity < 0)
            throw AudioFileReader::Problem::unreadable(errorText(capacity));
        stream.converted.resize(size_t(capacity));
        auto* out = reinterpret_cast<uint8_t*>(stream.converted.data());
        const int made = swr_convert(stream.resampler.get(), &out, capacity, in.data(), count);
        if (made < 0)
            throw AudioFileReader::Problem::unreadable(errorText(made));
        // Fewer samples than the capacity may come out, even none, as the resampler holds some
        // back for its filter. Position and end therefore advance by what was made.
        m_mix.add(at, stream.converted.data(), made);
        at += made;
        stream.end = at;
    }
}

void AVAssetReaderReading::makeResampler(Stream& stream, const AVFrame& frame)
{
    if (!isRecordingRate(frame.sample_rate))
        throw wrongRate(frame.sample_rate);
    AVChannelLayout layout{};
    // A layout without a known order can't be mixed down, so the usual one for that number of
    // channels stands in.
    if (frame.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && frame.ch_layout.nb_channels > 0)
        av_channel_layout_copy(&layout, &frame.ch_layout);
    else
        av_channel_layout_default(&layout, std::max(1, frame.ch_layout.nb_channels));
    if (stream.resampler && stream.format == frame.format && stream.sampleRate == frame.sample_rate
        && av_channel_layout_compare(&stream.layout, &layout) == 0) {
        av_channel_layout_uninit(&layout);
        return;
    }
    // The stream changed its format midway: what the old resampler holds goes first.
    drainResampler(stream);
    SwrContext* resampler = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    int result = swr_alloc_set_opts2(&resampler, &mono, AV_SAMPLE_FMT_FLT, rate, &layout,
                                     AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr);
    // Owned before the result is looked at, so a failed init frees it too. The old resampler goes
    // here.
    stream.resampler.reset(resampler);
    if (result >= 0)
        result = swr_init(resampler);
    if (result < 0) {
        av_channel_layout_uninit(&layout);
        throw AudioFileReader::Problem::unreadable(errorText(result));
    }
    // Noted only after success, so these fields describe a resampler that works.
    stream.format = frame.format;
    stream.sampleRate = frame.sample_rate;
    av_channel_layout_uninit(&stream.layout);
    // Hands over whatever memory the local layout owns, which is why it isn't uninitialised here.
    stream.layout = layout;
}

// Null input makes the resampler give out its tail, which is added where the stream ended.
// Failures are passed over: at worst that short tail is missing.
void AVAssetReaderReading::drainResampler(Stream& stream)
{
    if (!stream.resampler)
        return;
    const int capacity = swr_get_out_samples(stream.resampler.get(), 0);
    if (capacity <= 0)
        return;
    stream.converted.resize(size_t(capacity));
    auto* out = reinterpret_cast<uint8_t*>(stream.converted.data());
    const int made = swr_convert(stream.resampler.get(), &out, capacity, nullptr, 0);
    if (made <= 0)
        return;
    const qint64 at = std::max<qint64>(stream.end, 0);
    m_mix.add(at, stream.converted.data(), made);
    stream.end = at + made;
}

FFmpegError::FFmpegError(int errorCode) : FFmpegError(errorCode, errorText(errorCode)) {}

FFmpegError::FFmpegError(int errorCode, QString errorText) : code(errorCode), text(std::move(errorText))
{
    m_what = text.toUtf8();
}

AudioFileReader::Problem::Problem(Kind k, QString text) : kind(k), reason(std::move(text))
{
    // Built in the body because description reads kind and reason, which must be set by then.
    m_what = description().toUtf8();
}

QString AudioFileReader::Problem::description() const
{
    switch (kind) {
    case Kind::unreadable:
        return QStringLiteral("The file couldn't be read (") + reason + QStringLiteral(").");
    case Kind::noAudio:
        return QStringLiteral("The file has no sound to transcribe.");
    }
    return {};
}

const AudioFileReader::FileTypes AudioFileReader::fileTypes;

// Goes by the name alone and doesn't open the file. An extension may belong to several types; one
// media type among them is enough.
bool AudioFileReader::FileTypes::matches(const QString& path) const
{
    static const QMimeDatabase mimes;
    const QList<QMimeType> types = mimes.mimeTypesForFileName(path);
    return std::any_of(types.begin(), types.end(), isMediaType);
}

// Unlike matches, this asks for the single best type. An unknown extension gives the default type,
// which counts as no video.
bool AudioFileReader::FileTypes::isVideo(const QString& path) const
{
    static const QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault()
           && isOrInherits(type, [](const QString& name) { return name.startsWith(QLatin1String("video/")); });
}

QStringList AudioFileReader::FileTypes::names() const
{
    static const QMimeDatabase mimes;
    QStringList names;
    for (const QMimeType& type : mimes.allMimeTypes())
        if (isMediaType(type))
            names.append(type.name());
    names.sort();
    return names;
}

// The parameters are taken by value, as a coroutine may still use them after the caller's own
// objects have gone.
QCoro::Task<std::shared_ptr<AudioFileReader>> AudioFileReader::open(QUrl url, OfflineTranscriber::CancelTest cancelled)
{
    // The reader keeps the guarded test, not the caller's, and asks it again during later calls of
    // next.
    QCoro::Task<std::shared_ptr<AudioFileReader>> opening =
        AsyncWork::unlessCancelled<std::shared_ptr<AudioFileReader>>(cancelled, [url](OfflineTranscriber::CancelTest guarded) {
            return std::shared_ptr<AudioFileReader>(new AudioFileReader(url, std::move(guarded)));
        });
    std::shared_ptr<AudioFileReader> reader = co_await std::move(opening);
    // The caller may have cancelled after the work finished but before this resumed; the new
    // reader is then dropped.
    if (cancelled && cancelled())
        throw OfflineTranscriber::Cancelled{};
    co_return reader;
}

AudioFileReader::AudioFileReader(const QUrl& url) : AudioFileReader(url, {}) {}

// Blocks while the file is opened and probed, and throws what that throws.
AudioFileReader::AudioFileReader(const QUrl& url, OfflineTranscriber::CancelTest cancelled)
    : m_url(url), m_decoding(std::make_unique<AVAssetReaderReading>(url.toLocalFile(), std::move(cancelled)))
{
    m_duration = m_decoding->duration();
}

// Defaulted here, where the class behind m_decoding is complete and can be deleted.
AudioFileReader::~AudioFileReader() = default;

std::optional<std::vector<float>> AudioFileReader::next()
{
    return m_decoding->next();
}

void AudioFileReader::cancel()
{
    m_decoding->stop();
}

} // namespace pemzo
