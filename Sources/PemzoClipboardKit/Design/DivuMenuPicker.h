#pragma once

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuSegmented.h"

class QMenu;

namespace pemzo {

// A quiet button showing the current choice and a chevron; it opens a menu
// of the options, the current one checked.
class DivuMenuPicker : public DivuButton {
    Q_OBJECT
public:
    DivuMenuPicker(const QString& title, const QList<DivuOption>& options, DivuBinding<QVariant> selection,
                   QWidget* parent = nullptr);
    ~DivuMenuPicker() override;

    QString title() const { return m_title; }
    // The label of the first option whose value is the selection; empty when none.
    QString current() const;
    static QString currentLabel(const QList<DivuOption>& options, const QVariant& selection);

    // The menu; built afresh each time it opens.
    QMenu* menu() const { return m_menu; }
    void sync();

    QAccessible::Role accessibleRole() const override { return QAccessible::ComboBox; }
    QString accessibleValueText() const override { return current(); }

Q_SIGNALS:
    void chosen(const QVariant& value);

protected:
    void activate() override;
    QSize contentSize() const override;
    void paintContent(QPainter* painter, const QRectF& content) override;

private:
    void rebuildMenu();

    QString m_title;
    QList<DivuOption> m_options;
    DivuBinding<QVariant> m_selection;
    QMenu* m_menu;
};

} // namespace pemzo
