/*
 * Shows how much local data there is and runs the clean-ups behind a confirmation. Static
 * functions make the texts from plain values, and sync() feeds them from the app state and enables
 * each button only when there is something to clear. A button or menu item doesn't clear anything
 * itself: it opens an alert, and the alert's "Clear" calls the state's action. The three questions
 * share one alert pointer, so a second can't open while the first is up.
 */
#include "PemzoClipboardKit/SettingsPages/StorageSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/SettingsAlert.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoSyncCore/Edition.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>

namespace pemzo {

namespace {
constexpr int clearingVertical = 9;
constexpr int gap = 8;
} // namespace

QString StorageSection::infoFor(const QString& phone)
{
    return QStringLiteral("Everything here is encrypted at rest except the models. Your ") + phone
        + QStringLiteral(" and the cloud keep their own copies of clips.");
}

// The count follows the user's locale, so 1204 reads "1,204" where commas group the digits.
QString StorageSection::historyText(qint64 clipCount, const QString& diskSize)
{
    return QLocale().toString(clipCount) + QStringLiteral(" clips \u00B7 ") + diskSize;
}

// Unlike the clip count, this number isn't grouped: 1204 reads "1204". An empty size stands for no
// recordings.
QString StorageSection::dictationsText(qint64 count, const QString& recordingsSize)
{
    return QString::number(count) + QStringLiteral(" \u00B7 ")
        + (recordingsSize.isEmpty() ? QStringLiteral("no recordings") : recordingsSize);
}

// `size` is ignored until the model is ready, so a caller may pass whatever it has.
QString StorageSection::polishModelText(bool ready, const QString& size)
{
    return ready ? size : QStringLiteral("Not downloaded");
}

// Zero gets its own sentence; sync() turns the clear button off for the same value.
QString StorageSection::insightsText(qint64 count)
{
    if (count == 0)
        return QStringLiteral("Nothing counted yet");
    return QLocale().toString(count) + QStringLiteral(" dictations counted, no words");
}

QString StorageSection::imageAgeItem(const ImageAge& age) { return QStringLiteral("Older than ") + age.label; }

QString StorageSection::imageAgeLabel(qint64 days)
{
    for (const ImageAge& age : imageAges) {
        if (age.days == days)
            return age.label;
    }
    return QStringLiteral("that long");
}

// The label has to read well before "ago": 90 days gives "more than 3 months ago", and a number
// outside the table gives "more than that long ago".
QString StorageSection::imagesMessage(qint64 days, const QString& phone)
{
    return QStringLiteral("Images last used more than ") + imageAgeLabel(days)
        + QStringLiteral(" ago are removed from this computer, except pinned ones. Your ") + phone
        + QStringLiteral(" and the cloud keep theirs.");
}

QString StorageSection::historyMessage(const QString& phone)
{
    return QStringLiteral("Every clip except pinned ones is removed from this computer. Your ") + phone
        + QStringLiteral(" and the cloud keep theirs.");
}

// The caller owns the menu when `parent` is null.
QMenu* StorageSection::imagesMenu(std::function<void(qint64 days)> picked, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    for (const ImageAge& age : imageAges) {
        QAction* action = menu->addAction(imageAgeItem(age));
        // `days` is copied into the connection, so the item doesn't depend on the loop's `age`.
        // The menu is the context object, which ends the connection along with it.
        QObject::connect(action, &QAction::triggered, menu, [picked, days = age.days] { picked(days); });
    }
    return menu;
}

StorageSection::StorageSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(sectionTitle, infoFor(Edition::phone()), std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_state(state)
{
    // The empty text is only a placeholder: sync() casts the row's value to DivuText and fills it
    // in. The dictation and model rows are made the same way.
    m_history = new DivuSettingsRow(QStringLiteral("Clipboard history"), std::nullopt, std::nullopt,
                                    DivuPalette::muted(), QString());
    addRow(m_history);

    auto* clearing = new DivuCardRow(nullptr, clearingVertical);
    auto* line = new QHBoxLayout(clearing);
    line->setContentsMargins(DivuCardRow::sideInset, clearingVertical, DivuCardRow::sideInset, clearingVertical);
    line->setSpacing(gap);
    line->addStretch(1);
    m_clearImages = new DivuButton(clearImagesText, DivuButton::Kind::destructive, false, clearing);
    // The menu is a child of its button and is made once, then reused for each click.
    m_menu = imagesMenu([this](qint64 days) { pickImageAge(days); }, m_clearImages);
    // Opens the menu at the button's lower left corner: for a button 24 high, local point (0, 24)
    // is turned into screen coordinates.
    m_clearImages->onClick = [this] { m_menu->popup(m_clearImages->mapToGlobal(QPoint(0, m_clearImages->height()))); };
    line->addWidget(m_clearImages, 0, Qt::AlignVCenter);
    m_clearHistory = new DivuButton(clearHistoryText, DivuButton::Kind::destructive, false, clearing);
    m_clearHistory->onClick = [this] { askToClearHistory(); };
    line->addWidget(m_clearHistory, 0, Qt::AlignVCenter);
    addRow(clearing);

    m_dictations =
        new DivuSettingsRow(QStringLiteral("Dictations"), std::nullopt, std::nullopt, DivuPalette::muted(), QString());
    addRow(m_dictations);
    m_voiceModels =
        new DivuSettingsRow(QStringLiteral("Voice models"), std::nullopt, std::nullopt, DivuPalette::muted(), QString());
    addRow(m_voiceModels);
    m_polishModel = new DivuSettingsRow(QStringLiteral("This computer's polish model"), std::nullopt, std::nullopt,
                                        DivuPalette::muted(), QString());
    addRow(m_polishModel);

    // This row's value is a text and a button side by side, so the text is kept in its own field
    // for sync() to reach.
    auto* insights = new QWidget;
    auto* insightsLine = new QHBoxLayout(insights);
    insightsLine->setContentsMargins(0, 0, 0, 0);
    insightsLine->setSpacing(gap);
    m_insightsText = new DivuText(QString(), DivuFont::system(13), DivuPalette::muted(), insights);
    insightsLine->addWidget(m_insightsText, 0, Qt::AlignVCenter);
    m_clearInsights = new DivuButton(clearInsightsText, DivuButton::Kind::destructive, false, insights);
    // The visible text is just "Clear…", which says too little when read aloud without the row's
    // title.
    m_clearInsights->setAccessibleName(QStringLiteral("Clear Insights\u2026"));
    m_clearInsights->onClick = [this] { askToClearInsights(); };
    insightsLine->addWidget(m_clearInsights, 0, Qt::AlignVCenter);
    m_insights = new DivuSettingsRow(QStringLiteral("Insights"), std::nullopt, std::nullopt, DivuPalette::muted(),
                                     insights);
    addRow(m_insights);

    // sync() uses the rows and buttons without null checks, so both the hook and the first call
    // come after all of them exist.
    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

// An open alert goes with the section, because its closing callback writes to the section's
// fields. The pointer is null if the alert is already gone, and deleting null does nothing.
StorageSection::~StorageSection() { delete m_alert.data(); }

QMessageBox* StorageSection::alert() const { return m_alert.data(); }

// Gives an empty string when the row's value isn't a DivuText, or when there is none.
QString StorageSection::valueOf(const DivuSettingsRow* row)
{
    const auto* text = qobject_cast<const DivuText*>(row->value());
    return text ? text->text() : QString();
}

void StorageSection::pickImageAge(qint64 days)
{
    // Covers all three questions. A pick made while an alert is open is dropped, so
    // `m_clearImagesDays` isn't changed under it.
    if (m_alert)
        return;
    m_clearImagesDays = days;
    // The answer comes later, so the callback holds a guarded pointer and does nothing if the
    // state has been destroyed by then.
    const QPointer<AppState> state(&m_state);
    // The days go with the answer: the closing resets the field before "Clear" is carried out.
    m_alert = SettingsAlert::open(
        this, imagesTitle, imagesMessage(days, Edition::phone()), QStringLiteral("Clear"),
        [state, days] {
            if (state)
                state->actions().clearImages(days);
        },
        [this] { m_clearImagesDays.reset(); });
}

void StorageSection::askToClearHistory()
{
    if (m_alert)
        return;
    // Set before the alert opens and reset by its closing callback, so the flag covers the time
    // the question is up.
    m_confirmClear = true;
    m_alert = SettingsAlert::open(this, historyTitle, historyMessage(Edition::phone()), QStringLiteral("Clear"),
                                  m_state.forwarding(&AppState::Actions::clearHistory),
                                  [this] { m_confirmClear = false; });
}

void StorageSection::askToClearInsights()
{
    if (m_alert)
        return;
    m_confirmInsights = true;
    m_alert = SettingsAlert::open(this, insightsTitle, insightsMessage, QStringLiteral("Clear"),
                                  m_state.forwarding(&AppState::Actions::clearInsights),
                                  [this] { m_confirmInsights = false; });
}

void StorageSection::sync()
{
    // The cast isn't checked: the history, dictation and model rows must keep a DivuText as their
    // value, or this would call through null.
    qobject_cast<DivuText*>(m_history->value())->setText(historyText(m_state.clipCount(), m_state.historyDiskSize()));
    m_clearImages->setEnabled(m_state.imageCount() > 0);
    // Nothing but pinned clips, or nothing at all, leaves nothing to clear.
    m_clearHistory->setEnabled(m_state.clipCount() > m_state.pinnedCount());
    qobject_cast<DivuText*>(m_dictations->value())
        ->setText(dictationsText(m_state.dictationCount(), m_state.recordingsSize()));
    qobject_cast<DivuText*>(m_voiceModels->value())->setText(m_state.voiceModelsSize());
    qobject_cast<DivuText*>(m_polishModel->value())
        ->setText(polishModelText(m_state.localModelReady(), m_state.localModelSize()));
    m_insightsText->setText(insightsText(m_state.insightsCount()));
    m_clearInsights->setEnabled(m_state.insightsCount() != 0);
}

} // namespace pemzo
