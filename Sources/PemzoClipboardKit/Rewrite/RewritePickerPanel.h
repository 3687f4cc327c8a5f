#pragma once

#include "PemzoClipboardKit/HistoryWindow/PanelPlacement.h"
#include "PemzoClipboardKit/Keyboard/Shortcut.h"
#include "PemzoSyncCore/AI/AIProfile.h"

#include <QList>
#include <QMap>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>

namespace pemzo {

class RewritePickerModel;
class RewritePickerView;

// The rewrite picker's window: a frameless tool window above the others. X11
// gives the keyboard only to an active window, so it takes the focus while it
// shows; a choice hides it and the inserter gives the focus back to the app
// before it pastes. Each presentation ends exactly once: by a row, by Esc,
// or by the window losing the keyboard, which reports no choice.
class RewritePickerPanel final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(RewritePickerPanel)
public:
    using Done = std::function<void(const std::optional<AIProfile>&)>;

    static constexpr double lift = 0.08;

    explicit RewritePickerPanel(QWidget* parent = nullptr);
    ~RewritePickerPanel() override;

    // Shows the rows; a completion still waiting from before is dropped uncalled.
    void present(const QList<AIProfile>& profiles, const QMap<QString, Shortcut>& shortcuts, const QString& preview,
                 Done done);

    RewritePickerModel& model() const { return *m_model; }
    RewritePickerView* view() const { return m_view; }
    bool waiting() const { return bool(m_done); }

    // The screens and the pointer, read from the window system; tests swap them.
    std::function<QList<PanelScreen>()> screens;
    std::function<int()> primaryScreen;
    std::function<QPoint()> pointer;

    // The window's top-left corner in a screen's available area: centred
    // across, raised above the middle by 8% of its height, whole points.
    static QPoint origin(const QRect& available, int height);
    // On the first screen holding the pointer, else the primary one; none
    // when there is no screen (the window stays where it is).
    static std::optional<QPoint> place(const QList<PanelScreen>& screens, int primary, const QPoint& pointer,
                                       int height);
    // Qt's key as the Mac key code the model reads; 0 for keys it has no code for.
    static quint16 macKeyCode(int qtKey);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void finish(const std::optional<AIProfile>& choice);
    void lostKeyboard();

    RewritePickerModel* m_model;
    RewritePickerView* m_view;
    Done m_done;
};

} // namespace pemzo
