#pragma once

// Reads QR codes back from an image with libzbar, so a test sees what a phone's
// camera would (header and source in the test support library).

#include <QImage>
#include <QStringList>

namespace pemzo::test {

// The payloads of every QR code in the image, as UTF-8 text, in zbar's order.
QStringList qrPayloads(const QImage& image);

} // namespace pemzo::test
