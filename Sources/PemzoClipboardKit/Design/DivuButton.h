#pragma once

#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"

#include <functional>

class QHBoxLayout;

namespace pemzo {

// The application's push button: a capsule with a one-line label.
// primary is the amber call to action; secondary and destructive are the
// outlined quiet kinds, destructive with red text.
class DivuButton : public DivuControl {
    Q_OBJECT
public:
    enum class Kind { primary, secondary, destructive };
    // The size class a container asks for; small and mini draw compact.
    enum class ControlSize { regular, small, mini };

    explicit DivuButton(const QString& text, Kind kind = Kind::secondary, bool small = false, QWidget* parent = nullptr);

    // The primary preset: kind primary, regular size.
    static DivuButton* primary(const QString& text, QWidget* parent = nullptr);
    // The quiet preset: small; destructive only when tint is the palette's hot colour.
    static DivuButton* quiet(const QString& text, const DivuColor& tint, QWidget* parent = nullptr);
    // A sheet's closing row: "Cancel", then the primary "Save", at its trailing end.
    struct SheetButtons {
        QHBoxLayout* row;
        DivuButton* cancel;
        DivuButton* save;
    };
    static SheetButtons sheetButtons(std::function<void()> onCancel, std::function<void()> onSave);

    QString text() const { return m_text; }
    void setText(const QString& text);
    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    bool isSmall() const { return m_small; }
    void setSmall(bool small);
    // A symbol drawn before the label ("plus" of "Add App…"); none by default.
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);

    // The size class for every button under widget (like an environment value).
    static void setControlSizeFor(QWidget* widget, ControlSize size);
    ControlSize controlSize() const;
    bool isCompact() const;

    std::function<void()> onClick;

    // The look in the current state, as drawn.
    qreal labelSize() const { return isCompact() ? 11.5 : 13.0; }
    QFont labelFont() const;
    int sidePadding() const { return isCompact() ? 10 : 14; }
    qreal symbolSize() const { return labelSize() * 0.85; }
    static constexpr int symbolGap = 5;
    int minimumHeightForSize() const { return isCompact() ? 22 : 28; }
    QColor labelColor() const;
    QColor fillColor() const;
    QColor outlineColor() const;
    double shadowOpacity() const;
    double opacity() const { return isPressed() ? 0.85 : 1.0; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void clicked();

protected:
    void activate() override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

    // The face between the paddings; the menu picker adds its chevron here.
    virtual QSize contentSize() const;
    virtual void paintContent(QPainter* painter, const QRectF& content);

private:
    void paintFace(QPainter* painter);

    QString m_text;
    QString m_symbol;
    Kind m_kind;
    bool m_small;
};

} // namespace pemzo
