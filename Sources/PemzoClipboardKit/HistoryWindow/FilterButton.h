#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"

#include <functional>

namespace pemzo {

// The capsule at the end of the search bar: the current filter's symbol
// and title over a chevron; amber while a filter other than all is on.
class FilterButton : public DivuControl {
    Q_OBJECT
public:
    explicit FilterButton(QWidget* parent = nullptr);
    void setFilter(const QString& filter, const QString& title, const QString& symbol);
    QString title() const { return m_title; }
    QString symbol() const { return m_symbol; }
    bool isActive() const { return m_active; }
    QColor foreground() const;
    QColor fill() const;
    QColor border() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    std::function<void()> onClick = [] {};

protected:
    void activate() override { onClick(); }
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_symbol;
    bool m_active = false;
};

} // namespace pemzo
