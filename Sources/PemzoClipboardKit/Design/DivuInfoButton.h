#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"

#include <QPointer>

namespace pemzo {

class DivuText;

// The small "i" that opens an explanation under itself.
class DivuInfoButton : public DivuControl {
    Q_OBJECT
public:
    DivuInfoButton(const QString& text, const QString& about, QWidget* parent = nullptr);
    ~DivuInfoButton() override;

    QString text() const { return m_text; }
    // An explanation already open keeps its text until it next opens.
    void setText(const QString& text);
    static QString accessibleLabel(const QString& about);

    bool isShown() const { return m_shown; }
    void setShown(bool shown);
    // The open explanation, or nullptr.
    QWidget* popover() const { return m_popover; }
    DivuText* popoverText() const;

    QColor symbolColor() const;
    QSize sizeHint() const override { return {16, 16}; }

Q_SIGNALS:
    void shownChanged(bool shown);

protected:
    void activate() override;
    bool hitArea(const QPointF& point) const override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString m_text;
    bool m_shown = false;
    QPointer<QWidget> m_popover;
};

} // namespace pemzo
