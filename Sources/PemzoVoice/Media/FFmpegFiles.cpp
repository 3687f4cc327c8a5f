#include "PemzoVoice/Media/FFmpegFiles.h"

#include "PemzoSyncCore/LazyLibrary.h"
#include "PemzoVoice/Media/FFmpegLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/macros.h>
}

namespace pemzo {

// The library object is a local static, so it is made on the first call and shared by everything
// here. The file names carry the major version of the headers this was compiled with: with major
// 60 the first name is libavcodec.so.60. A library of another major version may lay out its
// structs differently from what the callers were compiled for.
LazyLibrary& FFmpegFiles::libraries()
{
    // Before FFmpeg's first word: its log goes to ours.
    FFmpegLog::install();
    // libavformat pulls libavcodec in as its own dependency.
    static LazyLibrary libraries(QStringLiteral("FFmpeg's file libraries"),
                                 {QStringLiteral("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)),
                                  QStringLiteral("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR))});
    return libraries;
}

bool FFmpegFiles::available()
{
    // The lookup of one function from libavformat is the whole test; the other functions are not
    // looked up here.
    return libraries().symbol("avformat_open_input") != nullptr;
}

int FFmpegFiles::unavailableCode()
{
    // AVERROR puts the number in the form of FFmpeg's error codes, so callers can treat it like
    // one.
    return AVERROR(LazyLibrary::unavailable);
}

QString FFmpegFiles::failure(int code)
{
    return code == unavailableCode() ? libraries().failure() : QString();
}

} // namespace pemzo

namespace {

template <typename Function>
Function resolve(const char* name)
{
    // The symbol comes without a type, and the cast trusts Function to be right. PEMZO_FFMPEG
    // takes that type from FFmpeg's own declaration and the looked-up name from the same word, so
    // the two can't drift apart.
    return reinterpret_cast<Function>(pemzo::FFmpegFiles::libraries().symbol(name));
}

} // namespace

// Each call resolves its function once; the same function when it can't.
#define PEMZO_FFMPEG(name) static const auto real = resolve<decltype(&::name)>(#name)

extern "C" {

int avformat_open_input(AVFormatContext** context, const char* url, const AVInputFormat* format, AVDictionary** options)
{
    // The static is initialised once, even with several threads calling at the same time, and its
    // result is kept for the life of the program, a null one included.
    PEMZO_FFMPEG(avformat_open_input);
    return real ? real(context, url, format, options) : pemzo::FFmpegFiles::unavailableCode();
}

// The real function also sets the caller's pointer to null; without it the pointer stays as it
// was.
void avformat_close_input(AVFormatContext** context)
{
    PEMZO_FFMPEG(avformat_close_input);
    if (real)
        real(context);
}

// Null is also what FFmpeg gives when memory runs out. It carries no code, so a caller that wants
// the reason can pass unavailableCode() to failure().
AVFormatContext* avformat_alloc_context(void)
{
    PEMZO_FFMPEG(avformat_alloc_context);
    return real ? real() : nullptr;
}

int avformat_alloc_output_context2(AVFormatContext** context, const AVOutputFormat* format, const char* formatName,
                                   const char* fileName)
{
    PEMZO_FFMPEG(avformat_alloc_output_context2);
    return real ? real(context, format, formatName, fileName) : pemzo::FFmpegFiles::unavailableCode();
}

void avformat_free_context(AVFormatContext* context)
{
    PEMZO_FFMPEG(avformat_free_context);
    if (real)
        real(context);
}

AVStream* avformat_new_stream(AVFormatContext* context, const AVCodec* codec)
{
    PEMZO_FFMPEG(avformat_new_stream);
    return real ? real(context, codec) : nullptr;
}

int avformat_write_header(AVFormatContext* context, AVDictionary** options)
{
    PEMZO_FFMPEG(avformat_write_header);
    return real ? real(context, options) : pemzo::FFmpegFiles::unavailableCode();
}

int avformat_find_stream_info(AVFormatContext* context, AVDictionary** options)
{
    PEMZO_FFMPEG(avformat_find_stream_info);
    return real ? real(context, options) : pemzo::FFmpegFiles::unavailableCode();
}

// On success this is a stream index, not zero, so callers must test for a negative result. Without
// the real function, decoder is not written.
int av_find_best_stream(AVFormatContext* context, enum AVMediaType type, int wanted, int related,
                        const AVCodec** decoder, int flags)
{
    PEMZO_FFMPEG(av_find_best_stream);
    return real ? real(context, type, wanted, related, decoder, flags) : pemzo::FFmpegFiles::unavailableCode();
}

// FFmpeg answers null for a name it doesn't know, so a null alone doesn't tell an unknown format
// from libraries that didn't open.
const AVInputFormat* av_find_input_format(const char* name)
{
    PEMZO_FFMPEG(av_find_input_format);
    return real ? real(name) : nullptr;
}

int av_read_frame(AVFormatContext* context, AVPacket* packet)
{
    PEMZO_FFMPEG(av_read_frame);
    return real ? real(context, packet) : pemzo::FFmpegFiles::unavailableCode();
}

int av_write_frame(AVFormatContext* context, AVPacket* packet)
{
    PEMZO_FFMPEG(av_write_frame);
    return real ? real(context, packet) : pemzo::FFmpegFiles::unavailableCode();
}

int av_write_trailer(AVFormatContext* context)
{
    PEMZO_FFMPEG(av_write_trailer);
    return real ? real(context) : pemzo::FFmpegFiles::unavailableCode();
}

// When this gives null, nothing has taken over the buffer, and it still belongs to the caller.
AVIOContext* avio_alloc_context(unsigned char* buffer, int size, int writable, void* opaque,
                                int (*read)(void* opaque, uint8_t* buffer, int size),
                                int (*write)(void* opaque, uint8_t* buffer, int size),
                                int64_t (*seek)(void* opaque, int64_t offset, int whence))
{
    PEMZO_FFMPEG(avio_alloc_context);
    return real ? real(buffer, size, writable, opaque, read, write, seek) : nullptr;
}

void avio_context_free(AVIOContext** context)
{
    PEMZO_FFMPEG(avio_context_free);
    if (real)
        real(context);
}

void avio_flush(AVIOContext* context)
{
    PEMZO_FFMPEG(avio_flush);
    if (real)
        real(context);
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec)
{
    PEMZO_FFMPEG(avcodec_alloc_context3);
    return real ? real(codec) : nullptr;
}

// As with input formats, null can also mean that FFmpeg has no encoder for this id.
const AVCodec* avcodec_find_encoder(enum AVCodecID id)
{
    PEMZO_FFMPEG(avcodec_find_encoder);
    return real ? real(id) : nullptr;
}

const AVCodec* avcodec_find_decoder(enum AVCodecID id)
{
    PEMZO_FFMPEG(avcodec_find_decoder);
    return real ? real(id) : nullptr;
}

void avcodec_free_context(AVCodecContext** context)
{
    PEMZO_FFMPEG(avcodec_free_context);
    if (real)
        real(context);
}

int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options)
{
    PEMZO_FFMPEG(avcodec_open2);
    return real ? real(context, codec, options) : pemzo::FFmpegFiles::unavailableCode();
}

// Without the real function nothing is copied, and the parameters keep what they held.
int avcodec_parameters_from_context(AVCodecParameters* parameters, const AVCodecContext* context)
{
    PEMZO_FFMPEG(avcodec_parameters_from_context);
    return real ? real(parameters, context) : pemzo::FFmpegFiles::unavailableCode();
}

int avcodec_parameters_to_context(AVCodecContext* context, const AVCodecParameters* parameters)
{
    PEMZO_FFMPEG(avcodec_parameters_to_context);
    return real ? real(context, parameters) : pemzo::FFmpegFiles::unavailableCode();
}

int avcodec_receive_frame(AVCodecContext* context, AVFrame* frame)
{
    PEMZO_FFMPEG(avcodec_receive_frame);
    return real ? real(context, frame) : pemzo::FFmpegFiles::unavailableCode();
}

int avcodec_receive_packet(AVCodecContext* context, AVPacket* packet)
{
    PEMZO_FFMPEG(avcodec_receive_packet);
    return real ? real(context, packet) : pemzo::FFmpegFiles::unavailableCode();
}

int avcodec_send_frame(AVCodecContext* context, const AVFrame* frame)
{
    PEMZO_FFMPEG(avcodec_send_frame);
    return real ? real(context, frame) : pemzo::FFmpegFiles::unavailableCode();
}

int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet)
{
    PEMZO_FFMPEG(avcodec_send_packet);
    return real ? real(context, packet) : pemzo::FFmpegFiles::unavailableCode();
}

AVPacket* av_packet_alloc(void)
{
    PEMZO_FFMPEG(av_packet_alloc);
    return real ? real() : nullptr;
}

void av_packet_free(AVPacket** packet)
{
    PEMZO_FFMPEG(av_packet_free);
    if (real)
        real(packet);
}

// There is no result to report through: without the real function the packet keeps its times in
// the old time base.
void av_packet_rescale_ts(AVPacket* packet, AVRational from, AVRational to)
{
    PEMZO_FFMPEG(av_packet_rescale_ts);
    if (real)
        real(packet, from, to);
}

void av_packet_unref(AVPacket* packet)
{
    PEMZO_FFMPEG(av_packet_unref);
    if (real)
        real(packet);
}

} // extern "C"
