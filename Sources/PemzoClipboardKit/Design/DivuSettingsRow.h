#pragma once

#include "PemzoClipboardKit/Design/DivuBinding.h"
#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuPalette.h"
#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"

#include <optional>

namespace pemzo {

class DivuInfoButton;
class DivuSwitch;
class DivuText;

// A card row with a label (and optional "i" and hint) on the left and a
// value on the right. The label keeps its room first; the value gets the rest.
class DivuSettingsRow : public DivuCardRow {
    Q_OBJECT
public:
    DivuSettingsRow(const QString& label, const std::optional<QString>& info, const std::optional<QString>& hint,
                    const DivuColor& hintColor, QWidget* value, QWidget* parent = nullptr);
    // The value shown as muted text.
    DivuSettingsRow(const QString& label, const std::optional<QString>& info, const std::optional<QString>& hint,
                    const DivuColor& hintColor, const QString& value, QWidget* parent = nullptr);

    DivuText* labelText() const { return m_label; }
    DivuInfoButton* infoButton() const { return m_info; }
    DivuText* hintText() const { return m_hint; }
    QWidget* value() const { return m_value; }

private:
    DivuText* m_label = nullptr;
    DivuInfoButton* m_info = nullptr;
    DivuText* m_hint = nullptr;
    QWidget* m_value = nullptr;
};

// A row whose value is a switch named after the row.
class DivuToggleRow : public DivuSettingsRow {
    Q_OBJECT
public:
    DivuToggleRow(const QString& label, const std::optional<QString>& info, const std::optional<QString>& hint,
                  DivuBinding<bool> isOn, QWidget* parent = nullptr);

    DivuSwitch* toggle() const;
};

class DivuChoiceRows;

// One row of a choice list: the label and a check mark when selected.
class DivuChoiceRow : public DivuControl {
    Q_OBJECT
public:
    DivuChoiceRow(DivuChoiceRows* owner, int index, QWidget* parent);

    bool isSelected() const;
    QString label() const;
    QString mark() const;
    QColor markColor() const;
    QFont labelFont() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    void addAccessibleState(QAccessible::State& state) const override;

protected:
    void activate() override;
    bool hitArea(const QPointF& point) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    DivuChoiceRows* m_owner;
    int m_index;
};

// Rows for a list of options, one each, added straight into a card.
class DivuChoiceRows : public QObject {
    Q_OBJECT
public:
    DivuChoiceRows(DivuSettingsCard* card, const QList<DivuOption>& options, DivuBinding<QVariant> selection);

    const QList<DivuOption>& options() const { return m_options; }
    QVariant selection() const { return m_selection.value(); }
    const QList<DivuChoiceRow*>& rows() const { return m_rows; }
    void choose(int index);
    void sync();

Q_SIGNALS:
    void chosen(const QVariant& value);

private:
    QList<DivuOption> m_options;
    DivuBinding<QVariant> m_selection;
    QList<DivuChoiceRow*> m_rows;
};

} // namespace pemzo
