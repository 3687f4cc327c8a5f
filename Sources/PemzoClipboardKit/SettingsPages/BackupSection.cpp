/*
 * Lays out the backup settings as one card and keeps it in step with AppState. The switches and
 * buttons only send actions to the state; what they show comes back through sync(), which reads
 * the summary, the running flag and the progress. Whether a backup is running decides both the
 * bar's visibility and whether the buttons can be pressed. The constructor has to create each
 * control before sync() runs, because sync() uses them without null checks.
 */
#include "PemzoClipboardKit/SettingsPages/BackupSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuProgressBar.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"

#include <QHBoxLayout>

namespace pemzo {

namespace {
// Each vertical inset is used twice, for the DivuCardRow and for the margins of the layout set on
// it, so both take the same number.
constexpr int progressVertical = 7;
constexpr int buttonsVertical = 9;
constexpr int gap = 8;
} // namespace

BackupSection::BackupSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(sectionTitle, infoText, std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_state(state)
{
    using Actions = AppState::Actions;

    auto* daily = new DivuToggleRow(QStringLiteral("Back up every day"), std::nullopt, std::nullopt,
                                    state.binding(&AppState::backupAuto, &Actions::setBackupAuto));
    // The switch is kept rather than its row, because sync() refreshes the switch itself.
    m_auto = daily->toggle();
    addRow(daily);
    auto* recordings = new DivuToggleRow(QStringLiteral("Include dictation recordings"),
                                         QStringLiteral("Their text is always backed up."), std::nullopt,
                                         state.binding(&AppState::backupRecordings, &Actions::setBackupRecordings));
    m_recordings = recordings->toggle();
    addRow(recordings);

    m_summary = new DivuText(QString(), DivuFont::system(13), DivuPalette::muted());
    m_summary->setWrap(DivuText::Wrap::wrap);
    m_summary->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_last = new DivuSettingsRow(QStringLiteral("Last backup"), std::nullopt, std::nullopt, DivuPalette::muted(),
                                 m_summary);
    addRow(m_last);

    // The bar spans the row.
    m_progressRow = new DivuCardRow(nullptr, progressVertical);
    auto* barLine = new QHBoxLayout(m_progressRow);
    barLine->setContentsMargins(DivuCardRow::sideInset, progressVertical, DivuCardRow::sideInset, progressVertical);
    m_bar = new DivuProgressBar(0, 5, QStringLiteral("Backing up"), m_progressRow);
    barLine->addWidget(m_bar, 1, Qt::AlignVCenter);
    addRow(m_progressRow);

    auto* buttons = new DivuCardRow(nullptr, buttonsVertical);
    auto* line = new QHBoxLayout(buttons);
    line->setContentsMargins(DivuCardRow::sideInset, buttonsVertical, DivuCardRow::sideInset, buttonsVertical);
    line->setSpacing(gap);
    // The stretch takes the spare width and pushes both buttons to the right edge.
    line->addStretch(1);
    m_restore = new DivuButton(restoreText, DivuButton::Kind::secondary, false, buttons);
    m_restore->onClick = state.forwarding(&Actions::restoreBackup);
    line->addWidget(m_restore, 0, Qt::AlignVCenter);
    m_backUpNow = new DivuButton(backUpNowText, DivuButton::Kind::secondary, false, buttons);
    m_backUpNow->onClick = state.forwarding(&Actions::backUpNow);
    line->addWidget(m_backUpNow, 0, Qt::AlignVCenter);
    addRow(buttons);

    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

// Maps the state onto the controls. While a backup runs, the bar's row is visible and both buttons
// are disabled, so neither a second backup nor a restore can be started from here. Progress that
// isn't known yet shows as 0, an empty bar.
void BackupSection::sync()
{
    m_auto->sync();
    m_recordings->sync();
    m_summary->setText(m_state.backupSummary());
    const bool running = m_state.backupRunning();
    m_progressRow->setVisible(running);
    m_bar->setValue(m_state.backupProgress().value_or(0));
    m_restore->setEnabled(!running);
    m_backUpNow->setEnabled(!running);
}

} // namespace pemzo
