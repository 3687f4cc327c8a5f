#pragma once

#include <QAbstractButton>

#include <functional>

namespace pemzo {

// A full-width row that starts one task: a symbol and a title, the raised
// fill while hovered.
class LauncherRow final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int padding = 8;
    static constexpr int rowHeight = 28;

    LauncherRow(const QString& symbol, const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    bool m_hover = false;
};

} // namespace pemzo
