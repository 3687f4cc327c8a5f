#pragma once

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace pemzo {

// The small capsule button of the menu-bar window's footer: a symbol and an
// optional title; help is its tooltip.
class FooterButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int buttonHeight = 26;

    FooterButton(const QString& symbol, const std::optional<QString>& title, const QString& help,
                 std::function<void()> action, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    bool hasTitle() const { return m_title.has_value(); }
    // 9 beside a title, 7 around a symbol alone.
    int horizontalPadding() const { return m_title ? 9 : 7; }
    // The ink as drawn: the text colour while hovered, muted otherwise.
    QColor foreground() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    std::optional<QString> m_title;
    bool m_hover = false;
};

} // namespace pemzo
