/*
 * Reads the size of a HEIF image's primary picture, or decodes it into a QImage. Both paths first
 * open the data into a context and a handle that free themselves, and a failure at any step gives
 * no value. Decoding checks the handle's size against the pixel limit, asks libheif for
 * interleaved RGB or RGBA, and copies the result into memory the QImage owns.
 */
#include "PemzoSyncCore/Clips/HeifImage.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace pemzo::HeifImage {

namespace {

struct ContextDeleter {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;

// The context must outlive the handle; `data` must outlive both.
std::optional<std::pair<Context, Handle>> open(const QByteArray& data)
{
    Context context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    if (heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr).code
        != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok || !raw)
        return std::nullopt;
    Handle handle(raw);
    // A pair destroys its second member first, so the handle is released before its context.
    return std::make_pair(std::move(context), std::move(handle));
}

} // namespace

std::optional<QSize> size(const QByteArray& data)
{
    auto opened = open(data);
    if (!opened)
        return std::nullopt;
    const int width = heif_image_handle_get_width(opened->second.get());
    const int height = heif_image_handle_get_height(opened->second.get());
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return QSize(width, height);
}

std::optional<QImage> decode(const QByteArray& data, qint64 maxPixels)
{
    auto opened = open(data);
    if (!opened)
        return std::nullopt;
    heif_image_handle* handle = opened->second.get();
    const int width = heif_image_handle_get_width(handle);
    const int height = heif_image_handle_get_height(handle);
    // Multiplied in 64 bits: 65536 × 65536 would overflow an int.
    if (width <= 0 || height <= 0 || qint64(width) * height > maxPixels)
        return std::nullopt;

    // Decides the chroma, the QImage format and the bytes per pixel, which must agree for the row
    // copy to be right.
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    heif_image* raw = nullptr;
    if (heif_decode_image(handle, &raw, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr).code
            != heif_error_Ok
        || !raw)
        return std::nullopt;
    std::unique_ptr<heif_image, ImageDeleter> image(raw);

    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // The copy goes by the decoded image's own size, which describes the plane being read.
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0)
        return std::nullopt;
    QImage out(w, h, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (out.isNull())
        return std::nullopt;
    // Rows are copied one by one because line lengths can differ: 5 RGB pixels take 15 bytes, but
    // a QImage line is padded to 16, and libheif has its own stride.
    const qsizetype rowBytes = qsizetype(w) * (alpha ? 4 : 3);
    for (int y = 0; y < h; ++y)
        std::memcpy(out.scanLine(y), plane + qsizetype(y) * stride, size_t(rowBytes));
    return out;
}

} // namespace pemzo::HeifImage
