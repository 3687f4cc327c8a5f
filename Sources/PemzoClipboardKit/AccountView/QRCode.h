#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace pemzo {

// A text as a QR code: level M, 8-bit mode, with the four-module quiet zone,
// scaled uniformly so that its width (quiet zone included) is `size`.
namespace QRCode {

// None when the text can't be made into a QR code (too long, say).
std::optional<QImage> image(const QString& text, double size);

} // namespace QRCode

} // namespace pemzo
