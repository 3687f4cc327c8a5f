#include "PemzoClipboardKit/Design/Snapshot.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <QAbstractAnimation>
#include <QBuffer>
#include <QCoreApplication>
#include <QLayout>
#include <QVariant>
#include <QWidget>

namespace pemzo {

namespace {

void polishAndLayOut(QWidget* widget)
{
    widget->ensurePolished();
    const QList<QWidget*> children = widget->findChildren<QWidget*>();
    for (QWidget* child : children)
        child->ensurePolished();
    // Inner layouts first, so the outer one sees their final size hints.
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        if (QLayout* layout = (*it)->layout())
            layout->activate();
    }
    if (QLayout* layout = widget->layout())
        layout->activate();
}

// The picture shows where running animations end, without waiting for them.
void finishAnimations(QWidget* widget)
{
    const QList<QAbstractAnimation*> animations = widget->findChildren<QAbstractAnimation*>();
    for (QAbstractAnimation* a : animations) {
        if (a->state() == QAbstractAnimation::Running && a->totalDuration() >= 0)
            a->setCurrentTime(a->totalDuration());
    }
}

} // namespace

QImage Snapshot::image(QWidget* widget, const QSize& size, bool dark)
{
    if (!widget || size.isEmpty())
        return {};
    // The scheme and plain backgrounds hold only for this picture.
    const QVariant oldScheme = widget->property("divuScheme");
    const QVariant oldSolid = widget->property("divuSolid");
    DivuScheme::setFor(widget, dark ? DivuScheme::Value::dark : DivuScheme::Value::light);
    DivuScheme::setSolid(widget, true);

    // Shown only to the window system's bookkeeping, never on a screen, so
    // the children count as visible and the layouts run.
    const bool wasVisible = widget->isVisible();
    if (!wasVisible && widget->isWindow()) {
        widget->setAttribute(Qt::WA_DontShowOnScreen);
        widget->show();
    }
    polishAndLayOut(widget);
    widget->resize(size);
    polishAndLayOut(widget);
    // Wrapping texts learn their width in the pass above; their new heights
    // arrive as posted layout requests, taken here without running the loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    polishAndLayOut(widget);
    finishAnimations(widget);
    // Like grab(), over the scheme's window ink rather than the style's grey.
    QImage picture(size * widget->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(widget->devicePixelRatioF());
    picture.fill(DivuPalette::ink().resolve(widget));
    widget->render(&picture, QPoint(), QRegion(QRect(QPoint(0, 0), size)), QWidget::DrawChildren);
    if (!wasVisible && widget->isWindow())
        widget->hide();
    widget->setProperty("divuScheme", oldScheme);
    widget->setProperty("divuSolid", oldSolid);
    return picture;
}

std::optional<QByteArray> Snapshot::png(QWidget* widget, const QSize& size, bool dark)
{
    const QImage picture = image(widget, size, dark);
    if (picture.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!picture.save(&buffer, "PNG"))
        return std::nullopt;
    return bytes;
}

} // namespace pemzo
