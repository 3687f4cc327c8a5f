#include "PemzoClipboardKit/Delivery/HUD.h"

#include "PemzoClipboardKit/Design/DivuWindowShape.h"
#include "PemzoClipboardKit/Delivery/DeliveryClock.h"
#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuWindowShape.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>

namespace pemzo {

namespace {

QFont textFont()
{
    return DivuFont::system(HUDView::textSize, QFont::Medium);
}

// A top-level window that shows without activating, takes no focus and lets
// clicks through to the window below.
QWidget* makePanel()
{
    auto* panel = new QWidget(nullptr,
                              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                  | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput
                                  | Qt::NoDropShadowWindowHint);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel->setFocusPolicy(Qt::NoFocus);
    panel->setObjectName(QStringLiteral("HUD"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    return panel;
}

} // namespace

HUDView::HUDView(const QString& text, const QString& symbol, QWidget* parent)
    : QWidget(parent), m_text(text), m_symbol(symbol)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(text);
    setFixedSize(sizeHint());
}

QSize HUDView::sizeHint() const
{
    const qreal textWidth = QFontMetricsF(textFont()).horizontalAdvance(m_text);
    const qreal width = horizontalPadding * 2 + symbolSize + spacing + textWidth + padding * 2;
    return {int(std::ceil(width)), capsuleHeight + padding * 2};
}

namespace {

QPainterPath capsuleOf(const QRectF& bounds, qreal padding)
{
    const QRectF capsule = bounds.adjusted(padding, padding, -padding, -padding);
    QPainterPath path;
    path.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    return path;
}

} // namespace

void HUDView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The notice's window is the capsule and the clear margin around it.
    DivuWindowShape::apply(window(), capsuleOf(QRectF(rect()), padding).translated(mapTo(window(), QPoint())));
}

void HUDView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const DivuScheme::Value scheme = DivuScheme::of(this);
    const QPainterPath path = capsuleOf(QRectF(rect()), padding);
    const QRectF capsule = path.boundingRect();
    painter.fillPath(path, DivuBackground::composed(DivuBackground::Material::hudWindow, scheme,
                                                    DivuScheme::solidFor(this)));
    painter.setPen(QPen(DivuPalette::hairline().resolve(scheme), 1));
    painter.drawPath(path);

    qreal x = capsule.left() + horizontalPadding;
    const QRectF glyph(x, capsule.center().y() - symbolSize / 2.0, symbolSize, symbolSize);
    DivuSymbol::paint(&painter, m_symbol, glyph, DivuPalette::amber().resolve(scheme), symbolSize, QFont::DemiBold);
    x += symbolSize + spacing;
    painter.setFont(textFont());
    painter.setPen(DivuPalette::text().resolve(scheme));
    painter.drawText(QRectF(x, capsule.top(), capsule.right() - x, capsule.height()),
                     Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, m_text);
}

HUD::HUD(DeliveryClock* clock) : m_clock(clock ? clock : &DeliveryClock::system()) {}

HUD::~HUD()
{
    *m_alive = false;
    delete m_panel.data();
}

std::optional<QRect> HUD::placement(const QSize& size, const QList<Screen>& screens, int primary,
                                    const QPoint& pointer)
{
    const Screen* chosen = nullptr;
    for (const Screen& screen : screens)
        if (screen.frame.contains(pointer)) {
            chosen = &screen;
            break;
        }
    if (!chosen && primary >= 0 && primary < screens.size())
        chosen = &screens[primary];
    if (!chosen)
        return std::nullopt;
    const QRectF visible = chosen->visible;
    const qreal x = visible.center().x() - size.width() / 2.0;
    const qreal y = visible.top() + 0.12 * visible.height();
    return QRect(int(std::lround(x)), int(std::lround(y)), size.width(), size.height());
}

QRect HUD::placementIn(const QSize& size, const QRect& content)
{
    const qreal x = QRectF(content).center().x() - size.width() / 2.0;
    const qreal y = content.top() + 0.12 * content.height();
    return QRect(int(std::lround(x)), int(std::lround(y)), size.width(), size.height());
}

bool HUD::isShowing() const
{
    return m_panel && m_panel->isVisible();
}

void HUD::show(const QString& text, const QString& symbol, double duration, const QWidget* within)
{
    if (!m_panel)
        m_panel = makePanel();
    delete m_view;
    m_view = new HUDView(text, symbol, m_panel);
    m_panel->layout()->addWidget(m_view);
    const QSize size = m_view->sizeHint();
    m_panel->setFixedSize(size);

    QList<Screen> screens;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (QScreen* screen : all)
        screens.append({screen->geometry(), screen->availableGeometry()});
    const int primary = int(all.indexOf(QGuiApplication::primaryScreen()));
    const QWidget* window = within ? within->window() : nullptr;
    if (window && window->isVisible() && !window->isMinimized())
        m_panel->setGeometry(placementIn(size, window->geometry()));
    else if (const auto frame = placement(size, screens, primary, QCursor::pos()))
        m_panel->setGeometry(*frame);

    m_panel->setWindowOpacity(0);
    m_panel->show();
    m_panel->raise();
    auto* fade = new QPropertyAnimation(m_panel, "windowOpacity", m_panel);
    fade->setDuration(int(fadeIn * 1000));
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);

    hideLater(duration, ++m_generation);
}

void HUD::hideLater(double duration, quint64 generation)
{
    // The fade-out belongs to the notice that scheduled it; a newer show cancels it.
    [](HUD* self, std::shared_ptr<bool> alive, double duration, quint64 generation) -> QCoro::Task<> {
        DeliveryClock* clock = self->m_clock;
        co_await clock->sleep(duration);
        if (!*alive || self->m_generation != generation || !self->m_panel)
            co_return;
        QPointer<QWidget> panel = self->m_panel;
        auto* fade = new QPropertyAnimation(panel, "windowOpacity", panel);
        fade->setDuration(int(fadeOut * 1000));
        fade->setEndValue(0.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
        co_await clock->sleep(fadeOut);
        if (*alive && self->m_generation == generation && panel)
            panel->hide();
    }(this, m_alive, duration, generation);
}

} // namespace pemzo
