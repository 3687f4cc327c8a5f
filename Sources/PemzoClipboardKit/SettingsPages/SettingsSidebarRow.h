#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/SettingsPages/SettingsPage.h"

#include <functional>

namespace pemzo {

// One page in the settings sidebar: its symbol and title, a red count while
// `badge` is 1 or more, and the selection's fill and amber mark while `on`.
class SettingsSidebarRow : public DivuControl {
    Q_OBJECT
public:
    static constexpr int rowHeight = 28;
    // The selection mark reaches this far past the row's leading edge.
    static constexpr int markOverhang = 2;

    SettingsSidebarRow(SettingsPage page, std::function<void()> select, QWidget* parent = nullptr);

    SettingsPage page() const { return m_page; }
    bool isOn() const { return m_on; }
    void setOn(bool on);
    qint64 badge() const { return m_badge; }
    void setBadge(qint64 badge);

    // "Advanced" below 1; "Advanced, 1 problem", "Advanced, 3 problems" from 1 on.
    static QString accessibleLabel(const QString& title, qint64 badge);

    // The look as drawn.
    QRectF backgroundRect() const;
    QColor fillColor() const;
    QColor symbolColor() const;
    QFont titleFont() const;
    bool showsBadge() const { return m_badge >= 1; }
    QRectF badgeRect() const;
    QRectF markRect() const;

    QSize sizeHint() const override;
    void addAccessibleState(QAccessible::State& state) const override;

protected:
    void activate() override;
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsPage m_page;
    std::function<void()> m_select;
    bool m_on = false;
    qint64 m_badge = 0;
};

} // namespace pemzo
