#include "PemzoClipboardKit/TranscriptionBatchView/BatchOutputPanel.h"

#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuChip.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuSymbolView.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/FlowLayout.h"
#include "PemzoClipboardKit/TranscriptionBatchView/BatchScrollArea.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace pemzo {

namespace {

using Layout = BatchOptions::Layout;
using Format = TranscriptExport::Format;

} // namespace

FormatChips::FormatChips(DivuBinding<BatchOptions> options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_warning(new DivuText(noneChosen, DivuFont::system(11), DivuPalette::hot(), this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Two to a line where the column has room; they wrap where it hasn't,
    // so none runs past the window's edge.
    auto* chips = new QWidget(this);
    auto* flow = new FlowLayout(6, chips);
    const QList<QList<Format>> rows{{Format::markdown, Format::text}, {Format::srt, Format::vtt}};
    for (const QList<Format>& formats : rows) {
        for (const Format format : formats) {
            const DivuBinding<BatchOptions> bound = m_options;
            auto* chip = new DivuChip(label(format),
                                      {[bound, format] { return bound.value().formats.contains(format); },
                                       [this, bound, format](const bool& on) {
                                           BatchOptions changed = bound.value();
                                           changed.formats = switched(changed.formats, format, on);
                                           bound.write(changed);
                                           sync();
                                       }},
                                      this);
            m_chips.insert(int(format), chip);
            flow->addWidget(chip);
        }
    }
    column->addWidget(chips);
    column->addWidget(m_warning);
    sync();
}

QString FormatChips::label(Format format)
{
    return format.menuLabel();
}

QList<Format> FormatChips::switched(QList<Format> formats, Format format, bool on)
{
    formats.removeAll(format);
    if (on)
        formats.append(format);
    return formats;
}

void FormatChips::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitHeight();
}

bool FormatChips::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show
        || event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitHeight();
    return handled;
}

void FormatChips::fitHeight()
{
    const int needed = layout()->heightForWidth(width());
    if (needed > 0 && needed != minimumHeight())
        setMinimumHeight(needed);
}

void FormatChips::sync()
{
    for (DivuChip* chip : std::as_const(m_chips))
        chip->sync();
    m_warning->setVisible(m_options.value().outputFormats().isEmpty());
}

BatchOutputPanel::BatchOutputPanel(TranscriptionBatch& batch, QWidget* parent)
    : QWidget(parent)
    , m_batch(batch)
{
    setFixedWidth(panelWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new BatchScrollArea(16, this);
    outer->addWidget(scroll);
    QVBoxLayout* column = scroll->columnLayout();
    const DivuBinding<BatchOptions> bound = options();

    // 1.
    m_saveAs = new DivuSettingsSection(saveAsTitle, std::nullopt, std::nullopt, DivuPalette::muted());
    m_layout = new DivuChoiceRows(
        m_saveAs->card(),
        {{QVariant::fromValue(int(Layout::combined)), combinedLabel}, {QVariant::fromValue(int(Layout::separate)), separateLabel}},
        {[bound] { return QVariant::fromValue(int(bound.value().layout)); },
         [bound](const QVariant& value) {
             BatchOptions changed = bound.value();
             changed.layout = Layout(value.toInt());
             bound.write(changed);
         }});
    m_chips = new FormatChips(bound);
    // Laid out by hand: the chips take the row's whole width and wrap in it,
    // and the row is as tall as their lines.
    m_chipsRow = new DivuCardRow(nullptr, 10);
    auto* chipsLine = new QHBoxLayout(m_chipsRow);
    chipsLine->setContentsMargins(DivuCardRow::sideInset, 10, DivuCardRow::sideInset, 10);
    chipsLine->addWidget(m_chips, 1);
    m_saveAs->addRow(m_chipsRow);
    column->addWidget(m_saveAs);

    // 2.
    m_options = new DivuSettingsSection(std::nullopt, std::nullopt, std::nullopt, DivuPalette::muted());
    auto* times = new DivuToggleRow(timesLabel, std::nullopt, timesHint,
                                    {[bound] { return bound.value().timestamps; },
                                     [bound](const bool& on) {
                                         BatchOptions changed = bound.value();
                                         changed.timestamps = on;
                                         bound.write(changed);
                                     }});
    auto* subfolders = new DivuToggleRow(subfoldersLabel, std::nullopt, std::nullopt,
                                         {[bound] { return bound.value().subfolders; },
                                          [bound](const bool& on) {
                                              BatchOptions changed = bound.value();
                                              changed.subfolders = on;
                                              bound.write(changed);
                                          }});
    m_times = times->toggle();
    m_subfolders = subfolders->toggle();
    m_options->addRow(times);
    m_options->addRow(subfolders);
    column->addWidget(m_options);

    // 3.
    auto* saveInto = new DivuSettingsSection(saveIntoTitle, std::nullopt, std::nullopt, DivuPalette::muted());
    // The row lays out its own children, so the button stands at its far end.
    m_folderRow = new DivuCardRow(nullptr);
    auto* folder = new QHBoxLayout(m_folderRow);
    folder->setContentsMargins(DivuCardRow::sideInset, 10, DivuCardRow::sideInset, 10);
    folder->setSpacing(8);
    folder->addWidget(new DivuSymbolView(QStringLiteral("folder.fill"), 13, QFont::Normal, DivuPalette::amberInk()), 0,
                      Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    m_folderName = new DivuText(QString(), DivuFont::system(13, QFont::Medium), DivuPalette::text());
    m_folderName->setElide(Qt::ElideMiddle);
    m_folderParent = new DivuText(QString(), DivuFont::system(11), DivuPalette::faint());
    m_folderParent->setElide(Qt::ElideLeft);
    names->addWidget(m_folderName);
    names->addWidget(m_folderParent);
    folder->addLayout(names, 1);
    folder->addSpacing(4);
    m_change = new DivuButton(changeTitle, DivuButton::Kind::secondary, true);
    m_menu = new QMenu(m_change);
    m_chooseFolder = m_menu->addAction(chooseFolderTitle, this, [this] { m_batch.changeFolder(); });
    m_nextToFiles = m_menu->addAction(nextToFilesTitle, this, [this] { m_batch.useDefaultFolder(); });
    m_change->onClick = [this] { m_menu->popup(m_change->mapToGlobal(QPoint(0, m_change->height()))); };
    folder->addWidget(m_change, 0, Qt::AlignVCenter);
    m_show = new DivuButton(showTitle, DivuButton::Kind::secondary, true);
    m_show->setToolTip(showHelp);
    m_show->onClick = [this] { m_batch.showInFinder(); };
    folder->addWidget(m_show, 0, Qt::AlignVCenter);
    saveInto->addRow(m_folderRow);
    column->addWidget(saveInto);

    // 4.
    m_footnote = new DivuText(QString(), DivuFont::system(11), DivuPalette::faint());
    m_footnote->setWrap(DivuText::Wrap::wrap);
    auto* footnoteRow = new QHBoxLayout;
    footnoteRow->setContentsMargins(14, 0, 14, 0);
    footnoteRow->addWidget(m_footnote);
    column->addLayout(footnoteRow);

    for (auto changed : {&TranscriptionBatch::optionsChanged, &TranscriptionBatch::stageChanged,
                         &TranscriptionBatch::savedChanged, &TranscriptionBatch::itemsChanged,
                         &TranscriptionBatch::skippedChanged})
        connect(&batch, changed, this, &BatchOutputPanel::sync);
    sync();
}

DivuBinding<BatchOptions> BatchOutputPanel::options() const
{
    TranscriptionBatch* batch = &m_batch;
    return {[batch] { return batch->options(); }, [batch](const BatchOptions& options) { batch->setOptions(options); }};
}

QString BatchOutputPanel::footnote(Stage stage, qsizetype saved)
{
    switch (stage) {
    case Stage::ready:
        return readyNote;
    case Stage::running:
        return runningNote;
    case Stage::finished:
        break;
    }
    if (saved == 0)
        return nothingSaved;
    return QStringLiteral("Saved %1 file%2.").arg(saved).arg(saved == 1 ? QString() : QStringLiteral("s"));
}

QString BatchOutputPanel::folderName(const QString& path)
{
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

QString BatchOutputPanel::folderParent(const QString& path)
{
    return TranscriptionBatch::homeShortened(QFileInfo(QDir::cleanPath(path)).absolutePath());
}

void BatchOutputPanel::sync()
{
    const Stage stage = m_batch.stage();
    const bool ready = stage == Stage::ready;
    const BatchOptions& options = m_batch.options();
    m_saveAs->setEnabled(ready);
    m_options->setEnabled(ready);
    m_layout->sync();
    m_chipsRow->setVisible(options.layout == Layout::separate);
    m_chips->sync();
    m_times->sync();
    m_subfolders->sync();

    const QString folder = m_batch.outputFolder();
    m_folderName->setText(folderName(folder));
    m_folderParent->setText(folderParent(folder));
    m_folderRow->setToolTip(folder);
    m_change->setVisible(ready);
    m_nextToFiles->setEnabled(options.folder.has_value());
    m_show->setVisible(!ready);
    m_footnote->setText(footnote(stage, m_batch.saved().size()));
}

} // namespace pemzo
