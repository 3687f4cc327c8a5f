#pragma once

#include <QImage>
#include <QStringList>

namespace zbar {
struct zbar_image_scanner_s;
}

namespace pemzo {

// Finds the QR codes in a grey picture with zbar. Their bytes come back as
// they were encoded (zbar's binary mode), read as UTF-8. One decoder is used
// by one thread at a time.
class QrDecoder final {
    Q_DISABLE_COPY(QrDecoder)
public:
    QrDecoder();
    ~QrDecoder();

    // Frames this wide and wider are tried at half size first.
    static constexpr int halvedFrom = 1280;

    // The payloads in zbar's result order; none when no code reads. A picture
    // in another format than Grayscale8 is converted first.
    QStringList decode(const QImage& grey);

private:
    static QImage halved(const QImage& grey);
    // Scans every `density`th row and column.
    QStringList scan(const QImage& grey, int density);

    zbar::zbar_image_scanner_s* m_scanner;
};

} // namespace pemzo
