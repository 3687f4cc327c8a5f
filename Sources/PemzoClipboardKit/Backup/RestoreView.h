#pragma once

#include "PemzoClipboardKit/Backup/RestoreModel.h"

#include <QSize>
#include <QWidget>

class QProgressBar;
class QStackedWidget;

namespace pemzo {

class DivuButton;
class DivuProgressBar;
class DivuSymbolView;
class DivuText;

// The restore window's content: the phase's symbol, title and line, the
// backup's card or the progress, and the phase's two buttons. It only reads
// the model and calls its two actions. Return presses the filled button and
// Escape the other one.
class RestoreView final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize size{460, 360};

    // What a phase shows above and below its middle; no buttons when both are empty.
    struct Look {
        QString symbol;
        QString title;
        QString line;
        QString secondary; // calls notNow
        QString primary;   // calls restore
        bool operator==(const Look&) const = default;
    };
    static Look lookOf(const RestoreModel& model);

    explicit RestoreView(RestoreModel& model, QWidget* parent = nullptr);

    RestoreModel& model() const { return m_model; }
    DivuSymbolView* symbol() const { return m_symbol; }
    DivuText* title() const { return m_title; }
    DivuText* line() const { return m_line; }
    // The middle: the offer's card, the progress, or nothing.
    QWidget* middle() const;
    QWidget* card() const { return m_card; }
    DivuText* contentsText() const { return m_contents; }
    DivuText* detailText() const { return m_detail; }
    QWidget* progress() const { return m_progress; }
    DivuProgressBar* bar() const { return m_bar; }
    QProgressBar* indeterminateBar() const { return m_indeterminate; }
    DivuText* statusText() const { return m_status; }
    DivuButton* secondaryButton() const { return m_secondary; }
    DivuButton* primaryButton() const { return m_primary; }

private:
    void sync();

    RestoreModel& m_model;
    DivuSymbolView* m_symbol = nullptr;
    DivuText* m_title = nullptr;
    DivuText* m_line = nullptr;
    QStackedWidget* m_middle = nullptr;
    QWidget* m_nothing = nullptr;
    QWidget* m_card = nullptr;
    DivuText* m_contents = nullptr;
    DivuText* m_detail = nullptr;
    QWidget* m_progress = nullptr;
    DivuProgressBar* m_bar = nullptr;
    QProgressBar* m_indeterminate = nullptr;
    DivuText* m_status = nullptr;
    DivuButton* m_secondary = nullptr;
    DivuButton* m_primary = nullptr;
    int m_shownPhase = -1;
};

} // namespace pemzo
