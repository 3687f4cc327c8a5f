#pragma once

#include <QWidget>

namespace pemzo {

class InsightsModel;
class InsightsView;

// The one insights window: fixed at the page's size, with a close button
// only. Closing it only hides it; the model goes on being updated.
class InsightsWindow : public QWidget {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Pemzo Insights");

    explicit InsightsWindow(InsightsModel& model, QWidget* parent = nullptr);

    InsightsView* view() const { return m_view; }
    // Shown, raised and made active; a window manager may only flag it.
    void present();
    // Centres the window on the screen under the pointer.
    void centre();

private:
    InsightsView* m_view;
};

} // namespace pemzo
