/*
 * Builds the section for the model that runs on this computer: a line with its name, status and
 * one control at the end, and below it the choice of model. sync() picks that control from the
 * download progress and the ready flag, and locks the picker during a download. Downloading starts
 * at once on a click, while removal goes through askToRemove() and its dialog. Choosing a model
 * writes to the app state through the picker's binding.
 */
#include "PemzoClipboardKit/SettingsPages/LocalModelSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuIconTile.h"
#include "PemzoClipboardKit/Design/DivuInfoButton.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/SettingsAlert.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

namespace pemzo {

namespace {
constexpr int lineVertical = 10;
constexpr int progressWidth = 90;
} // namespace

// A model named "M" with the size text "2 GB" gives "M · 2 GB".
QString LocalModelSection::optionLabel(const LocalLLM& model)
{
    return model.name + QStringLiteral(" \u00B7 ") + model.sizeText();
}

// Each option carries the model's id as its value, since the picker is bound to localModelID; the
// label is for display only.
QList<DivuOption> LocalModelSection::modelOptions()
{
    QList<DivuOption> options;
    for (const LocalLLM& model : LocalLLM::catalog())
        options.append({QVariant(model.id), optionLabel(model)});
    return options;
}

QString LocalModelSection::blurbFor(const QString& modelID) { return LocalLLM::named(modelID).blurb; }

QString LocalModelSection::downloadText(const QString& size)
{
    return QStringLiteral("Download (") + size + QStringLiteral(")");
}

QString LocalModelSection::removeMessage(const QString& size)
{
    return QStringLiteral("Polishing offline stops until it's downloaded again (") + size + QStringLiteral(").");
}

LocalModelSection::LocalModelSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(sectionTitle, sectionInfo, std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_state(state)
{
    using Actions = AppState::Actions;

    // 1. The model line.
    auto* line = new DivuCardRow(nullptr, lineVertical);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(DivuCardRow::sideInset, lineVertical, DivuCardRow::sideInset, lineVertical);
    row->setSpacing(12);
    m_tile = new DivuIconTile(QStringLiteral("cpu"), false, 34, line);
    row->addWidget(m_tile, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    m_name = new DivuText(QString(), DivuFont::system(13, QFont::DemiBold), DivuPalette::text(), line);
    column->addWidget(m_name);
    m_status = new DivuText(QString(), DivuFont::system(11.5), DivuPalette::muted(), line);
    m_status->setWrap(DivuText::Wrap::wrap, 2);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_status);
    row->addLayout(column, 1);
    // Shares the end of the line with the two buttons below; all three are created here and sync()
    // leaves one visible.
    m_progress = new DivuProgressBar(0, 5, QStringLiteral("Download"), line);
    m_progress->setFixedWidth(progressWidth);
    row->addWidget(m_progress, 0, Qt::AlignVCenter);
    m_remove = new DivuButton(removeText, DivuButton::Kind::destructive, false, line);
    m_remove->onClick = [this] { askToRemove(); };
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    m_download = new DivuButton(QString(), DivuButton::Kind::primary, false, line);
    m_download->onClick = state.forwarding(&Actions::downloadLocalModel);
    row->addWidget(m_download, 0, Qt::AlignVCenter);
    addRow(line);

    // 2. The choice of model.
    m_picker = new DivuMenuPicker(QStringLiteral("Model"), modelOptions(),
                                  variantBinding(state.binding(&AppState::localModelID, &Actions::setLocalModel)));
    // The blurb describes the chosen model, not the row, so sync() replaces this first text
    // through the row's info button.
    m_modelRow = new DivuSettingsRow(QStringLiteral("Model"), blurbFor(state.localModelID()), std::nullopt,
                                     DivuPalette::muted(), m_picker);
    addRow(m_modelRow);

    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

// Ends an open question while the members still exist, because its closing callback writes
// m_confirmRemove. With no box open the pointer is null and the delete does nothing.
LocalModelSection::~LocalModelSection()
{
    delete m_alert.data();
}

QMessageBox* LocalModelSection::alert() const { return m_alert.data(); }

void LocalModelSection::askToRemove()
{
    // Holds back a second box while one is open; the QPointer turns null when the box is
    // destroyed.
    if (m_alert)
        return;
    // Set before open(), so the callback that clears it can't be overruled by a later assignment.
    m_confirmRemove = true;
    m_alert = SettingsAlert::open(this, removeTitle, removeMessage(m_state.localModelSize()), QStringLiteral("Remove"),
                                  m_state.forwarding(&AppState::Actions::removeLocalModel),
                                  [this] { m_confirmRemove = false; });
}

void LocalModelSection::sync()
{
    // Having a value is what marks a download: 0.0 counts as running just like 0.5, and only an
    // empty optional means none.
    const std::optional<double>& progress = m_state.localModelProgress();
    const bool ready = m_state.localModelReady();
    m_tile->setLit(ready);
    m_name->setText(m_state.localModelName());
    m_status->setText(m_state.localModelStatus());
    // Without a status line the name sits level with the tile.
    m_status->setVisible(!m_state.localModelStatus().isEmpty());
    // Only these two decide the line's end; running or starting shows in the status alone.
    m_progress->setVisible(progress.has_value());
    // Without a download the bar keeps its last value, which doesn't show because it is hidden.
    if (progress)
        m_progress->setValue(*progress);
    // Progress comes first: with 0.4 both buttons are hidden even if the model is ready. Without
    // progress, a ready model gets Remove and one that isn't gets Download.
    m_remove->setVisible(!progress && ready);
    m_download->setVisible(!progress && !ready);
    // Refreshed on each pass, since the size belongs to the chosen model.
    m_download->setText(downloadText(m_state.localModelSize()));
    m_picker->sync();
    // Keeps the choice from being changed here halfway through a download; it opens again once the
    // progress is gone.
    m_picker->setEnabled(!progress);
    m_modelRow->infoButton()->setText(blurbFor(m_state.localModelID()));
}

} // namespace pemzo
