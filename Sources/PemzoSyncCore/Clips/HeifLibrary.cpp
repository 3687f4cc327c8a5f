/*
 * Defines libheif's C functions as forwarders, so callers use the usual names while the real
 * library is reached through a LazyLibrary. Each forwarder looks up its symbol on its first call
 * and keeps the pointer in a local static. Without a symbol it returns an error, null, zero or -1,
 * or does nothing when it only frees.
 */
#include "PemzoSyncCore/Clips/HeifLibrary.h"

#include "PemzoSyncCore/LazyLibrary.h"

#include <libheif/heif.h>

namespace pemzo {

LazyLibrary& HeifLibrary::library()
{
    // The top byte of the header's version number is the major version: 0x01020300 gives
    // "libheif.so.1", matching the interface compiled against.
    static LazyLibrary library(QStringLiteral("libheif"),
                               {QStringLiteral("libheif.so.%1").arg(LIBHEIF_NUMERIC_VERSION >> 24)});
    return library;
}

} // namespace pemzo

namespace {

// The cast checks nothing, so `Function` must be the symbol's real type; the macro below takes it
// from the header's declaration.
template <typename Function>
Function resolve(const char* name)
{
    return reinterpret_cast<Function>(pemzo::HeifLibrary::library().symbol(name));
}

// Returned by value; its message is a literal, so callers have nothing to free.
const heif_error unavailable{heif_error_Unsupported_feature, heif_suberror_Unspecified, "libheif couldn't be loaded"};

} // namespace

// Each call resolves its function once; the same function when it can't.
#define PEMZO_HEIF(name) static const auto real = resolve<decltype(&::name)>(#name)

extern "C" {

heif_context* heif_context_alloc(void)
{
    // A failed lookup is kept as well: null here is not tried again by later calls.
    PEMZO_HEIF(heif_context_alloc);
    return real ? real() : nullptr;
}

void heif_context_free(heif_context* context)
{
    PEMZO_HEIF(heif_context_free);
    if (real)
        real(context);
}

heif_error heif_context_read_from_memory_without_copy(heif_context* context, const void* data, size_t size,
                                                      const heif_reading_options* options)
{
    PEMZO_HEIF(heif_context_read_from_memory_without_copy);
    return real ? real(context, data, size, options) : unavailable;
}

// On failure `handle` is left untouched, so callers should set it to null beforehand.
heif_error heif_context_get_primary_image_handle(heif_context* context, heif_image_handle** handle)
{
    PEMZO_HEIF(heif_context_get_primary_image_handle);
    return real ? real(context, handle) : unavailable;
}

heif_error heif_decode_image(const heif_image_handle* handle, heif_image** image, heif_colorspace colorspace,
                             heif_chroma chroma, const heif_decoding_options* options)
{
    PEMZO_HEIF(heif_decode_image);
    return real ? real(handle, image, colorspace, chroma, options) : unavailable;
}

// The -1 here and the 0 from the handle's size functions both fail HeifImage's "<= 0" checks.
int heif_image_get_width(const heif_image* image, heif_channel channel)
{
    PEMZO_HEIF(heif_image_get_width);
    return real ? real(image, channel) : -1;
}

int heif_image_get_height(const heif_image* image, heif_channel channel)
{
    PEMZO_HEIF(heif_image_get_height);
    return real ? real(image, channel) : -1;
}

// `stride` isn't written when null is returned, so check the pointer first.
const uint8_t* heif_image_get_plane_readonly(const heif_image* image, heif_channel channel, int* stride)
{
    PEMZO_HEIF(heif_image_get_plane_readonly);
    return real ? real(image, channel, stride) : nullptr;
}

int heif_image_handle_get_width(const heif_image_handle* handle)
{
    PEMZO_HEIF(heif_image_handle_get_width);
    return real ? real(handle) : 0;
}

int heif_image_handle_get_height(const heif_image_handle* handle)
{
    PEMZO_HEIF(heif_image_handle_get_height);
    return real ? real(handle) : 0;
}

int heif_image_handle_has_alpha_channel(const heif_image_handle* handle)
{
    PEMZO_HEIF(heif_image_handle_has_alpha_channel);
    return real ? real(handle) : 0;
}

// Without the function there is nothing to call, and the handle is left alone.
void heif_image_handle_release(const heif_image_handle* handle)
{
    PEMZO_HEIF(heif_image_handle_release);
    if (real)
        real(handle);
}

void heif_image_release(const heif_image* image)
{
    PEMZO_HEIF(heif_image_release);
    if (real)
        real(image);
}

} // extern "C"
