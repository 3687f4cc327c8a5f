#include "PemzoClipboardKit/HistoryWindow/PreviewPane.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuKeyCap.h"
#include "PemzoClipboardKit/Design/DivuShapes.h"
#include "PemzoClipboardKit/Design/DivuStatusDot.h"
#include "PemzoClipboardKit/Design/DivuSymbol.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/DictationPane.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPaint.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"

#include <QDir>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace pemzo {

namespace {

// A filled rounded square with a hairline inside: the colour swatch.
class Swatch : public QWidget {
public:
    explicit Swatch(const QColor& colour)
        : m_colour(colour)
    {
        setFixedSize(64, 64);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(DivuShapes::rounded(rect(), 10), m_colour);
        p.fillPath(DivuShapes::roundedRing(rect(), 10, 1), DivuPalette::hairline().resolve(this));
    }

private:
    QColor m_colour;
};

// A symbol on a rounded tile.
class SymbolTile : public QWidget {
public:
    SymbolTile(const QString& symbol, const DivuColor& tint, int side, qreal radius, qreal symbolSize)
        : m_symbol(symbol)
        , m_tint(tint)
        , m_radius(radius)
        , m_symbolSize(symbolSize)
    {
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(DivuShapes::rounded(rect(), m_radius), DivuPalette::surface().resolve(this));
        p.fillPath(DivuShapes::roundedRing(rect(), m_radius, 1), DivuPalette::hairline().resolve(this));
        const QRectF glyph(width() / 2.0 - m_symbolSize / 2, height() / 2.0 - m_symbolSize / 2, m_symbolSize,
                           m_symbolSize);
        DivuSymbol::paint(&p, m_symbol, glyph, m_tint.resolve(this), m_symbolSize, QFont::DemiBold);
    }

private:
    QString m_symbol;
    DivuColor m_tint;
    qreal m_radius;
    qreal m_symbolSize;
};

// The image fitted at the clip's recorded ratio, or a small spinner-like
// mark while the thumbnail loads.
class ImageView : public QWidget {
public:
    ImageView(const std::optional<QImage>& image, double ratio)
        : m_image(image)
        , m_ratio(ratio)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    bool isLoading() const { return !m_image; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF area = QRectF(rect()).adjusted(22, 22, -22, -22);
        if (!m_image) {
            const QRectF ring(area.center().x() - 8, area.center().y() - 8, 16, 16);
            QPen pen(DivuPalette::muted().resolve(this), 2);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.drawArc(ring, 90 * 16, 270 * 16);
            return;
        }
        const QSizeF fitted = QSizeF(m_ratio * 1000, 1000).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center().x() - fitted.width() / 2, area.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        for (int i = 10; i > 0; i -= 2) {
            QColor shadow(0, 0, 0, int(255 * 0.18 / 5));
            p.fillPath(DivuShapes::rounded(target.translated(0, 3).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 8 + i / 2.0),
                       shadow);
        }
        const QPainterPath shape = DivuShapes::rounded(target, 8);
        p.save();
        p.setClipPath(shape);
        p.drawImage(target, *m_image);
        p.restore();
        p.fillPath(DivuShapes::roundedRing(target, 8, 1), DivuPalette::hairline().resolve(this));
    }

private:
    std::optional<QImage> m_image;
    double m_ratio;
};

// The quiet "Open in Browser Ctrl+O" button.
class OpenButton : public DivuControl {
public:
    explicit OpenButton(std::function<void()> onClick)
        : m_onClick(std::move(onClick))
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new DivuText(QStringLiteral("Open in Browser"), DivuFont::system(13), DivuPalette::text()));
        row->addWidget(new DivuKeyCap(QStringLiteral("Ctrl+O")));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void activate() override { m_onClick(); }

private:
    std::function<void()> m_onClick;
};

} // namespace

PreviewPane::PreviewPane(HistoryViewActions* actions, QWidget* parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void PreviewPane::clear()
{
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater(), w->hide();
        delete item;
    }
    m_details = nullptr;
    m_dictation = nullptr;
    m_shownText.clear();
    m_shownFont = QFont();
    m_fileRows = 0;
}

void PreviewPane::setData(const HistoryViewData& data)
{
    // Rebuilt only when what it shows changed, so scrolling and a text
    // selection survive unrelated updates.
    if (m_last && *m_last == data.preview)
        return;
    m_last = data.preview;
    clear();
    const PreviewData& preview = data.preview;
    if (preview.item && preview.hasDictationRecord) {
        // The dictation's own pane, alone, without the clip details.
        m_form = Form::dictation;
        QWidget* shown = nullptr;
        if (m_model && preview.dictation) {
            m_dictation = new DictationPane(*m_model, m_model->player(), *preview.dictation);
            shown = m_dictation;
        } else {
            shown = new QWidget;
        }
        m_layout->addWidget(shown, 1);
        shown->show();
        return;
    }
    if (!preview.item) {
        m_form = Form::nothing;
        m_layout->addStretch(1);
        return;
    }
    // Shown at once: a layout shows widgets added to a visible parent only
    // on the next turn, which a picture taken now would miss.
    QWidget* shown = content(preview);
    m_layout->addWidget(shown, 1);
    auto* line = new DivuHairline(false);
    m_layout->addWidget(line);
    m_details = details(*preview.item, preview.details);
    m_layout->addWidget(m_details);
    for (QWidget* widget : {shown, static_cast<QWidget*>(line), m_details})
        widget->show();
}

QWidget* PreviewPane::content(const PreviewData& preview)
{
    const HistoryItem& item = *preview.item;
    switch (item->kind.type) {
    case HistoryItem::Kind::Case::text:
        if (item.isLink()) {
            if (const auto link = item.link())
                return linkPreview(*link, item->kind.text);
        }
        return textPreview(item->kind.text, preview);
    case HistoryItem::Kind::Case::image: return imagePreview(item, preview.image);
    case HistoryItem::Kind::Case::files: return filesPreview(item.filePaths());
    }
    return new QWidget;
}

QWidget* PreviewPane::textPreview(const QString& text, const PreviewData& preview)
{
    if (HistoryViewRules::usesShortForm(text, preview.colour.has_value())) {
        m_form = Form::shortText;
        const QString cut = HistoryViewRules::trimmed(text);
        const auto style = HistoryViewRules::shortStyle(cut);
        QFont font = DivuFont::system(style.size, style.weight,
                                      style.monospaced ? DivuFont::Design::monospaced : DivuFont::Design::standard);
        if (style.kerning > 0)
            font.setLetterSpacing(QFont::AbsoluteSpacing, style.kerning);
        // Shrinks to 60% before the three lines are cut.
        QFontMetricsF metrics(font);
        const qreal room = 449 - 56;
        if (metrics.horizontalAdvance(cut) > room * 3) {
            const qreal scale = std::max(0.6, room * 3 / metrics.horizontalAdvance(cut));
            font.setPointSizeF(font.pointSizeF() * scale);
        }
        auto* label = new SchemeLabel(cut, font, DivuPalette::text());
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setContentsMargins(28, 28, 28, 28);
        m_shownText = cut;
        m_shownFont = font;
        return label;
    }
    m_form = Form::longText;
    auto* inner = new QWidget;
    auto* stack = new QVBoxLayout(inner);
    stack->setContentsMargins(22, 18, 22, 18);
    stack->setSpacing(14);
    if (preview.colour) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new Swatch(*preview.colour));
        row->addWidget(new DivuText(QStringLiteral("Colour"), DivuFont::system(12, QFont::Medium), DivuPalette::muted()));
        row->addStretch(1);
        stack->addLayout(row);
    }
    const QString shown = HistoryViewRules::longText(text);
    QFont font = preview.looksLikeCode ? DivuFont::system(12, QFont::Normal, DivuFont::Design::monospaced)
                                       : DivuFont::system(13.5);
    auto* label = new SchemeLabel(shown, font, DivuPalette::text());
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stack->addWidget(label);
    stack->addStretch(1);
    m_shownText = shown;
    m_shownFont = font;
    return HistoryPaint::plainScroll(inner);
}

QWidget* PreviewPane::linkPreview(const QUrl& link, const QString& text)
{
    m_form = Form::link;
    auto* card = new QWidget;
    auto* stack = new QVBoxLayout(card);
    stack->setContentsMargins(24, 26, 24, 0);
    stack->setSpacing(12);
    stack->addWidget(new SymbolTile(QStringLiteral("link"), DivuPalette::teal(), 44, 11, 18));
    const QString title = HistoryViewRules::linkTitle(link);
    stack->addWidget(new DivuText(title, DivuFont::system(19, QFont::DemiBold), DivuPalette::text()));
    auto* body = new SchemeLabel(HistoryViewRules::trimmed(text), DivuFont::system(12.5), DivuPalette::teal());
    body->setWordWrap(true);
    stack->addWidget(body);
    stack->addSpacing(4);
    HistoryViewActions* actions = m_actions;
    stack->addWidget(new OpenButton([actions, link] { actions->open(link); }), 0, Qt::AlignLeft);
    stack->addStretch(1);
    m_shownText = title;
    return card;
}

QWidget* PreviewPane::imagePreview(const HistoryItem& item, const std::optional<QImage>& image)
{
    m_form = Form::image;
    const double ratio = double(std::max(1, item->kind.width)) / double(std::max(1, item->kind.height));
    return new ImageView(image, ratio);
}

QWidget* PreviewPane::filesPreview(const QStringList& paths)
{
    m_form = Form::files;
    auto* inner = new QWidget;
    auto* stack = new QVBoxLayout(inner);
    stack->setContentsMargins(22, 22, 22, 22);
    stack->setSpacing(10);
    const auto rows = HistoryViewRules::fileRows(paths, QDir::homePath());
    for (int i = 0; i < rows.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        const QImage icon = HistoryPaint::fileIcon(paths[i], 32);
        RowIconData data = icon.isNull()
            ? RowIconData{RowIconData::Kind::glyph, QStringLiteral("doc"), DivuPalette::muted(), {}}
            : RowIconData{RowIconData::Kind::fileIcon, {}, {}, icon};
        auto* iconView = new RowIconView(data, 30);
        row->addWidget(iconView);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(new DivuText(rows[i].name, DivuFont::system(13, QFont::Medium), DivuPalette::text()));
        auto* folder = new DivuText(rows[i].folder, DivuFont::system(11), DivuPalette::faint());
        names->addWidget(folder);
        row->addLayout(names, 1);
        stack->addLayout(row);
    }
    stack->addStretch(1);
    m_fileRows = int(rows.size());
    return HistoryPaint::plainScroll(inner);
}

QWidget* PreviewPane::details(const HistoryItem& item, const DetailsData& details)
{
    auto* block = new QWidget;
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(22, 14, 22, 14);
    stack->setSpacing(7);
    const QFont font = DivuFont::system(12);
    auto addRow = [&](const QString& label, QWidget* value) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* name = new DivuText(label, font, DivuPalette::muted());
        name->setFixedWidth(78);
        row->addWidget(name);
        row->addWidget(value, 1);
        stack->addLayout(row);
    };
    auto textValue = [&](const QString& text) { return new DivuText(text, font, DivuPalette::text()); };
    auto withLead = [&](QWidget* lead, const QString& text) {
        auto* box = new QWidget;
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(lead);
        row->addWidget(textValue(text), 1);
        return box;
    };
    addRow(QStringLiteral("Source"), withLead(new RowIconView(details.sourceIcon, 14), details.source));
    addRow(QStringLiteral("Copied"), textValue(details.copied));
    if (details.lastUsed && item->usedAt && *item->usedAt > item->created)
        addRow(QStringLiteral("Last used"), textValue(*details.lastUsed));
    addRow(QStringLiteral("Content"), textValue(details.content));
    addRow(QStringLiteral("Sync"), withLead(new DivuStatusDot(details.syncColour, 6), details.syncState));
    return block;
}

} // namespace pemzo
