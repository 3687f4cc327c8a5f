#include "PemzoClipboardKit/Design/DivuMenuPicker.h"

#include "PemzoClipboardKit/Design/DivuSymbol.h"

#include <QActionGroup>
#include <QMenu>
#include <QPainter>

namespace pemzo {

namespace {
constexpr int chevronSize = 8;
constexpr int chevronGap = 6;
} // namespace

DivuMenuPicker::DivuMenuPicker(const QString& title, const QList<DivuOption>& options,
                               DivuBinding<QVariant> selection, QWidget* parent)
    : DivuButton(QString(), Kind::secondary, true, parent)
    , m_title(title)
    , m_options(options)
    , m_selection(std::move(selection))
    , m_menu(new QMenu(this))
{
    setAccessibleName(title);
    setText(current());
    setAccessibleName(title);
}

DivuMenuPicker::~DivuMenuPicker() = default;

QString DivuMenuPicker::currentLabel(const QList<DivuOption>& options, const QVariant& selection)
{
    for (const DivuOption& o : options) {
        if (o.value == selection)
            return o.label;
    }
    return {};
}

QString DivuMenuPicker::current() const { return currentLabel(m_options, m_selection.value()); }

void DivuMenuPicker::sync()
{
    setText(current());
    setAccessibleName(m_title);
}

void DivuMenuPicker::rebuildMenu()
{
    m_menu->clear();
    auto* group = new QActionGroup(m_menu);
    group->setExclusive(true);
    const QVariant selected = m_selection.value();
    bool marked = false;
    for (const DivuOption& option : std::as_const(m_options)) {
        QAction* action = m_menu->addAction(option.label);
        action->setCheckable(true);
        // Only the first match is marked, as only its label is shown.
        action->setChecked(!marked && option.value == selected);
        marked = marked || action->isChecked();
        group->addAction(action);
        const QVariant value = option.value;
        connect(action, &QAction::triggered, this, [this, value] {
            if (!isEnabled())
                return;
            m_selection.write(value);
            sync();
            Q_EMIT chosen(value);
        });
    }
}

void DivuMenuPicker::activate()
{
    DivuButton::activate();
    rebuildMenu();
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

QSize DivuMenuPicker::contentSize() const
{
    const QFontMetrics fm(labelFont());
    const int textWidth = fm.horizontalAdvance(text());
    return {textWidth + chevronGap + chevronSize, fm.height()};
}

void DivuMenuPicker::paintContent(QPainter* p, const QRectF& content)
{
    const QFontMetrics fm(labelFont());
    const int textWidth = fm.horizontalAdvance(text());
    const qreal left = content.left() + (content.width() - (textWidth + chevronGap + chevronSize)) / 2.0;
    p->setFont(labelFont());
    p->setPen(labelColor());
    p->drawText(QRectF(left, content.top(), textWidth + 1, content.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    const QRectF chevron(left + textWidth + chevronGap, content.center().y() - chevronSize / 2.0, chevronSize, chevronSize);
    DivuSymbol::paint(p, QStringLiteral("chevron.up.chevron.down"), chevron, DivuPalette::muted().resolve(this),
                      chevronSize, QFont::Bold);
}

} // namespace pemzo
