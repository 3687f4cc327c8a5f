/*
 * Builds the History settings: a picker for the hot key, a picker for the number of clips to keep,
 * and a line that sums up what is stored. The pickers write to the app state through bindings, and
 * sync() brings the state back into the widgets. The hot key picker is built once, but the limit
 * picker is replaced whenever the limit changes, since its options depend on the current value.
 */
#include "PemzoClipboardKit/SettingsPages/HistorySection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"

#include <QHBoxLayout>
#include <QLocale>

#include <limits>

namespace pemzo {

QString HistorySection::limitLabel(qint64 limit)
{
    // The largest qint64 stands for no limit; without this case it would be shown as a number of
    // nineteen digits.
    if (limit == std::numeric_limits<qint64>::max())
        return QStringLiteral("Unlimited");
    return QLocale().toString(limit) + QStringLiteral(" clips");
}

QList<DivuOption> HistorySection::limitOptions(qint64 current)
{
    QList<DivuOption> options;
    for (qint64 limit : AppState::historyLimits(current))
        options.append({QVariant::fromValue(limit), limitLabel(limit)});
    return options;
}

QList<DivuOption> HistorySection::hotKeyOptions()
{
    QList<DivuOption> options;
    for (HotKeyChoice choice : HotKeyChoices::allCases)
        options.append({QVariant::fromValue(choice), HotKeyChoices::label(choice)});
    return options;
}

// In an English locale, 1200 clips, 3 pinned and "5 MB" give "1,200 clips, 3 pinned · 5 MB". With
// 0 pinned the middle part is left out.
QString HistorySection::summary(qint64 clipCount, qint64 pinnedCount, const QString& diskSize)
{
    QString text = QLocale().toString(clipCount) + QStringLiteral(" clips");
    if (pinnedCount >= 1)
        text += QStringLiteral(", ") + QString::number(pinnedCount) + QStringLiteral(" pinned");
    return text + QStringLiteral(" \u00B7 ") + diskSize;
}

HistorySection::HistorySection(AppState& state, QWidget* parent)
    : DivuSettingsSection(QStringLiteral("History"),
                          QStringLiteral("Pinned clips don't count and are never trimmed. Images count like any clip. "
                                         "Clearing is in Advanced › Storage."),
                          std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_state(state)
{
    using Actions = AppState::Actions;
    m_hotKey = new DivuMenuPicker(QStringLiteral("Open clipboard history"), hotKeyOptions(),
                                  variantBinding(state.binding(&AppState::hotKey, &Actions::setHotKey)));
    addRow(new DivuSettingsRow(QStringLiteral("Open it with"), std::nullopt, std::nullopt, DivuPalette::muted(),
                               m_hotKey));

    // The holder keeps the limit picker's place in the row, so sync() can swap the picker without
    // rebuilding the row.
    auto* holder = new QWidget;
    m_limitHolder = new QHBoxLayout(holder);
    m_limitHolder->setContentsMargins(0, 0, 0, 0);
    addRow(new DivuSettingsRow(QStringLiteral("Keep up to"), std::nullopt, std::nullopt, DivuPalette::muted(), holder));

    m_summary = new DivuSettingsRow(QStringLiteral("On this computer"), std::nullopt, std::nullopt,
                                    DivuPalette::muted(), QString());
    addRow(m_summary);

    new SettingsSync(state, this, [this] { sync(); });
    // Also creates the limit picker: m_limitShown starts at -1, which differs from any real limit,
    // and m_limit is null until then.
    sync();
}

QString HistorySection::summaryText() const
{
    return qobject_cast<DivuText*>(m_summary->value())->text();
}

void HistorySection::sync()
{
    m_hotKey->sync();
    // The options follow the limit: one set outside the list is offered in its place.
    if (m_limitShown != m_state.historyLimit()) {
        m_limitShown = m_state.historyLimit();
        // Does nothing on the first pass, when m_limit is null. Later, deleting the old picker
        // also takes it out of the layout, so the new one stands alone there.
        delete m_limit;
        m_limit = new DivuMenuPicker(
            QStringLiteral("Keep up to"), limitOptions(m_limitShown),
            variantBinding(m_state.binding(&AppState::historyLimit, &AppState::Actions::setHistoryLimit)));
        m_limitHolder->addWidget(m_limit);
    }
    m_limit->sync();
    // Written on each pass, as the counts and the size can change while the limit stays the same.
    qobject_cast<DivuText*>(m_summary->value())
        ->setText(summary(m_state.clipCount(), m_state.pinnedCount(), m_state.historyDiskSize()));
}

} // namespace pemzo
