#pragma once

#include <QLineEdit>

namespace pemzo {

// A text entry in the design's look: a rounded box with a thin edge that
// turns amber while the field has keyboard focus. Secure entry is the same
// field with the password echo mode.
class DivuField : public QLineEdit {
    Q_OBJECT
public:
    explicit DivuField(bool monospaced = false, QWidget* parent = nullptr);

    bool isMonospaced() const { return m_monospaced; }
    bool isFocusedLook() const { return m_focused; }
    QColor fillColor() const;
    QColor outlineColor() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyScheme();

    bool m_monospaced;
    bool m_focused = false;
};

} // namespace pemzo
