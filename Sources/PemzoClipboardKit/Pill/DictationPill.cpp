#include "PemzoClipboardKit/Pill/DictationPill.h"

#include "PemzoClipboardKit/Design/DivuWindowShape.h"
#include "PemzoClipboardKit/Pill/ClickThroughHostingView.h"
#include "PemzoClipboardKit/Pill/PillView.h"

#include <QCursor>
#include <QPolygon>
#include <QWidget>
#include <QWindow>

#include <cmath>

namespace pemzo {

namespace {

// Room a screen's camera housing takes at its top; desktops have none.
constexpr int topSafeInset = 0;

// Shown without activating, never given the keyboard, above other windows,
// with no frame or shadow of the window manager's: the pill draws its own glow.
QWidget* floatingPanel()
{
    auto* panel = new QWidget(nullptr,
                              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                  | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    panel->setAttribute(Qt::WA_QuitOnClose, false);
    panel->setFocusPolicy(Qt::NoFocus);
    panel->setObjectName(QStringLiteral("DictationPill"));
    panel->setFixedSize(PillView::panelSize);
    return panel;
}

QRegion regionOf(const QPainterPath& outline)
{
    if (outline.isEmpty())
        return {};
    return QRegion(outline.toFillPolygon().toPolygon(), Qt::WindingFill);
}

} // namespace

DictationPill::DictationPill(const Clock& clock, Scheduler& scheduler, std::unique_ptr<OverlayWindows> windows,
                             QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_scheduler(scheduler),
      m_windows(windows ? std::move(windows) : OverlayWindows::forPlatform()),
      m_model(new PillModel(clock, this))
{
}

DictationPill::~DictationPill()
{
    // Before the work items go, so nothing runs against a half-gone pill.
    m_hideWork.reset();
    m_orderOuts.clear();
    delete m_panel.data();
}

std::optional<QPoint> DictationPill::place(const QList<PanelScreen>& screens, int primary, const QPoint& pointer)
{
    const auto index = PanelPlacement::screenFor(screens, primary, pointer);
    if (!index)
        return std::nullopt;
    const PanelScreen& screen = screens[*index];
    // Qt's y grows downwards: the top of the available area, or of the whole
    // screen when no panel takes room there.
    int top = screen.available.top();
    if (top <= screen.frame.top() + 1)
        top = screen.frame.top() + topSafeInset;
    const double middle = screen.frame.x() + screen.frame.width() / 2.0;
    return QPoint(int(std::round(middle - PillView::panelSize.width() / 2.0)), top);
}

void DictationPill::show(const PillModel::Phase& phase, const std::optional<QString>& detail,
                         std::optional<double> hideAfter)
{
    m_hideWork.reset();
    if (!m_panel)
        m_panel = makePanel();
    // A panel still fading out comes back under the pointer; one showing another phase stays where it is.
    if (!m_panel->isVisible() || m_model->phase().is(PillModel::Phase::Kind::hidden)) {
        place(m_panel);
        orderFront();
    }
    m_model->setDetail(detail);
    if (!phase.is(PillModel::Phase::Kind::done) && !phase.is(PillModel::Phase::Kind::failed))
        m_model->action.reset();
    m_model->setPhase(phase);
    if (hideAfter)
        hide(*hideAfter);
}

void DictationPill::hide(double after)
{
    m_hideWork = m_scheduler.after(after, [this] {
        m_model->setPhase(PillModel::Phase::hidden());
        m_model->setDetail(std::nullopt);
        std::erase_if(m_orderOuts, [](const std::unique_ptr<ScheduledWork>& work) { return !work->isPending(); });
        // A show in the meantime keeps the panel.
        m_orderOuts.push_back(m_scheduler.after(fadeSeconds, [this] {
            if (m_panel && m_model->phase().is(PillModel::Phase::Kind::hidden))
                m_panel->hide();
        }));
    });
}

bool DictationPill::isVisible() const { return !m_model->phase().is(PillModel::Phase::Kind::hidden); }

QWidget* DictationPill::makePanel()
{
    QWidget* panel = floatingPanel();
    m_view = new PillView(*m_model, m_clock, m_scheduler);
    auto* host = new ClickThroughHostingView(m_view, panel);
    host->setGeometry(QRect(QPoint(0, 0), PillView::panelSize));
    // The host lives inside the panel, which goes before the model.
    host->onScroll = [this](int step) { m_model->onScroll(step); };
    connect(m_view, &PillView::outlineChanged, this, &DictationPill::applyOutline);
    // The native window exists from here on, so its input shape is set before it first maps.
    panel->winId();
    m_panel = panel;
    applyOutline();
    return panel;
}

void DictationPill::place(QWidget* panel)
{
    if (const auto origin = place(PanelPlacement::currentScreens(), PanelPlacement::currentPrimary(), QCursor::pos()))
        panel->move(*origin);
}

void DictationPill::orderFront()
{
    m_windows->markAsOverlay(m_panel->windowHandle());
    const bool composited = m_windows->isComposited();
    if (composited != m_composited) {
        m_composited = composited;
        m_view->setComposited(composited);
        m_inputRegion.reset();
        if (composited)
            m_panel->clearMask();
        applyOutline();
    }
    m_panel->show();
    m_panel->raise();
}

// Only the pill takes the mouse; the clear rest of the panel lets clicks through to the windows below.
void DictationPill::applyOutline()
{
    if (!m_panel || !m_view)
        return;
    const QRegion region = regionOf(m_view->outline());
    if (m_inputRegion == region)
        return;
    m_inputRegion = region;
    m_windows->setInputRegion(m_panel->windowHandle(), region);
    // Without a compositor the clear part would cover the windows below in
    // black, so the panel is cut to the pill (its glow is lost). While the pill
    // leaves the last outline stays: an empty mask would mean none at all.
    if (!region.isEmpty())
        DivuWindowShape::apply(m_panel, m_view->outline(), m_composited);
}

} // namespace pemzo
