#pragma once

// Reads QR codes back from an image, so a test sees what a phone's camera
// would (header only; the test links the kit).

#include "PemzoClipboardKit/Onboarding/QrDecoder.h"

#include <QImage>
#include <QStringList>

namespace pemzo::test {

// The payloads of every QR code in the image, as UTF-8 text, in zbar's order.
inline QStringList qrPayloads(const QImage& image) { return QrDecoder().decode(image); }

} // namespace pemzo::test
