#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>

namespace pemzo {

// The felt look's fixed colours and its grain, each made once on first use.
class Felt {
public:
    static const QColor& ink();
    static const QColor& indigo();
    static const QColor& peach();
    static const QColor& mint();
    static const QColor& cream();
    static const QColor& coral();

    static constexpr int grainPixels = 160;
    static constexpr qreal grainPoints = 80;

    // Grey noise from a fixed seed, RGBA with alpha last: the same bytes on every run.
    static QByteArray grainBytes();
    // Those bytes as a picture of 160 × 160 pixels shown at 80 × 80 points;
    // a null image when it cannot be made.
    static const QImage& grain();
};

} // namespace pemzo
