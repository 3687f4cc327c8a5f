#include "PemzoClipboardKit/Keyboard/ShortcutField.h"

#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoPlatform/Keys/X11KeyMap.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace pemzo {

namespace {

constexpr qreal fontPixels = 12;
constexpr qreal smallestScale = 0.8;
constexpr qreal cornerRadius = 6;

QFont fieldFont(qreal scale)
{
    QFont font;
    font.setPixelSize(qMax(1, qRound(fontPixels * scale)));
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

ShortcutField::ShortcutField(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    connect(&DivuScheme::shared(), &DivuScheme::changed, this, qOverload<>(&QWidget::update));
}

QColor ShortcutField::textColor() const
{
    if (m_recording)
        return DivuPalette::amberInk().resolve(this);
    return (m_hasValue ? DivuPalette::text() : DivuPalette::faint()).resolve(this);
}

QColor ShortcutField::fillColor() const
{
    if (m_recording)
        return DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.12);
    return (isDown() ? DivuPalette::selection() : DivuPalette::control()).resolve(this);
}

QColor ShortcutField::edgeColor() const
{
    if (m_recording)
        return DivuPalette::amber().resolve(this);
    if (hasFocus())
        return DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.7);
    return DivuPalette::controlEdge().resolve(this);
}

QSize ShortcutField::sizeHint() const
{
    const QFontMetrics metrics(fieldFont(1));
    return {qMax(96, metrics.horizontalAdvance(text()) + 20), metrics.height() + 12};
}

void ShortcutField::setFace(const QString& text, bool recording, bool hasValue)
{
    m_recording = recording;
    m_hasValue = hasValue;
    setText(text);
    update();
}

void ShortcutField::captureKeys(bool capture)
{
    if (capture == m_capturing)
        return;
    m_capturing = capture;
    if (!isVisible())
        return;
    if (capture)
        grabKeyboard();
    else
        releaseKeyboard();
}

bool ShortcutField::event(QEvent* event)
{
    if (m_capturing) {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Keeps the application's own shortcuts from taking the keys.
            event->accept();
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            // Handled here rather than in keyPressEvent, before Tab moves the focus.
            auto* key = static_cast<QKeyEvent*>(event);
            if (const auto code = X11KeyMap::macKeyCode(key->nativeScanCode()))
                recordKey(event->type() == QEvent::KeyPress, *code, key->isAutoRepeat());
            event->accept();
            return true;
        }
        default: break;
        }
    }
    return QAbstractButton::event(event);
}

void ShortcutField::hideEvent(QHideEvent* event)
{
    stopRecording();
    QAbstractButton::hideEvent(event);
}

void ShortcutField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.fillPath(path, fillColor());
    painter.setPen(QPen(edgeColor(), hasFocus() || m_recording ? 1.5 : 1));
    painter.drawPath(path);

    const QRect inner = rect().adjusted(8, 0, -8, 0);
    qreal scale = 1;
    if (m_shrinks)
        while (scale > smallestScale && QFontMetrics(fieldFont(scale)).horizontalAdvance(text()) > inner.width())
            scale -= 0.05;
    const QFont font = fieldFont(qMax(scale, smallestScale));
    painter.setFont(font);
    painter.setPen(textColor());
    const QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, inner.width());
    painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, shown);
}

} // namespace pemzo
