#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"

#include <functional>

namespace pemzo {

// The round icon button of list rows: a bare symbol that gets a raised disc
// under the pointer; red under the pointer when destructive.
class DivuRowIconButton : public DivuControl {
    Q_OBJECT
public:
    DivuRowIconButton(const QString& symbol, const QString& help, bool destructive, std::function<void()> action,
                      QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    QColor symbolColor() const;
    QColor discColor() const;
    QSize sizeHint() const override { return {24, 24}; }

Q_SIGNALS:
    void clicked();

protected:
    void activate() override;
    bool hitArea(const QPointF& point) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_destructive;
    std::function<void()> m_action;
};

} // namespace pemzo
