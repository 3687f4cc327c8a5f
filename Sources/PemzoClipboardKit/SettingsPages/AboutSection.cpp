/*
 * Builds the About page: rows for the version, updates, the voice engine and, where present, local
 * polish, with the credits text, and the what's-new section below. The names and credits follow
 * from Components, which are settled at construction, by default from the edition and from whether
 * a local model server is found. What can change later, the offer of updates and the local model's
 * name, is brought in line with the state by sync, once at construction and then through
 * SettingsSync.
 */
#include "PemzoClipboardKit/SettingsPages/AboutSection.h"

#include "PemzoClipboardKit/Controller/AppState.h"
#include "PemzoClipboardKit/Design/DivuButton.h"
#include "PemzoClipboardKit/Design/DivuSettingsRow.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Design/DivuText.h"
#include "PemzoClipboardKit/Polish/LocalModel.h"
#include "PemzoClipboardKit/SettingsPages/SettingsSync.h"
#include "PemzoClipboardKit/SettingsPages/WhatsNewSection.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoVoice/Models/SpeechBase.h"

#include <QVBoxLayout>

namespace pemzo {

namespace {

// Takes the value as plain text, which the row is expected to hold as a DivuText: valueOf and sync
// cast to that type to reach it.
DivuSettingsRow* textRow(const QString& label, const QString& value)
{
    return new DivuSettingsRow(label, std::nullopt, std::nullopt, DivuPalette::muted(), value);
}

} // namespace

QString AboutSection::versionText(const QString& version, const std::optional<QString>& build)
{
    // Version "2.1" with build "140" reads "2.1 (build 140)"; without a build it is just "2.1".
    if (!build)
        return version;
    return version + QStringLiteral(" (build ") + *build + QStringLiteral(")");
}

AboutSection::Components AboutSection::Components::ofThisBuild()
{
    // Filled by position, so the order has to follow the declaration of the fields.
    return {SpeechBase::fineTuned(Edition::current()), LocalModel::server().has_value()};
}

QString AboutSection::voiceEngineText(const Components& components)
{
    return speechEngine
        + (components.fineTunedSpeech ? QStringLiteral("Pemzo Speech 0.6B") : QStringLiteral("Parakeet TDT 0.6B v2"));
}

QString AboutSection::credits(const Components& components)
{
    // Either choice ends with a semicolon and each later piece begins with a space, so that they
    // join into one text. A new variant has to keep to this.
    const QString first = components.fineTunedSpeech
        ? QStringLiteral("Pemzo Speech is NVIDIA Parakeet TDT 0.6B v2 (CC-BY-4.0) fine-tuned by Pemzo on technical "
                         "vocabulary, with LibriSpeech, LibriTTS (Piper voices) and DEMAND (CC-BY-4.0), Common Voice "
                         "(CC0) and Kokoro and Kitten TTS voices (Apache-2.0);")
        : QStringLiteral("NVIDIA Parakeet TDT 0.6B v2 is licensed CC-BY-4.0;");
    // llama.cpp is named only where local polish is part of the build, and the verb changes with
    // the number of names.
    const QString open = components.localPolish ? QStringLiteral(" sherpa-onnx and llama.cpp are open source.")
                                                : QStringLiteral(" sherpa-onnx is open source.");
    return first + open
        + QStringLiteral(" Clips are end-to-end encrypted between your devices. Dictation is decoded on this "
                         "computer; recordings, dictations, insights and logs never leave it. Groq sees text only "
                         "when a style or a rewrite uses it.");
}

QString AboutSection::valueOf(const DivuSettingsRow* row)
{
    // A row whose value isn't a text, such as the button of Updates, gives an empty string. The
    // row itself mustn't be null.
    const auto* text = qobject_cast<const DivuText*>(row->value());
    return text ? text->text() : QString();
}

// The usual way in. The other constructor takes the components as given, so a page can be made for
// either kind of build.
AboutSection::AboutSection(AppState& state, QWidget* parent)
    : AboutSection(state, Components::ofThisBuild(), parent)
{
}

AboutSection::AboutSection(AppState& state, Components components, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    const Edition edition = Edition::current();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    m_app = new DivuSettingsSection(edition.appName, credits(components), std::nullopt, DivuPalette::muted());
    m_version = textRow(QStringLiteral("Version"), versionText(state.version(), state.build()));
    m_app->addRow(m_version);
    m_check = new DivuButton(QStringLiteral("Check for Updates…"));
    m_check->onClick = state.forwarding(&AppState::Actions::checkForUpdates);
    m_updates = new DivuSettingsRow(QStringLiteral("Updates"), std::nullopt, std::nullopt, DivuPalette::muted(),
                                    m_check);
    m_app->addRow(m_updates);
    m_voice = textRow(QStringLiteral("Voice engine"), voiceEngineText(components));
    m_app->addRow(m_voice);
    // A build without the local model's server has no local polish to name.
    if (components.localPolish) {
        m_polish = textRow(QStringLiteral("Local polish"), polishEngine + state.localModelName());
        m_app->addRow(m_polish);
    }
    // The section was made without a parent. Adding it to the layout makes it a child of this
    // page, which then deletes it.
    column->addWidget(m_app);

    m_whatsNew = new WhatsNewSection(state.version());
    column->addWidget(m_whatsNew);

    // Comes after the rows are made, because sync() uses them. The direct call that follows sets
    // the first state without waiting for a change.
    new SettingsSync(state, this, [this] { sync(); });
    sync();
}

void AboutSection::sync()
{
    // The row is hidden rather than removed, so it can come back when updates become possible.
    m_updates->setVisible(m_state.canUpdate());
    // Without local polish there is no row and nothing to rename. Otherwise the text is put
    // together as it was at construction, with the model's present name.
    if (auto* text = m_polish ? qobject_cast<DivuText*>(m_polish->value()) : nullptr)
        text->setText(polishEngine + m_state.localModelName());
}

} // namespace pemzo
