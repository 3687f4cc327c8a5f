#pragma once

#include "PemzoClipboardKit/Design/DivuSegmented.h"
#include "PemzoClipboardKit/Design/DivuSettingsSection.h"
#include "PemzoClipboardKit/Polish/LocalLLM.h"

#include <QList>
#include <QPointer>

class QMessageBox;

namespace pemzo {

class AppState;
class DivuButton;
class DivuIconTile;
class DivuMenuPicker;
class DivuProgressBar;
class DivuSettingsRow;
class DivuText;

// "This computer's model": the chosen catalog model with its state, its
// download or removal, and the choice between the catalog's models. It reads
// the state and calls its actions; whether the removal is being confirmed is
// its one state of its own.
class LocalModelSection final : public DivuSettingsSection {
    Q_OBJECT
public:
    static inline const QString sectionTitle = QStringLiteral("This computer's model");
    static inline const QString sectionInfo = QStringLiteral(
        "A small model that polishes offline and privately: nothing leaves this computer. It starts when a dictation "
        "needs it and stops after a few idle minutes, giving its memory back.");
    static inline const QString removeText = QStringLiteral("Remove\u2026");
    static inline const QString removeTitle = QStringLiteral("Remove this computer's model?");

    explicit LocalModelSection(AppState& state, QWidget* parent = nullptr);
    ~LocalModelSection() override;

    // "Gemma 4 E4B · 5.15 GB".
    static QString optionLabel(const LocalLLM& model);
    static QList<DivuOption> modelOptions();
    // The chosen entry's sentence, the recommended one's for an unknown id.
    static QString blurbFor(const QString& modelID);
    static QString downloadText(const QString& size);
    static QString removeMessage(const QString& size);

    bool confirmRemove() const { return m_confirmRemove; }
    void askToRemove();

    DivuIconTile* tile() const { return m_tile; }
    DivuText* nameText() const { return m_name; }
    DivuText* statusText() const { return m_status; }
    // One of the three shows at the line's end.
    DivuProgressBar* progressBar() const { return m_progress; }
    DivuButton* removeButton() const { return m_remove; }
    DivuButton* downloadButton() const { return m_download; }
    DivuSettingsRow* modelRow() const { return m_modelRow; }
    DivuMenuPicker* modelPicker() const { return m_picker; }
    QMessageBox* alert() const;

private:
    void sync();

    AppState& m_state;
    bool m_confirmRemove = false;
    DivuIconTile* m_tile = nullptr;
    DivuText* m_name = nullptr;
    DivuText* m_status = nullptr;
    DivuProgressBar* m_progress = nullptr;
    DivuButton* m_remove = nullptr;
    DivuButton* m_download = nullptr;
    DivuSettingsRow* m_modelRow = nullptr;
    DivuMenuPicker* m_picker = nullptr;
    QPointer<QMessageBox> m_alert;
};

} // namespace pemzo
