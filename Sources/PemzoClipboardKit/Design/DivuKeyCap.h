#pragma once

#include <QWidget>

namespace pemzo {

// A key's name in a small rounded cap, as in shortcut hints.
class DivuKeyCap : public QWidget {
    Q_OBJECT
public:
    explicit DivuKeyCap(const QString& label, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    void setLabel(const QString& label);
    QFont labelFont() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
};

} // namespace pemzo
