#pragma once

#include <QWidget>

#include <memory>

namespace pemzo {

class RestoreModel;
class RestoreView;

// One restore window: the view on its own model, at the view's size, with an
// empty title and a close button only. Closing it only hides it; its owner
// keeps it until the next one replaces it.
class RestoreWindow final : public QWidget {
    Q_OBJECT
public:
    explicit RestoreWindow(std::unique_ptr<RestoreModel> model, QWidget* parent = nullptr);
    ~RestoreWindow() override;

    RestoreModel& model() const { return *m_model; }
    RestoreView* view() const { return m_view; }
    // Shown, raised and made active; a window manager may only flag it.
    void present();

private:
    std::unique_ptr<RestoreModel> m_model;
    RestoreView* m_view;
};

} // namespace pemzo
