#pragma once

// Small helpers shared by the design-system tests (header only).

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/Snapshot.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QImage>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace pemzo::testing {

// src drawn over an opaque dst, as the painter blends.
inline QColor over(const QColor& src, const QColor& dst)
{
    const double a = src.alphaF();
    return QColor::fromRgbF(float(src.redF() * a + dst.redF() * (1 - a)), float(src.greenF() * a + dst.greenF() * (1 - a)),
                            float(src.blueF() * a + dst.blueF() * (1 - a)));
}

inline bool close(const QColor& a, const QColor& b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

inline QString describe(const QColor& c) { return c.name(QColor::HexArgb); }

inline DivuScheme::Value schemeOf(bool dark) { return dark ? DivuScheme::Value::dark : DivuScheme::Value::light; }

// The window ink a snapshot draws over.
inline QColor inkOf(bool dark) { return DivuPalette::ink().resolve(schemeOf(dark)); }

inline QImage picture(QWidget* widget, bool dark, QSize size = {})
{
    if (size.isEmpty())
        size = widget->sizeHint().expandedTo(widget->minimumSize());
    return Snapshot::image(widget, size, dark);
}

inline QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The contrast ratio of two opaque colours, 1 to 21, by WCAG 2's relative luminance.
inline double contrast(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast of any pixel of an area (in the widget's points)
// against the ground: a text that reads reaches well past 3 at its strokes.
inline double strongestContrast(const QImage& image, const QRect& area, const QColor& ground)
{
    const qreal ratio = image.devicePixelRatio();
    const QRect pixels = QRect((QRectF(area).topLeft() * ratio).toPoint(), (QSizeF(area.size()) * ratio).toSize())
                             .intersected(image.rect());
    double best = 1;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), ground));
    return best;
}

// Keeps a picture beside the test program, as folder/name.png, for a look by eye.
inline bool keepPicture(const QImage& image, const QString& folder, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QLatin1Char('/') + folder;
    return !image.isNull() && QDir().mkpath(dir) && image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Pointer over / away, as the window system reports them.
inline void hoverOn(QWidget* widget)
{
    const QPointF p(widget->width() / 2.0, widget->height() / 2.0);
    QEnterEvent enter(p, p, widget->mapToGlobal(p));
    QApplication::sendEvent(widget, &enter);
}

inline void hoverOff(QWidget* widget)
{
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
}

} // namespace pemzo::testing

#define QCOMPARE_COLOR(actual, expected)                                                                             \
    QVERIFY2(pemzo::testing::close((actual), (expected)),                                                            \
             qPrintable(pemzo::testing::describe(actual) + QLatin1String(" != ") + pemzo::testing::describe(expected)))
