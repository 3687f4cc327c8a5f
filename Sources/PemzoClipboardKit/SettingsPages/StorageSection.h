#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsSection.h"

#include <QList>
#include <QPointer>

#include <functional>
#include <optional>

class QMenu;
class QMessageBox;

namespace pemzo {

class AppState;
class DivuButton;
class DivuSettingsRow;
class DivuText;

// The Advanced page's "Storage": what each kind of local data takes, and the
// three clean-ups (history, older images, insights), each confirmed first.
// Which confirmation shows is its own state; everything else is the state's.
class StorageSection final : public DivuSettingsSection {
    Q_OBJECT
public:
    struct ImageAge {
        qint64 days;
        QString label;
    };
    static inline const QList<ImageAge> imageAges{
        {7, QStringLiteral("a week")},
        {30, QStringLiteral("a month")},
        {90, QStringLiteral("3 months")},
        {365, QStringLiteral("a year")},
    };
    static inline const QString sectionTitle = QStringLiteral("Storage");
    static inline const QString clearImagesText = QStringLiteral("Clear Images\u2026");
    static inline const QString clearHistoryText = QStringLiteral("Clear History\u2026");
    static inline const QString clearInsightsText = QStringLiteral("Clear\u2026");
    static inline const QString imagesTitle = QStringLiteral("Clear older images?");
    static inline const QString historyTitle = QStringLiteral("Clear history on this computer?");
    static inline const QString insightsTitle = QStringLiteral("Clear Insights?");
    static inline const QString insightsMessage =
        QStringLiteral("Insights starts counting again from the dictations still kept. Nothing else changes.");

    explicit StorageSection(AppState& state, QWidget* parent = nullptr);
    ~StorageSection() override;

    static QString infoFor(const QString& phone);
    // "1,204 clips · 48.2 MB".
    static QString historyText(qint64 clipCount, const QString& diskSize);
    // "12 · 3.4 MB", "12 · no recordings".
    static QString dictationsText(qint64 count, const QString& recordingsSize);
    static QString polishModelText(bool ready, const QString& size);
    static QString insightsText(qint64 count);
    // "Older than 3 months".
    static QString imageAgeItem(const ImageAge& age);
    // The label of the first age of `days`; "that long" for any other.
    static QString imageAgeLabel(qint64 days);
    static QString imagesMessage(qint64 days, const QString& phone);
    static QString historyMessage(const QString& phone);
    // The image ages as a menu, one item each; `picked` gets the item's days.
    static QMenu* imagesMenu(std::function<void(qint64 days)> picked, QWidget* parent = nullptr);

    bool confirmClear() const { return m_confirmClear; }
    bool confirmInsights() const { return m_confirmInsights; }
    std::optional<qint64> clearImagesDays() const { return m_clearImagesDays; }

    // What the buttons and the menu's items do.
    void pickImageAge(qint64 days);
    void askToClearHistory();
    void askToClearInsights();

    DivuSettingsRow* historyRow() const { return m_history; }
    DivuButton* clearImagesButton() const { return m_clearImages; }
    QMenu* clearImagesMenu() const { return m_menu; }
    DivuButton* clearHistoryButton() const { return m_clearHistory; }
    DivuSettingsRow* dictationsRow() const { return m_dictations; }
    DivuSettingsRow* voiceModelsRow() const { return m_voiceModels; }
    DivuSettingsRow* polishModelRow() const { return m_polishModel; }
    DivuSettingsRow* insightsRow() const { return m_insights; }
    DivuText* insightsLine() const { return m_insightsText; }
    DivuButton* clearInsightsButton() const { return m_clearInsights; }
    // The value text of a row made with one.
    static QString valueOf(const DivuSettingsRow* row);
    QMessageBox* alert() const;

private:
    void sync();

    AppState& m_state;
    bool m_confirmClear = false;
    bool m_confirmInsights = false;
    std::optional<qint64> m_clearImagesDays;
    DivuSettingsRow* m_history = nullptr;
    DivuButton* m_clearImages = nullptr;
    QMenu* m_menu = nullptr;
    DivuButton* m_clearHistory = nullptr;
    DivuSettingsRow* m_dictations = nullptr;
    DivuSettingsRow* m_voiceModels = nullptr;
    DivuSettingsRow* m_polishModel = nullptr;
    DivuSettingsRow* m_insights = nullptr;
    DivuText* m_insightsText = nullptr;
    DivuButton* m_clearInsights = nullptr;
    QPointer<QMessageBox> m_alert;
};

} // namespace pemzo
