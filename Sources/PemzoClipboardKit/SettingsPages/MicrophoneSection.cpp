/*
 * Builds the microphone part of the settings and keeps it in step with AppState. The constructor
 * makes the widgets once; after that sync() only shows, hides and rewrites them from the state.
 * Buttons and switches change nothing here themselves: they go through the state's actions, and
 * the result comes back through sync(). The microphone-mode rows are built only when that mode is
 * offered, and their pointers stay null otherwise.
 */
#include "PemzoClipboardKit/SettingsPages/MicrophoneSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuFont.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/DivuMore.h"
#include "PemzoClipboardKit/SettingsPages/LevelMeterBar.h"
#include "PemzoClipboardKit/SettingsPages/MicModeSteps.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoVoice/Capture/MicMode.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace pemzo {

QString MicrophoneSection::deviceText(const QString& micDevice)
{
    return micDevice.isEmpty() ? QStringLiteral("No microphone") : micDevice;
}

// For a mode called "Standard" the hint starts "Now Standard." and goes on to say what the button
// opens.
QString MicrophoneSection::modeHint(const QString& micMode)
{
    return QStringLiteral("Now ") + micMode
        + QStringLiteral(". Turn On… opens the desktop's Mic Mode panel at the top right of your screen.");
}

// Asks the desktop once and passes the answer on. The other constructor takes it as an argument,
// so either layout can be built on any desktop.
MicrophoneSection::MicrophoneSection(AppState& state, QWidget* parent)
    : MicrophoneSection(state, MicMode::offered(), parent)
{
}

MicrophoneSection::MicrophoneSection(AppState& state, bool micModeOffered, QWidget* parent)
    : DivuSettingsSection(QStringLiteral("Microphone"),
                          QStringLiteral("Change the microphone or its input volume in the desktop's sound settings. "
                                         "The test keeps nothing it hears."),
                          std::nullopt, DivuPalette::muted(), nullptr, parent)
    , m_state(state)
{
    using Actions = AppState::Actions;
    // The value has to remain a DivuText: sync() and inputText() cast it to that type and use the
    // result directly.
    m_input = new DivuSettingsRow(QStringLiteral("Input"), std::nullopt, std::nullopt, DivuPalette::muted(), QString());
    addRow(m_input);

    m_test = new DivuButton(QStringLiteral("Test Microphone"));
    m_test->onClick = state.forwarding(&Actions::testMicrophone);
    // The hint starts as an empty string, not as the nullopt the Input row gets, because sync()
    // writes the test's verdict into it.
    m_testRow = new DivuSettingsRow(QStringLiteral("Microphone test"),
                                    QStringLiteral("Talk for a few seconds to see your level and the background noise."),
                                    QString(), DivuPalette::hot(), m_test);
    addRow(m_testRow);

    // Laid out by hand: a row's content keeps its own width, and the bar takes all of it.
    m_live = new DivuCardRow(nullptr, 10);
    auto* column = new QVBoxLayout(m_live);
    column->setContentsMargins(DivuCardRow::sideInset, 10, DivuCardRow::sideInset, 10);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    m_meter = new LevelMeterBar;
    // The stretch of 1 gives the meter all the width that the Stop button leaves over.
    line->addWidget(m_meter, 1, Qt::AlignVCenter);
    m_stop = new DivuButton(QStringLiteral("Stop"));
    m_stop->onClick = state.forwarding(&Actions::stopMicTest);
    line->addWidget(m_stop, 0, Qt::AlignVCenter);
    column->addLayout(line);
    // The longest verdicts take two lines; the row grows to hold them.
    m_verdict = new DivuText(QString(), DivuFont::system(11.5), DivuPalette::muted());
    m_verdict->setWrap(DivuText::Wrap::wrap);
    m_verdict->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_verdict);
    addRow(m_live);

    // Holds the rows that fold away under "For noisy rooms"; they appear in the order they are
    // added.
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // These widgets are made together or not at all, which is why sync() can test m_onRow alone
    // before using the others.
    if (micModeOffered) {
        auto* onValue = new QWidget;
        auto* onLine = new QHBoxLayout(onValue);
        onLine->setContentsMargins(0, 0, 0, 0);
        onLine->setSpacing(8);
        onLine->addWidget(new DivuText(QStringLiteral("On"), DivuFont::system(13), DivuPalette::muted()), 0,
                          Qt::AlignVCenter);
        m_change = new DivuButton(QStringLiteral("Change…"));
        // "Change…" says too little when read out without the row around it, so the accessible
        // name adds what is changed.
        m_change->setAccessibleName(QStringLiteral("Change Mic Mode…"));
        m_change->onClick = state.forwarding(&Actions::chooseMicMode);
        onLine->addWidget(m_change, 0, Qt::AlignVCenter);
        // This row and the one for the off state share a title and take turns: sync() shows
        // exactly one of them.
        m_onRow = new DivuSettingsRow(voiceIsolation,
                                      QStringLiteral("Keeps only your voice: a fan at full speed, typing and the room "
                                                     "are taken out before Pemzo hears you."),
                                      std::nullopt, DivuPalette::muted(), onValue);
        rows->addWidget(m_onRow);
        m_turnOn = new DivuButton(QStringLiteral("Turn On…"));
        // The same action as the Change button: both lead to the desktop's own panel, where the
        // choice is made.
        m_turnOn->onClick = state.forwarding(&Actions::chooseMicMode);
        m_offRow = new DivuSettingsRow(voiceIsolation, MicModeSteps::info(), QString(), DivuPalette::muted(), m_turnOn);
        rows->addWidget(m_offRow);
        m_steps = new MicModeSteps;
        rows->addWidget(m_steps);
    }
    auto* processing = new DivuToggleRow(
        QStringLiteral("Voice processing"),
        QStringLiteral("The sound server takes steady noise like a fan out of the microphone, evens out your level and "
                       "cancels what the computer is playing. Off, recording starts the moment you press the "
                       "shortcut; on, the microphone takes 1–2 seconds to start, and what you say meanwhile is lost."),
        std::nullopt, state.binding(&AppState::voiceProcessing, &Actions::setVoiceProcessing));
    m_processing = processing->toggle();
    rows->addWidget(processing);
    auto* reduce = new DivuToggleRow(
        QStringLiteral("Reduce background noise"),
        QStringLiteral("A quiet or distant voice is brought up over the noise as you talk, so soft words aren't missed."),
        std::nullopt, state.binding(&AppState::reduceNoise, &Actions::setReduceNoise));
    m_reduce = reduce->toggle();
    rows->addWidget(reduce);
    m_more = new DivuMore(QStringLiteral("For noisy rooms"), false, content);
    addRow(m_more);

    // Made after the widgets, since the callback runs sync(), which uses them. The direct call
    // below fills in the first values without waiting for a change.
    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

QString MicrophoneSection::inputText() const { return qobject_cast<DivuText*>(m_input->value())->text(); }

// Sets everything from the state each time and remembers nothing between calls, so it can run at
// any moment and as often as needed.
void MicrophoneSection::sync()
{
    qobject_cast<DivuText*>(m_input->value())->setText(deviceText(m_state.micDevice()));

    // Levels exist only while there is something live to show. The test row and the live block
    // swap on that, so one of the two is visible at a time.
    const std::optional<InputLevels>& levels = m_state.micLevels();
    m_testRow->setVisible(!levels);
    // A test that couldn't run says why where it was asked for.
    const std::optional<QString>& verdict = m_state.micTestVerdict();
    // Without a verdict the hint is emptied and hidden, so an old reason doesn't stay on the row.
    m_testRow->hintText()->setText(verdict.value_or(QString()));
    m_testRow->hintText()->setVisible(verdict.has_value());
    m_live->setVisible(levels.has_value());
    if (levels) {
        m_meter->setLevels(*levels);
        m_verdict->setText(levels->verdict());
        // A clipped value of 0 keeps the verdict muted; from 1 on it turns to the warning colour.
        m_verdict->setColor(levels->clipped >= 1 ? DivuPalette::hot() : DivuPalette::muted());
    }

    // The steps sit inside the fold, so it is held open while the user is choosing; otherwise they
    // could be hidden just when they are needed.
    const bool choosing = m_state.choosingMicMode();
    m_more->setForceOpen(choosing);
    if (m_onRow) {
        // The row's title doubles as the value compared with the reported mode. Rewording or
        // translating voiceIsolation would also change this test.
        const bool on = m_state.micMode() == voiceIsolation;
        m_onRow->setVisible(on);
        m_offRow->setVisible(!on);
        m_offRow->hintText()->setText(modeHint(m_state.micMode()));
        // The hint and the steps both explain the panel, so the hint gives way while the user is
        // choosing.
        m_offRow->hintText()->setVisible(!choosing);
        m_turnOn->setText(choosing ? QStringLiteral("Show It Again") : QStringLiteral("Turn On…"));
        m_turnOn->setAccessibleName(choosing ? QStringLiteral("Show the Mic Mode panel again")
                                             : QStringLiteral("Turn On Voice Isolation…"));
        m_steps->setOthers(m_state.micModeOthers());
        // Off and not choosing shows the off row with its hint; off and choosing shows the off row
        // with the steps. Once the mode is on, only the on row is left, even if choosing is still
        // set.
        m_steps->setVisible(choosing && !on);
    }
    m_processing->sync();
    m_reduce->sync();
}

} // namespace pemzo
