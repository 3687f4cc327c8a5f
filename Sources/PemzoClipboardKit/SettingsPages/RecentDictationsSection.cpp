/*
 * Offers the choice of how long dictations are kept, and shows their number beside buttons to see
 * or clear them. sync() refreshes the picker, the count and the buttons from AppState, and changes
 * go back through its actions. Clearing takes a detour: the button opens a confirmation box, and
 * the action is forwarded only when that is accepted.
 */
#include "PemzoClipboardKit/SettingsPages/RecentDictationsSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/SettingsAlert.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"

#include <QHBoxLayout>
#include <QMessageBox>

namespace pemzo {

// A count of zero or less gives "None yet" and ignores the size. Otherwise 12 with "3 MB" gives
// "12 · 3 MB", and 12 with an empty size gives "12". The number has no thousands separators.
QString RecentDictationsSection::countText(qint64 count, const QString& recordingsSize)
{
    if (count <= 0)
        return QStringLiteral("None yet");
    QString text = QString::number(count);
    if (!recordingsSize.isEmpty())
        text += QStringLiteral(" \u00B7 ") + recordingsSize;
    return text;
}

RecentDictationsSection::RecentDictationsSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(QStringLiteral("Recent dictations"), std::nullopt, std::nullopt, DivuPalette::muted(),
                          nullptr, parent)
    , m_state(state)
{
    using Actions = AppState::Actions;
    QList<DivuOption> options;
    for (DictationRetention retention : dictationRetentions())
        options.append({QVariant::fromValue(retention), label(retention)});
    // The options hold their values as QVariant while the state's binding uses the retention type,
    // so variantBinding() joins the two.
    m_retention = new DivuMenuPicker(
        QStringLiteral("Keep dictations"), options,
        variantBinding(state.binding(&AppState::dictationRetention, &Actions::setDictationRetention)));
    addRow(new DivuSettingsRow(QStringLiteral("Keep dictations"),
                               QStringLiteral("Each with its recording (AAC, about 0.2 MB a minute), so one that came "
                                              "out wrong, failed or was cancelled can be played and processed again. "
                                              "On this computer only, encrypted."),
                               std::nullopt, DivuPalette::muted(), m_retention));

    auto* value = new QWidget;
    auto* row = new QHBoxLayout(value);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Starts empty; the sync() that ends the constructor fills it.
    m_count = new DivuText(QString(), DivuFont::system(13), DivuPalette::muted());
    row->addWidget(m_count, 0, Qt::AlignVCenter);
    m_show = new DivuButton(QStringLiteral("Show…"));
    m_show->onClick = state.forwarding(&Actions::showDictations);
    row->addWidget(m_show, 0, Qt::AlignVCenter);
    m_clear = new DivuButton(QStringLiteral("Clear…"), DivuButton::Kind::destructive);
    m_clear->onClick = [this] { askToClear(); };
    row->addWidget(m_clear, 0, Qt::AlignVCenter);
    addRow(new DivuSettingsRow(QStringLiteral("On this computer"), std::nullopt, std::nullopt, DivuPalette::muted(),
                               value));
    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

QString RecentDictationsSection::count() const { return m_count->text(); }

void RecentDictationsSection::askToClear()
{
    // One box at a time: a second call while it is open does nothing. The box deletes itself on
    // closing, which turns this QPointer null and lets the next click open a new one.
    if (m_alert)
        return;
    // Stays true while the question is open. The closing callback resets it on either answer, and
    // before the clear action runs. That callback may use `this` because SettingsAlert skips both
    // callbacks once the section is gone.
    m_confirmClear = true;
    m_alert = SettingsAlert::open(this, QStringLiteral("Clear recent dictations?"),
                                  QStringLiteral("What you've dictated on this computer, and the recordings, are "
                                                 "erased. Nothing you've already inserted changes."),
                                  QStringLiteral("Clear"), m_state.forwarding(&AppState::Actions::clearDictations),
                                  [this] { m_confirmClear = false; });
}

void RecentDictationsSection::sync()
{
    m_retention->sync();
    const qint64 count = m_state.dictationCount();
    m_count->setText(countText(count, m_state.recordingsSize()));
    // Both buttons need at least one dictation, so at zero there is no way to click through to an
    // empty list or a pointless question.
    m_show->setEnabled(count > 0);
    m_clear->setEnabled(count > 0);
}

} // namespace pemzo
