#pragma once

#include "PemzoClipboardKit/HistoryWindow/PanelPlacement.h"
#include "PemzoClipboardKit/Pill/PillModel.h"
#include "PemzoPlatform/Accessibility/OverlayWindows.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace pemzo {

class PillView;

// The one floating pill at the top of the screen under the pointer. Its panel
// is built on the first show and kept; it never takes the keyboard focus or
// activates the application, and only the pill itself takes the mouse.
// Main thread only.
class DictationPill final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(DictationPill)
public:
    // How long the pill takes to leave before its panel goes.
    static constexpr double fadeSeconds = 0.4;

    // The system's clock and main-thread timers, and the desktop's own overlay
    // settings, unless others are given.
    explicit DictationPill(const Clock& clock = Clock::system(), Scheduler& scheduler = Scheduler::main(),
                           std::unique_ptr<OverlayWindows> windows = {}, QObject* parent = nullptr);
    ~DictationPill() override;

    // Shows the phase with the detail line, and hides it after hideAfter seconds when given.
    void show(const PillModel::Phase& phase, const std::optional<QString>& detail = std::nullopt,
              std::optional<double> hideAfter = std::nullopt);
    // Hides the pill after the delay; 0 hides on the next turn of the event loop.
    void hide(double after);
    // Whether the phase is other than hidden; already false while the pill fades.
    bool isVisible() const;

    PillModel& model() { return *m_model; }
    const PillModel& model() const { return *m_model; }

    // The panel and the view; null before the first show.
    QWidget* panel() const { return m_panel; }
    PillView* view() const { return m_view; }

    // Where the panel's top-left corner goes: centred across the screen under
    // the pointer (else the primary one), its top at the top of the screen's
    // available area. None when there is no screen: the panel stays put.
    static std::optional<QPoint> place(const QList<PanelScreen>& screens, int primary, const QPoint& pointer);

private:
    QWidget* makePanel();
    void place(QWidget* panel);
    void orderFront();
    void applyOutline();

    const Clock& m_clock;
    Scheduler& m_scheduler;
    std::unique_ptr<OverlayWindows> m_windows;
    PillModel* m_model;
    QPointer<QWidget> m_panel;
    PillView* m_view = nullptr;
    std::unique_ptr<ScheduledWork> m_hideWork;
    // The order-outs under way; dropped with the pill, so none runs after it.
    std::vector<std::unique_ptr<ScheduledWork>> m_orderOuts;
    std::optional<QRegion> m_inputRegion;
    bool m_composited = true;
};

} // namespace pemzo
