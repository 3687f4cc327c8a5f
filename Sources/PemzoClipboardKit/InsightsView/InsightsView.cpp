/*
 * Builds the insights page once, in the constructor, and from then on only refreshes it: the
 * connected model signals all lead to sync(), which reads the summary again and pushes texts, rows
 * and days into the widgets made earlier. The range picker, the table chip and the typing stepper
 * write to the model through getter and setter bindings. Hovering takes a shorter way: a chart
 * reports its day to the view, which stores it and hands it back to that chart without touching
 * the model. The section builders fill the member pointers sync() uses, so they have to run before
 * its first call.
 */
#include "PemzoClipboardKit/InsightsView/InsightsView.h"

#include "PemzoClipboardKit/Design/DivuBackground.h"
#include "PemzoClipboardKit/Design/DivuChip.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuHairline.h"
#include "PemzoClipboardKit/Design/DivuStepper.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPaint.h"
#include "PemzoClipboardKit/Insights/InsightsModel.h"
#include "PemzoClipboardKit/InsightsView/Breakdown.h"
#include "PemzoClipboardKit/InsightsView/ChartCard.h"
#include "PemzoClipboardKit/InsightsView/ChartInk.h"
#include "PemzoClipboardKit/InsightsView/DayChart.h"
#include "PemzoClipboardKit/InsightsView/DayTable.h"
#include "PemzoClipboardKit/InsightsView/ModelCard.h"
#include "PemzoClipboardKit/InsightsView/StatStrip.h"
#include "PemzoClipboardKit/InsightsView/Tooltip.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace pemzo {

namespace {

constexpr int pageInset = 20;
// Also taken off the page height when the content's minimum height is worked out.
constexpr int barHeight = 52;

DivuText* heading(const QString& text, QWidget* parent)
{
    auto* title = new DivuText(text, DivuFont::system(13, QFont::DemiBold), DivuPalette::text(), parent);
    title->setHeading(true);
    return title;
}

// Returns the box and hands its layout back through the out parameter, since callers need both.
// The pointer is written without a test, so it must not be null.
QWidget* column(QWidget* parent, int spacing, QVBoxLayout** layout)
{
    auto* box = new QWidget(parent);
    *layout = new QVBoxLayout(box);
    (*layout)->setContentsMargins(0, 0, 0, 0);
    (*layout)->setSpacing(spacing);
    return box;
}

// Cards side by side sharing the width, each as tall as its own content.
QHBoxLayout* cardRow(const QList<QWidget*>& cards)
{
    // Made without a parent: the caller's addLayout() adopts the row and, with it, the cards.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    for (QWidget* card : cards)
        row->addWidget(card, 1, Qt::AlignTop);
    return row;
}

} // namespace

// The model is held by reference and its pointer is captured in the bindings, so it has to outlive
// the view.
InsightsView::InsightsView(InsightsModel& model, int height, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_height(height)
{
    setFixedSize(size.width(), height);
    auto* background = new DivuBackground(DivuBackground::Material::windowBackground, this);
    // The background is in no layout, so it's placed by hand; once is enough because the view's
    // size is fixed. Being the first child, it lies beneath the widgets added later.
    background->setGeometry(QRect(0, 0, size.width(), height));

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(makeFilters());
    page->addWidget(new DivuHairline(false, this));

    auto* content = new QWidget;
    // What the scroll area has left below the bar and the hairline: 720 - 52 - 1 = 667 at the
    // default height. Without this minimum a short page would shrink to its content and the
    // stretch above the footnote would have nothing to fill.
    content->setMinimumHeight(height - barHeight - 1);
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(pageInset, pageInset, pageInset, pageInset);
    sections->setSpacing(24);
    sections->addWidget(makeDictationSection(content));
    sections->addWidget(makeClipboardSection(content));
    // Starts without rows, like the other breakdowns and strips; sync() fills it.
    m_copyApps = new Breakdown(QStringLiteral("Copied from"), {}, content);
    m_modelCard = new ModelCard(content);
    sections->addLayout(cardRow({m_copyApps, m_modelCard}));
    m_table = new DayTable(content);
    m_table->hide();
    sections->addWidget(m_table);
    // Keeps the footnote at the bottom of a short page.
    sections->addStretch(1);
    sections->addWidget(makeFootnote());
    m_scroll = HistoryPaint::plainScroll(content);
    m_scroll->setParent(this);
    page->addWidget(m_scroll, 1);

    // The tooltips lie over the cards, so they go on last.
    m_wordsChart->tooltip()->raise();
    m_clipsChart->tooltip()->raise();

    // The braced list compiles only while these signals share one signature; a signal with other
    // parameters needs a connect of its own.
    for (auto signal : {&InsightsModel::spanChanged, &InsightsModel::summaryChanged, &InsightsModel::typingWPMChanged,
                        &InsightsModel::modelsChanged, &InsightsModel::currentModelChanged,
                        &InsightsModel::showTableChanged})
        connect(&m_model, signal, this, &InsightsView::sync);
    // The first fill, as no signal may come before the page is shown.
    sync();
}

InsightsView::~InsightsView() = default;

QWidget* InsightsView::makeFilters()
{
    auto* bar = new QWidget(this);
    bar->setFixedHeight(barHeight);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(pageInset, 0, pageInset, 0);
    row->setSpacing(12);
    auto* title = new DivuText(QStringLiteral("Insights"), DivuFont::system(17, QFont::DemiBold), DivuPalette::text(), bar);
    title->setHeading(true);
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    // The bindings capture this pointer by value, so they reach the model without going through
    // the view.
    InsightsModel* model = &m_model;
    // The choice is written to the model, not kept by the view; sync() makes the picker read it
    // back when the model reports a change.
    m_range = new DivuSegmented(QStringLiteral("Range"), ranges(),
                                variantBinding<int>({[model] { return model->span(); },
                                                     [model](const int& days) { model->chooseSpan(days); }}),
                                false, bar);
    row->addWidget(m_range, 0, Qt::AlignVCenter);
    m_tableChip = new DivuChip(QStringLiteral("Table"),
                               {[model] { return model->showTable(); },
                                [model](const bool& on) { model->setShowTable(on); }},
                               bar);
    m_tableChip->setSymbol(QStringLiteral("tablecells"));
    m_tableChip->setToolTip(QStringLiteral("The numbers behind the charts, day by day"));
    row->addWidget(m_tableChip, 0, Qt::AlignVCenter);
    return bar;
}

QWidget* InsightsView::makeDictationSection(QWidget* host)
{
    QVBoxLayout* rows = nullptr;
    QWidget* section = column(host, 12, &rows);

    auto* header = new QHBoxLayout;
    header->addWidget(heading(QStringLiteral("Dictation"), section), 0, Qt::AlignBottom);
    header->addStretch(1);
    // Empty until sync() writes the period's summary into it.
    m_rangeLine = new DivuText(QString(), DivuFont::system(11.5), DivuPalette::muted(), section);
    m_rangeLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_rangeLine->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    header->addWidget(m_rangeLine, 0, Qt::AlignBottom);
    rows->addLayout(header);

    m_dictationStrip = new StatStrip({}, section);
    rows->addWidget(m_dictationStrip);

    auto* typing = new QHBoxLayout;
    typing->setSpacing(8);
    typing->addStretch(1);
    typing->addWidget(new DivuText(QStringLiteral("Typing speed for \u201Csaved\u201D"), DivuFont::system(11.5),
                                   DivuPalette::muted(), section),
                      0, Qt::AlignVCenter);
    InsightsModel* model = &m_model;
    // The stepper counts in qint64 and the model in int, hence the conversions both ways. The text
    // beside the steps is not derived from the value: sync() has to set it again after a change.
    m_typing = new DivuStepper(QStringLiteral("Your typing speed"), typingText(model->typingWPM()),
                               {[model] { return qint64(model->typingWPM()); },
                                [model](const qint64& wpm) { model->chooseTypingWPM(int(wpm)); }},
                               slowestTypingWPM, fastestTypingWPM, typingStep, section);
    typing->addWidget(m_typing, 0, Qt::AlignVCenter);
    rows->addLayout(typing);

    // The chart is given the whole page content as host, while its card sits in the section. Its
    // callback goes through setHoveredDay(), so the view knows the hovered day as well.
    m_wordsChart = new DayChart(DayChart::Kind::words, [this](const auto& day) { setHoveredDay(day); }, &wordsTip, host);
    m_wordsCard = new ChartCard(QStringLiteral("Words dictated a day"), {}, m_wordsChart, section);
    rows->addWidget(m_wordsCard);

    m_modes = new Breakdown(QStringLiteral("Styles"), {}, section);
    m_engines = new Breakdown(QStringLiteral("Polished by"), {}, section);
    m_apps = new Breakdown(QStringLiteral("Into"), {}, section);
    rows->addLayout(cardRow({m_modes, m_engines, m_apps}));
    return section;
}

QWidget* InsightsView::makeClipboardSection(QWidget* host)
{
    QVBoxLayout* rows = nullptr;
    QWidget* section = column(host, 12, &rows);
    rows->addWidget(heading(QStringLiteral("Clipboard"), section));
    m_clipStrip = new StatStrip({}, section);
    rows->addWidget(m_clipStrip);
    m_clipsChart =
        new DayChart(DayChart::Kind::clips, [this](const auto& day) { setHoveredClipDay(day); }, &clipsTip, host);
    // The same two inks mark the matching figures in clipStats(), so a colour changed here has to
    // change there too.
    const ChartCard::Legend legend = {{ChartInk::mac(), QStringLiteral("Copied on this computer")},
                                      {ChartInk::phone(), QStringLiteral("From your ") + Edition::phone()}};
    m_clipsCard = new ChartCard(QStringLiteral("Clips a day"), legend, m_clipsChart, section);
    rows->addWidget(m_clipsCard);
    return section;
}

QWidget* InsightsView::makeFootnote()
{
    // Has no parent yet; adding it to the page's layout gives it one.
    auto* note = new QWidget;
    auto* row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new DivuSymbolView(QStringLiteral("lock"), 11, QFont::Normal, DivuPalette::faint(), note), 0,
                   Qt::AlignTop);
    auto* text = new DivuText(footnote(), DivuFont::system(11), DivuPalette::faint(), note);
    text->setWrap(DivuText::Wrap::wrap);
    row->addWidget(text, 1);
    return note;
}

// In page order: the three of the dictation row, then the one beside the model card.
QList<Breakdown*> InsightsView::breakdowns() const { return {m_modes, m_engines, m_apps, m_copyApps}; }

// Refreshes the whole page whichever signal came, so the setters often get what they already show.
// StatStrip::setStats() and ModelCard::setContent() return early then and keep their widgets.
void InsightsView::sync()
{
    const InsightsSummary& summary = m_model.summary();
    m_range->sync();
    m_tableChip->sync();
    m_rangeLine->setText(rangeSummary(summary, m_model.span()));
    m_dictationStrip->setStats(dictationStats(summary, m_model.typingWPM()));
    m_typing->setText(typingText(m_model.typingWPM()));

    // Worked out once and given to both charts, so they label the same days.
    const QList<QDateTime> marks = ticks(summary.days);
    // Goes by words, not dictations: three dictations that gave no words still leave the card
    // empty.
    m_wordsCard->setEmpty(summary.words == 0);
    m_wordsChart->setDays(summary.days, marks);
    m_modes->setRows(summary.modes);
    m_engines->setRows(summary.engines);
    m_apps->setRows(summary.apps);

    m_clipStrip->setStats(clipStats(summary));
    // Clips sent to the phone don't count here: with four sent and none copied or received, the
    // card is empty although the strip shows a 4.
    m_clipsCard->setEmpty(summary.copiesOnMac + summary.fromPhone == 0);
    m_clipsChart->setDays(summary.days, marks);

    m_copyApps->setRows(summary.copyApps);
    // One line for each model in the order of models(), because the card pairs the two lists by
    // index.
    QStringList lines;
    for (const ModelSeen& version : m_model.models())
        lines.append(versionLine(version, summary));
    m_modelCard->setContent(m_model.currentModel(), m_model.models(), lines);

    m_table->setVisible(m_model.showTable());
    // A hidden table isn't filled. Switching it on emits showTableChanged, which runs sync()
    // again, so it gets the current summary as it appears.
    if (m_model.showTable())
        m_table->setSummary(summary);
}

// No day at all is a value too: two empty optionals compare equal, so repeated reports of the same
// day, or of none, stop here and don't reach the chart.
void InsightsView::setHoveredDay(const std::optional<QDateTime>& day)
{
    if (day == m_hoveredDay)
        return;
    m_hoveredDay = day;
    m_wordsChart->setHovered(day);
}

// Kept apart from the words chart's day, so hovering one chart leaves the other as it is.
void InsightsView::setHoveredClipDay(const std::optional<QDateTime>& day)
{
    if (day == m_hoveredClipDay)
        return;
    m_hoveredClipDay = day;
    m_clipsChart->setHovered(day);
}

} // namespace pemzo
