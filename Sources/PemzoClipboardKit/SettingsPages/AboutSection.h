#pragma once

#include <QWidget>

#include <optional>

namespace pemzo {

class AppState;
class DivuButton;
class DivuSettingsRow;
class DivuSettingsSection;
class DivuText;
class WhatsNewSection;

// The About page: the application's section (version, the update check
// where there is one, the engines, the credits) over "What's new".
class AboutSection : public QWidget {
    Q_OBJECT
public:
    static inline const QString speechEngine = QStringLiteral("sherpa-onnx 1.13.8 · ");
    static inline const QString polishEngine = QStringLiteral("llama.cpp b11887 · ");

    // What this build carries: the fine-tuned speech model or the published
    // one, and the local model's server or not.
    struct Components {
        bool fineTunedSpeech = false;
        bool localPolish = false;
        // From the edition, the bundle and the files beside the program.
        static Components ofThisBuild();
    };

    explicit AboutSection(AppState& state, QWidget* parent = nullptr);
    AboutSection(AppState& state, Components components, QWidget* parent = nullptr);

    // "1.2 (build 34)", or "1.2" without a build.
    static QString versionText(const QString& version, const std::optional<QString>& build);
    static QString voiceEngineText(const Components& components);
    // The credits behind the section's info button.
    static QString credits(const Components& components);

    DivuSettingsSection* appSection() const { return m_app; }
    DivuSettingsRow* versionRow() const { return m_version; }
    DivuSettingsRow* updatesRow() const { return m_updates; }
    DivuButton* checkForUpdates() const { return m_check; }
    DivuSettingsRow* voiceEngineRow() const { return m_voice; }
    // Null when the build carries no local polish.
    DivuSettingsRow* localPolishRow() const { return m_polish; }
    WhatsNewSection* whatsNew() const { return m_whatsNew; }

    // The text a row shows as its value.
    static QString valueOf(const DivuSettingsRow* row);

private:
    void sync();

    AppState& m_state;
    DivuSettingsSection* m_app = nullptr;
    DivuSettingsRow* m_version = nullptr;
    DivuSettingsRow* m_updates = nullptr;
    DivuButton* m_check = nullptr;
    DivuSettingsRow* m_voice = nullptr;
    DivuSettingsRow* m_polish = nullptr;
    WhatsNewSection* m_whatsNew = nullptr;
};

} // namespace pemzo
