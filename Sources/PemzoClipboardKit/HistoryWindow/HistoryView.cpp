#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuControl.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuKeyCap.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuSymbolDisc.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/HistoryWindow/ClipList.h"
#include "PemzoClipboardKit/HistoryWindow/DroppedFiles.h"
#include "PemzoClipboardKit/HistoryWindow/FilterButton.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"
#include "PemzoClipboardKit/HistoryWindow/PreviewPane.h"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWindow>

namespace pemzo {

namespace {

// A borderless control around a row of children.
class PlainButton : public DivuControl {
public:
    explicit PlainButton(std::function<void()> onClick, QWidget* parent = nullptr)
        : DivuControl(parent)
        , m_onClick(std::move(onClick))
    {
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void activate() override { m_onClick(); }

private:
    std::function<void()> m_onClick;
};

QHBoxLayout* rowIn(QWidget* widget, int spacing)
{
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

} // namespace

SearchField::SearchField(QWidget* parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setFont(DivuFont::system(18));
    setAttribute(Qt::WA_InputMethodEnabled);
    setAutoFillBackground(false);
}

void SearchField::inputMethodEvent(QInputMethodEvent* event)
{
    m_composing = !event->preeditString().isEmpty();
    QLineEdit::inputMethodEvent(event);
}

void SearchField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
}

void SearchField::paintEvent(QPaintEvent* event)
{
    // The scheme is only known while drawing; set the colours on a change only.
    QPalette pal = palette();
    const QColor text = DivuPalette::text().resolve(this);
    const QColor placeholder = DivuPalette::faint().resolve(this);
    if (pal.color(QPalette::Text) != text || pal.color(QPalette::PlaceholderText) != placeholder
        || pal.color(QPalette::Base).alpha() != 0) {
        pal.setColor(QPalette::Text, text);
        pal.setColor(QPalette::PlaceholderText, placeholder);
        pal.setColor(QPalette::Base, Qt::transparent);
        pal.setColor(QPalette::Highlight, DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.35));
        pal.setColor(QPalette::HighlightedText, text);
        setPalette(pal);
    }
    QLineEdit::paintEvent(event);
}

HistoryView::HistoryView(QWidget* parent)
    : QWidget(parent)
    , m_body(new QVBoxLayout)
{
    setFixedSize(size);
    setAcceptDrops(true);
    auto* background = new DivuBackground(DivuBackground::Material::popover, this);
    background->setGeometry(QRect(QPoint(0, 0), size));
    background->lower();
    setLayout(m_body);
    m_body->setContentsMargins(0, 0, 0, 0);
    m_body->setSpacing(0);

    // Search bar.
    auto* bar = new QWidget;
    bar->setFixedHeight(56);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(18, 0, 12, 0);
    barRow->setSpacing(11);
    barRow->addWidget(new DivuSymbolView(QStringLiteral("magnifyingglass"), 16, QFont::Medium, DivuPalette::muted()));
    m_field = new SearchField;
    // Files dropped on the field go to the window's drop, not into the text.
    m_field->setAcceptDrops(false);
    m_field->setPlaceholderText(HistoryViewRules::searchPlaceholder(QStringLiteral("all")));
    barRow->addWidget(m_field, 1);
    auto* clear = new PlainButton([this] {
        m_field->clear();
        m_actions.setQuery(QString());
    });
    clear->setToolTip(QStringLiteral("Clear the search (Esc)"));
    clear->setFixedSize(15, 15);
    rowIn(clear, 0)->addWidget(new DivuSymbolView(QStringLiteral("xmark.circle.fill"), 13, QFont::Normal, DivuPalette::faint()));
    clear->hide();
    m_clear = clear;
    barRow->addWidget(clear);
    m_filter = new FilterButton;
    m_filter->onClick = [this] { m_actions.showFilters(); };
    barRow->addWidget(m_filter);
    m_body->addWidget(bar);
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_clear->setVisible(!text.isEmpty());
        m_actions.setQuery(text);
    });

    m_body->addWidget(new DivuHairline(false));

    // Middle: list and preview, or the empty state.
    m_middle = new QWidget;
    m_middleRow = rowIn(m_middle, 0);
    m_list = new ClipList(&m_actions);
    m_divider = new DivuHairline(true);
    m_preview = new PreviewPane(&m_actions);
    m_middleRow->addWidget(m_list);
    m_middleRow->addWidget(m_divider);
    m_middleRow->addWidget(m_preview, 1);
    m_body->addWidget(m_middle, 1);

    m_body->addWidget(new DivuHairline(false));
    m_footerSlot = new QWidget;
    m_footerSlot->setFixedHeight(40);
    new QHBoxLayout(m_footerSlot);
    m_footerSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_body->addWidget(m_footerSlot);
    setData({});
}

void HistoryView::setData(const HistoryViewData& data)
{
    const HistoryViewData old = m_data;
    const bool first = !m_hasData;
    m_data = data;
    m_hasData = true;

    if (m_field->text() != data.query && !m_field->isComposing())
        m_field->setText(data.query);
    m_clear->setVisible(!data.query.isEmpty());
    m_field->setPlaceholderText(HistoryViewRules::searchPlaceholder(data.filter));
    m_filter->setFilter(data.filter, data.filterTitle, data.filterSymbol);
    // Every opening bumps the tick; the caret goes back to the field.
    if (first || data.focusTick != old.focusTick)
        m_field->setFocus(Qt::OtherFocusReason);

    const bool empty = data.visibleCount == 0;
    m_list->setVisible(!empty);
    m_divider->setVisible(!empty);
    m_preview->setVisible(!empty);
    if (!empty) {
        m_list->setData(data);
        m_preview->setData(data);
    }
    rebuildEmptyState();
    rebuildTip();
    rebuildFooter();
}

void HistoryView::rebuildEmptyState()
{
    if (m_empty) {
        m_empty->hide();
        m_empty->deleteLater();
        m_empty = nullptr;
    }
    if (m_data.visibleCount > 0)
        return;
    const auto texts = HistoryViewRules::emptyState(m_data.query, m_data.linked, m_data.hasClips, m_data.filter,
                                                    m_data.phoneWord);
    DivuButton* button = nullptr;
    if (texts.linkButton) {
        button = DivuButton::primary(HistoryViewRules::linkButtonTitle(m_data.phoneWord));
        button->onClick = [this] { m_actions.link(); };
    }
    auto* state = new QWidget;
    state->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(state);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new DivuSymbolDisc(texts.symbol, 64, 26, QFont::Light), 0, Qt::AlignHCenter);
    auto* title = new DivuText(texts.title, DivuFont::system(17, QFont::DemiBold), DivuPalette::text());
    title->setObjectName(QStringLiteral("emptyTitle"));
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* message = new DivuText(texts.message, DivuFont::system(13), DivuPalette::muted());
    message->setObjectName(QStringLiteral("emptyMessage"));
    message->setWrap(DivuText::Wrap::wrap);
    message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Fixed to its wrapped size: an aligned item gets no height-for-width pass.
    const int messageWidth = std::min(380, message->sizeHint().width());
    message->setFixedSize(messageWidth, message->heightForWidth(messageWidth));
    column->addWidget(message, 0, Qt::AlignHCenter);
    if (button) {
        column->addSpacing(6);
        column->addWidget(button, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    m_middleRow->addWidget(state, 1);
    state->show();
    m_empty = state;
}

void HistoryView::rebuildTip()
{
    const bool shown = m_data.showPastingTip && m_data.visibleCount > 0;
    if (shown == (m_tip != nullptr))
        return;
    if (m_tip) {
        m_tip->hide();
        m_tip->deleteLater();
        m_tip = nullptr;
        return;
    }
    auto* tip = new QWidget;
    tip->setObjectName(QStringLiteral("pastingTip"));
    auto* column = new QVBoxLayout(tip);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new DivuHairline(false));
    auto* strip = new QWidget;
    strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(16, 9, 16, 9);
    row->setSpacing(10);
    row->addWidget(new DivuSymbolView(QStringLiteral("cursorarrow.click.2"), 13, QFont::Medium, DivuPalette::amberInk()));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(new DivuText(QStringLiteral("Paste straight into the app you're in"),
                                  DivuFont::system(12, QFont::DemiBold), DivuPalette::text()));
    texts->addWidget(new DivuText(QStringLiteral("Pemzo presses Ctrl+V for you in the app you were in."),
                                  DivuFont::system(11), DivuPalette::muted()));
    row->addLayout(texts);
    row->addStretch(1);
    auto* notNow = new PlainButton([this] { m_actions.dismissPastingTip(); });
    rowIn(notNow, 0)->addWidget(new DivuText(QStringLiteral("Not Now"), DivuFont::system(12), DivuPalette::muted()));
    row->addWidget(notNow);
    auto* turnOn = DivuButton::primary(QStringLiteral("Turn On…"));
    turnOn->onClick = [this] { m_actions.allowPasting(); };
    row->addWidget(turnOn);
    column->addWidget(strip);
    // The amber wash behind the strip.
    class Wash : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter(this).fillRect(rect(), DivuPalette::withOpacity(DivuPalette::amber().resolve(this), 0.07));
        }
    };
    auto* wash = new Wash(tip);
    wash->lower();
    m_body->insertWidget(m_body->indexOf(m_middle) + 1, tip);
    tip->show();
    m_tip = tip;
    wash->setGeometry(0, 0, 780, 200);
}

void HistoryView::rebuildFooter()
{
    if (m_footer) {
        m_footer->hide();
        m_footer->deleteLater();
    }
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("footer"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(14);
    const QFont small = DivuFont::system(12);
    if (m_data.toast) {
        auto* group = new QWidget;
        group->setObjectName(QStringLiteral("toast"));
        auto* toast = rowIn(group, 8);
        const bool undo = m_data.toast->undo;
        toast->addWidget(new DivuSymbolView(undo ? QStringLiteral("trash") : QStringLiteral("checkmark.circle.fill"), 11,
                                        QFont::DemiBold, undo ? DivuPalette::muted() : DivuPalette::good()));
        toast->addWidget(new DivuText(m_data.toast->text, small, DivuPalette::text()));
        if (undo) {
            auto* button = new PlainButton([this] { m_actions.undo(); });
            button->setObjectName(QStringLiteral("undo"));
            auto* label = rowIn(button, 5);
            label->addWidget(new DivuText(QStringLiteral("Undo"), DivuFont::system(12, QFont::DemiBold),
                                          DivuPalette::amberInk()));
            label->addWidget(new DivuKeyCap(QStringLiteral("Ctrl+Z")));
            toast->addWidget(button);
        }
        row->addWidget(group);
    } else {
        auto* group = new QWidget;
        group->setObjectName(QStringLiteral("status"));
        auto* status = rowIn(group, 7);
        status->addWidget(new DivuStatusDot(HistoryViewRules::toneColour(m_data.status.tone), 7));
        status->addWidget(new DivuText(HistoryViewRules::footerStatusText(m_data.status, m_data.phoneLine), small,
                                       DivuPalette::muted()));
        group->setToolTip(HistoryViewRules::footerTooltip(m_data.status, m_data.phoneLine));
        row->addWidget(group);
    }
    row->addSpacing(8);
    row->addStretch(1);
    const auto hints = HistoryViewRules::hints(m_data.preview.item, m_data.pastes, m_data.linked, m_data.phoneName);
    for (const auto& hint : hints) {
        QWidget* box = hint.actions ? new PlainButton([this] { m_actions.showActions(); }) : new QWidget;
        box->setObjectName(QStringLiteral("hint"));
        auto* label = rowIn(box, 6);
        label->addWidget(new DivuText(hint.label, DivuFont::system(12, QFont::Medium), DivuPalette::muted()));
        label->addWidget(new DivuKeyCap(hint.key));
        row->addWidget(box);
    }
    m_footerSlot->layout()->addWidget(footer);
    footer->show();
    m_footer = footer;
}

void HistoryView::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void HistoryView::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void HistoryView::dropEvent(QDropEvent* event)
{
    if (dropUrls(event->mimeData()->urls()))
        event->acceptProposedAction();
}

bool HistoryView::dropUrls(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    // Accepted before anything is read; what is kept is decided once the
    // URLs are in.
    QPointer<HistoryView> self(this);
    DroppedFiles::load(urls, this, [self](const QList<QUrl>& loaded) {
        if (!self)
            return;
        const QList<QUrl> kept = HistoryViewRules::transcribable(loaded);
        if (!kept.isEmpty())
            self->m_actions.transcribe(kept);
    });
    return true;
}

void HistoryView::mousePressEvent(QMouseEvent* event)
{
    // The window moves when its background is dragged.
    if (QWindow* handle = window()->windowHandle(); handle && event->button() == Qt::LeftButton)
        handle->startSystemMove();
}

} // namespace pemzo
