#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace pemzo {

// HEIC/HEIF through libheif, which Qt's image plugins don't read.
namespace HeifImage {
// The upright size of the primary image, read from the container only.
std::optional<QSize> size(const QByteArray& data);
// The primary image decoded upright; none when the upright size exceeds
// maxPixels (checked before anything is decoded) or decoding fails.
std::optional<QImage> decode(const QByteArray& data, qint64 maxPixels);
} // namespace HeifImage

} // namespace pemzo
