/*
 * Builds the voice model's card rows and keeps them in step with AppState, which holds the values
 * they show. The constructor makes the rows once and ties the buttons to forwarded actions, the
 * switches and the picker to bindings. After that sync() rereads the state and changes texts,
 * visibility and controls without rebuilding a row. The static helpers turn plain values into the
 * texts, options and row state used along the way.
 */
#include "PemzoClipboardKit/SettingsPages/VoiceModelSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuMenuPicker.h"
#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSwitch.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoSyncCore/Edition.h"

#include <QVBoxLayout>

namespace pemzo {

namespace {
constexpr int modelRowVertical = 10;
} // namespace

QString VoiceModelSection::infoFor(bool publicEdition, const QString& phone)
{
    // This text names no phone, so the second argument matters only to the text below.
    if (publicEdition)
        return QStringLiteral("Pemzo Speech: NVIDIA's Parakeet TDT 0.6B v2 (CC-BY-4.0) fine-tuned by Pemzo on technical "
                              "vocabulary, downloaded once from Pemzo's servers and checked byte for byte. Everything "
                              "you say is decoded on this computer.");
    return QStringLiteral("The version tuned to your voice, the same one your ") + phone
        + QStringLiteral(" uses. Voice training is finished, so it stays as it is.");
}

QString VoiceModelSection::delayLabel(qint64 minutes)
{
    if (minutes == 1)
        return QStringLiteral("1 minute unused");
    return QString::number(minutes) + QStringLiteral(" minutes unused");
}

QList<DivuOption> VoiceModelSection::delayOptions()
{
    // Each option pairs the minutes, held as a qint64 in a QVariant, with a label made from them,
    // so rewording a label leaves the value alone.
    QList<DivuOption> options;
    for (qint64 minutes : unloadDelays)
        options.append({QVariant::fromValue(minutes), delayLabel(minutes)});
    return options;
}

DivuVoiceModelState VoiceModelSection::rowState(const AppState& state)
{
    // Values are matched by position, so this order must follow DivuVoiceModelState; swapping two
    // of the same type would still compile.
    return {state.voiceReady(),  state.voiceHasVersion(), state.voiceModel(),    state.voiceGain(),
            state.voiceDetail(), state.voiceStatus(),     state.voiceProgress(), state.voiceFailed()};
}

VoiceModelSection::VoiceModelSection(AppState& state, QWidget* parent)
    : DivuSettingsSection(sectionTitle, infoFor(Edition::current().isPublic(), Edition::phone()), QString(),
                          DivuPalette::hot(), nullptr, parent)
    , m_state(state)
{
    using Actions = AppState::Actions;

    m_model = new DivuVoiceModelRow(rowState(state));
    m_model->onCheck = state.forwarding(&Actions::checkVoice);
    m_model->onDownload = state.forwarding(&Actions::downloadVoice);
    // The row spans the card, its buttons at the trailing edge.
    auto* modelLine = new DivuCardRow(nullptr, modelRowVertical);
    auto* modelLayout = new QVBoxLayout(modelLine);
    modelLayout->setContentsMargins(DivuCardRow::sideInset, modelRowVertical, DivuCardRow::sideInset,
                                    modelRowVertical);
    // The row was made without a parent; adding it to this layout gives it to modelLine.
    modelLayout->addWidget(m_model);
    addRow(modelLine);

    m_originalRow = new DivuToggleRow(
        useOriginalLabel,
        QStringLiteral("NVIDIA's Parakeet as it came, instead of the version trained on your voice. Both stay on this "
                       "computer."),
        QString(), state.binding(&AppState::voiceUseOriginal, &Actions::setUseOriginal));
    // Why the original model can't come sits on its own row.
    m_originalRow->hintText()->setColor(DivuPalette::hot());
    addRow(m_originalRow);

    m_keepRow = new DivuToggleRow(
        keepLoadedLabel,
        QStringLiteral("Off: the model loads while you start talking (the microphone never waits) and goes after a few "
                       "idle minutes, giving its memory back. On: about 1.3 GB stays in use so even a two-word "
                       "dictation is instant."),
        std::nullopt, state.binding(&AppState::keepModelReady, &Actions::setKeepModelReady));
    addRow(m_keepRow);

    m_unload = new DivuMenuPicker(
        unloadLabel, delayOptions(),
        variantBinding(state.binding(&AppState::unloadAfterMinutes, &Actions::setUnloadAfterMinutes)));
    // The picker becomes this row's control, so hiding the row in sync() hides label and picker
    // together.
    m_unloadRow = new DivuSettingsRow(unloadLabel, std::nullopt, std::nullopt, DivuPalette::muted(), m_unload);
    addRow(m_unloadRow);

    // This comes after the last row is made, because sync() uses the row pointers without checking
    // for null.
    new SettingsSync(state, this, [this] { sync(); });
    // Sets the first visibility and texts: the note and the original row's hint were created
    // empty.
    sync();
}

DivuSwitch* VoiceModelSection::useOriginalSwitch() const { return m_originalRow->toggle(); }

DivuSwitch* VoiceModelSection::keepLoadedSwitch() const { return m_keepRow->toggle(); }

QWidget* VoiceModelSection::noteLine() const { return noteText()->parentWidget(); }

void VoiceModelSection::sync()
{
    m_model->setState(rowState(m_state));
    const std::optional<QString>& original = m_state.originalProblem();
    // Without a trained version there is nothing to choose between, so the row hides. A problem
    // with the original model still brings it back, since the hint that explains it sits on this
    // row.
    m_originalRow->setVisible(m_state.voiceHasVersion() || original.has_value());
    m_originalRow->hintText()->setText(original.value_or(QString()));
    m_originalRow->hintText()->setVisible(original.has_value());
    m_originalRow->toggle()->sync();
    m_keepRow->toggle()->sync();
    // An unload delay means nothing while the model is kept loaded, so the row shows only with
    // that switch off.
    m_unloadRow->setVisible(!m_state.keepModelReady());
    m_unload->sync();
    const std::optional<QString>& problem = m_state.voiceProblem();
    // An absent problem clears the old text as well as hiding its line.
    noteText()->setText(problem.value_or(QString()));
    noteLine()->setVisible(problem.has_value());
}

} // namespace pemzo
