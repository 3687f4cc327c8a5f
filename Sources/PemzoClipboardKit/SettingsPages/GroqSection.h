#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace pemzo {

class AppState;
class DivuButton;
class DivuField;
class DivuSettingsRow;
class DivuText;

// "Groq": where the service key in use comes from, the entry of a key for
// this computer, checked with the service before it is kept, its removal,
// and the service model in use. The typed key lives only in this section's
// field: it is never logged nor handed anywhere but to `saveGroqKey`, and it
// goes with the section.
class GroqSection final : public DivuSettingsSection {
    Q_OBJECT
public:
    static inline const QString sectionTitle = QStringLiteral("Groq");
    static inline const QString noneText = QStringLiteral("None yet");
    static inline const QString saveText = QStringLiteral("Save");
    static inline const QString checkingText = QStringLiteral("Checking\u2026");
    static inline const QString removeText = QStringLiteral("Remove");
    // The service's published key prefix.
    static inline const QString placeholder = QStringLiteral("gsk_\u2026");
    static constexpr int fieldWidth = 200;

    explicit GroqSection(AppState& state, QWidget* parent = nullptr);
    ~GroqSection() override;

    static QString info();
    // Save needs a key that isn't only spaces and tabs.
    static bool canSave(const QString& key);

    bool checking() const { return m_checking; }
    const std::optional<QString>& keyProblem() const { return m_keyProblem; }
    // What the Save button does.
    void save();

    DivuSettingsRow* keyRow() const { return m_keyRow; }
    // The label of the key in use: its symbol and text; hidden while there is none.
    QWidget* keyInUse() const { return m_inUse; }
    DivuText* keyInUseText() const { return m_inUseText; }
    DivuText* noneYetText() const { return m_none; }
    DivuButton* removeButton() const { return m_remove; }
    // The entry for this computer's own key, hidden while it has one.
    DivuSettingsRow* entryRow() const { return m_entryRow; }
    DivuField* keyField() const { return m_field; }
    DivuButton* saveButton() const { return m_save; }
    DivuSettingsRow* modelRow() const { return m_modelRow; }
    QString modelText() const;

private:
    static QCoro::Task<> runSave(QPointer<GroqSection> self,
                                 std::function<QCoro::Task<std::optional<QString>>(QString)> saveKey, QString key);
    void saved(const std::optional<QString>& problem);
    void sync();
    void syncEntry();

    AppState& m_state;
    bool m_checking = false;
    std::optional<QString> m_keyProblem;
    DivuSettingsRow* m_keyRow = nullptr;
    QWidget* m_inUse = nullptr;
    DivuText* m_inUseText = nullptr;
    DivuText* m_none = nullptr;
    DivuButton* m_remove = nullptr;
    DivuSettingsRow* m_entryRow = nullptr;
    DivuField* m_field = nullptr;
    DivuButton* m_save = nullptr;
    DivuSettingsRow* m_modelRow = nullptr;
};

} // namespace pemzo
