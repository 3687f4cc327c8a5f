#pragma once

#include "PemzoClipboardKit/Design/DivuSettingsCard.h"
#include "PemzoClipboardKit/Diagnostics/DiagnosticCheck.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class QShortcut;
class QVBoxLayout;

namespace pemzo {

class AppState;
class DivuButton;
class DivuSettingsSection;
class DivuSymbolView;
class DivuText;
class LevelMeterBar;

// One check's row: the mark, the title over its detail, and the fix button
// when the check offers one.
class DiagnosticCheckRow final : public DivuCardRow {
    Q_OBJECT
public:
    DiagnosticCheckRow(const DiagnosticCheck& check, std::function<void(const QString& id)> fix,
                       QWidget* parent = nullptr);

    // "checkmark.circle.fill" or "exclamationmark.triangle.fill".
    static QString symbolFor(bool ok);
    // "OK" or "Problem", what assistive technologies read for the mark.
    static QString markName(bool ok);

    const DiagnosticCheck& check() const { return m_check; }
    DivuSymbolView* mark() const { return m_mark; }
    DivuText* titleText() const { return m_title; }
    DivuText* detailText() const { return m_detail; }
    // None when the check offers no fix.
    DivuButton* fixButton() const { return m_fix; }

private:
    DiagnosticCheck m_check;
    DivuSymbolView* m_mark = nullptr;
    DivuText* m_title = nullptr;
    DivuText* m_detail = nullptr;
    DivuButton* m_fix = nullptr;
};

// The Advanced page's diagnostics: the checks with their fixes, the last
// microphone test, the recent problems, and memory with the support log.
// It shows what the controller found and calls its actions; Ctrl+R runs the
// checks again while it is on screen.
class DiagnosticsSections final : public QWidget {
    Q_OBJECT
public:
    static inline const QString checkAgainText = QStringLiteral("Check Again");
    static inline const QString noProblemsTitle = QStringLiteral("No problems");
    static constexpr int problemLines = 2;

    explicit DiagnosticsSections(AppState& state, QWidget* parent = nullptr);

    static QString emptyMessage(const QString& appName);
    static QString logsInfo(const QString& appName);

    DivuSettingsSection* checksSection() const { return m_checks; }
    DivuButton* checkAgainButton() const { return m_checkAgain; }
    QShortcut* checkAgainShortcut() const { return m_shortcut; }
    QList<DiagnosticCheckRow*> checkRows() const { return m_checkRows; }

    DivuSettingsSection* micTestSection() const { return m_micTest; }
    LevelMeterBar* meter() const { return m_meter; }
    DivuText* verdictText() const { return m_verdict; }

    DivuSettingsSection* problemsSection() const { return m_problems; }
    // Shown while no problem is recorded.
    QWidget* emptyState() const { return m_empty; }
    QList<DivuText*> problemTexts() const { return m_problemTexts; }

    DivuSettingsSection* memorySection() const { return m_memory; }
    DivuText* memoryText() const { return m_memoryText; }
    DivuButton* freeMemoryButton() const { return m_free; }
    DivuButton* exportLogsButton() const { return m_export; }

private:
    void sync();
    void syncChecks();
    void syncProblems();

    AppState& m_state;
    DivuSettingsSection* m_checks = nullptr;
    DivuButton* m_checkAgain = nullptr;
    QShortcut* m_shortcut = nullptr;
    QList<DiagnosticCheck> m_checksShown;
    bool m_checksBuilt = false;
    QList<DiagnosticCheckRow*> m_checkRows;
    DivuSettingsSection* m_micTest = nullptr;
    LevelMeterBar* m_meter = nullptr;
    DivuText* m_verdict = nullptr;
    DivuSettingsSection* m_problems = nullptr;
    QWidget* m_empty = nullptr;
    QStringList m_problemsShown;
    bool m_problemsBuilt = false;
    QList<QWidget*> m_problemRows;
    QList<DivuText*> m_problemTexts;
    DivuSettingsSection* m_memory = nullptr;
    DivuText* m_memoryText = nullptr;
    DivuButton* m_free = nullptr;
    DivuButton* m_export = nullptr;
};

} // namespace pemzo
