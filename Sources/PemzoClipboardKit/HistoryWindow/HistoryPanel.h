#pragma once

#include "PemzoClipboardKit/HistoryWindow/HistoryViewData.h"
#include "PemzoClipboardKit/HistoryWindow/PanelPlacement.h"

#include <QWidget>

#include <functional>

namespace pemzo {

class HistoryView;

// The floating history window: a frameless tool window above the others
// that opens on the screen under the pointer, hands key presses to the
// window's commands before the search field sees them, tracks the command
// key (Ctrl) for the row numbers, and hides once it has lost the keyboard.
class HistoryPanel : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(HistoryPanel)
public:
    explicit HistoryPanel(QWidget* parent = nullptr);
    ~HistoryPanel() override;

    HistoryView* view() const { return m_view; }
    HistoryViewActions& actions();

    // Places the panel and shows it, raised and active.
    void present();

    // The screens and the pointer, read from the window system; tests swap them.
    std::function<QList<PanelScreen>()> screens;
    std::function<int()> primaryScreen;
    std::function<QPoint()> pointer;

    // Whether one of the panel's own dialogs is open over it.
    bool hasOwnModal() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool handleKey(QKeyEvent* event);
    void noteCommand(bool held);
    void lostKeyboard();

    HistoryView* m_view;
    bool m_commandHeld = false;
};

} // namespace pemzo
