#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

class QWidget;

namespace pemzo {

// Renders a widget off screen, synchronously, in the light or the dark
// scheme with plain backgrounds.
class Snapshot {
public:
    // The picture as PNG bytes; none when nothing could be drawn.
    static std::optional<QByteArray> png(QWidget* widget, const QSize& size, bool dark);
    static QImage image(QWidget* widget, const QSize& size, bool dark);
};

} // namespace pemzo
