#pragma once
// The texts a widget and its children draw, read from the painting itself
// (header only): custom-painted controls hold their words in no property a
// test could read, so a paint engine that keeps every text item stands in
// for the screen.

#include <QPaintDevice>
#include <QPaintEngine>
#include <QStringList>
#include <QWidget>

namespace pemzo::testing {

class DrawnTexts final : public QPaintDevice {
public:
    explicit DrawnTexts(QSize size) : m_size(size) {}

    // Renders the widget (shown or not) and gives the texts drawn, in order.
    static QStringList of(QWidget* widget)
    {
        widget->ensurePolished();
        if (widget->isWindow() && !widget->isVisible())
            widget->adjustSize();
        DrawnTexts device(widget->size().expandedTo(QSize(1, 1)));
        widget->render(&device, QPoint(), QRegion(), QWidget::DrawChildren);
        return device.m_engine.texts;
    }

    QPaintEngine* paintEngine() const override { return &m_engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine final : public QPaintEngine {
    public:
        Engine() : QPaintEngine(AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { texts.append(item.text()); }
        Type type() const override { return User; }

        QStringList texts;
    };

    QSize m_size;
    mutable Engine m_engine;
};

} // namespace pemzo::testing
