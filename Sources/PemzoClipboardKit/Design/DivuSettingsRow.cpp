#include "PemzoClipboardKit/Design/DivuSettingsRow.h"

#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace pemzo {

namespace {
constexpr int rowVertical = 7;

DivuText* valueText(const QString& value, QWidget* parent)
{
    return new DivuText(value, DivuFont::system(13), DivuPalette::muted(), parent);
}
} // namespace

DivuSettingsRow::DivuSettingsRow(const QString& label, const std::optional<QString>& info,
                                 const std::optional<QString>& hint, const DivuColor& hintColor, QWidget* value,
                                 QWidget* parent)
    : DivuCardRow(nullptr, rowVertical, parent)
    , m_value(value)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(sideInset, rowVertical, sideInset, rowVertical);
    row->setSpacing(0);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* firstLine = new QHBoxLayout;
    firstLine->setSpacing(5);
    m_label = new DivuText(label, DivuFont::system(13), DivuPalette::text(), this);
    // The label keeps its whole width; the value is what gives way.
    m_label->setMinimumWidth(m_label->sizeHint().width());
    firstLine->addWidget(m_label, 0, Qt::AlignVCenter);
    if (info) {
        m_info = new DivuInfoButton(*info, label, this);
        firstLine->addWidget(m_info, 0, Qt::AlignVCenter);
    }
    firstLine->addStretch(1);
    column->addLayout(firstLine);
    if (hint) {
        m_hint = new DivuText(*hint, DivuFont::system(11.5), hintColor, this);
        m_hint->setWrap(DivuText::Wrap::wrap, 2);
        m_hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(m_hint);
    }
    row->addLayout(column, 1);
    // At least 12 between the texts and the value.
    row->addSpacerItem(new QSpacerItem(12, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    if (value) {
        value->setParent(this);
        row->addWidget(value, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
}

DivuSettingsRow::DivuSettingsRow(const QString& label, const std::optional<QString>& info,
                                 const std::optional<QString>& hint, const DivuColor& hintColor, const QString& value,
                                 QWidget* parent)
    : DivuSettingsRow(label, info, hint, hintColor, valueText(value, nullptr), parent)
{
}

DivuToggleRow::DivuToggleRow(const QString& label, const std::optional<QString>& info,
                             const std::optional<QString>& hint, DivuBinding<bool> isOn, QWidget* parent)
    : DivuSettingsRow(label, info, hint, DivuPalette::muted(), new DivuSwitch(label, std::move(isOn)), parent)
{
}

DivuSwitch* DivuToggleRow::toggle() const { return static_cast<DivuSwitch*>(value()); }

DivuChoiceRow::DivuChoiceRow(DivuChoiceRows* owner, int index, QWidget* parent)
    : DivuControl(parent)
    , m_owner(owner)
    , m_index(index)
{
    setAccessibleName(label());
    setMinimumHeight(DivuCardRow::minimumRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

bool DivuChoiceRow::isSelected() const { return m_owner->options().value(m_index).value == m_owner->selection(); }

QString DivuChoiceRow::label() const { return m_owner->options().value(m_index).label; }

QString DivuChoiceRow::mark() const
{
    return isSelected() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle");
}

QColor DivuChoiceRow::markColor() const
{
    return (isSelected() ? DivuPalette::amber() : DivuPalette::faint()).resolve(this);
}

QFont DivuChoiceRow::labelFont() const { return DivuFont::system(13, isSelected() ? QFont::Medium : QFont::Normal); }

QSize DivuChoiceRow::sizeHint() const
{
    const QFontMetrics fm(labelFont());
    return {2 * DivuCardRow::sideInset + fm.horizontalAdvance(label()) + 8 + 15,
            std::max(DivuCardRow::minimumRowHeight, std::max(fm.height(), 15) + 2 * rowVertical)};
}

void DivuChoiceRow::addAccessibleState(QAccessible::State& state) const
{
    state.selectable = true;
    state.selected = isSelected();
}

void DivuChoiceRow::activate() { m_owner->choose(m_index); }

bool DivuChoiceRow::hitArea(const QPointF& point) const
{
    const QRect face = rect().adjusted(DivuCardRow::sideInset, rowVertical, -DivuCardRow::sideInset, -rowVertical);
    return face.contains(point.toPoint());
}

void DivuChoiceRow::paintEvent(QPaintEvent*)
{
    DivuSettingsCard::paintSeparator(this);
    QPainter p(this);
    const QRect face = rect().adjusted(DivuCardRow::sideInset, rowVertical, -DivuCardRow::sideInset, -rowVertical);
    p.setFont(labelFont());
    p.setPen(DivuPalette::text().resolve(this));
    const QFontMetrics fm(labelFont());
    p.drawText(face.adjusted(0, 0, -(15 + 8), 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fm.elidedText(label(), Qt::ElideRight, face.width() - 23));
    const QRectF markFrame(face.right() + 1 - 15, face.center().y() + 0.5 - 7.5, 15, 15);
    DivuSymbol::paint(&p, mark(), markFrame, markColor(), 15);
}

DivuChoiceRows::DivuChoiceRows(DivuSettingsCard* card, const QList<DivuOption>& options,
                               DivuBinding<QVariant> selection)
    : QObject(card)
    , m_options(options)
    , m_selection(std::move(selection))
{
    for (int i = 0; i < m_options.size(); ++i) {
        auto* row = new DivuChoiceRow(this, i, card);
        m_rows << row;
        card->addRow(row);
    }
}

void DivuChoiceRows::choose(int index)
{
    if (index < 0 || index >= m_options.size())
        return;
    m_selection.write(m_options[index].value);
    sync();
    Q_EMIT chosen(m_options[index].value);
}

void DivuChoiceRows::sync()
{
    for (DivuChoiceRow* row : std::as_const(m_rows))
        row->update();
}

} // namespace pemzo
