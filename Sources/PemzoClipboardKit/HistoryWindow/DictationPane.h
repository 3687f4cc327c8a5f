#pragma once

#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>

class QMenu;

namespace pemzo {

class DictationPlayer;
class DivuButton;
class DivuControl;
class DivuText;
class WaveformStrip;

// One kept dictation in the history window: its recording with a play
// button and the waveform, any error, the text and the text as heard, its
// facts and the actions on it. It reaches the application only through the
// model's dictation actions, its `reprocessing`, `now` and flash().
class DictationPane : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(DictationPane)
public:
    static inline const QString playHelp = QStringLiteral("Play the recording");
    static inline const QString notKeptHelp = QStringLiteral("The recording wasn't kept");
    static inline const QString processedAgain = QStringLiteral("Processed again");

    DictationPane(HistoryModel& model, DictationPlayer& player, const DictationRecord& record,
                  QWidget* parent = nullptr);

    const DictationRecord& record() const { return m_record; }

    // What is shown, for checks.
    DivuControl* playButton() const { return m_play; }
    QString playSymbol() const;
    QColor playFill() const;
    WaveformStrip* waveform() const { return m_waveform; }
    QString lengthText() const;
    // Null when the record has no error.
    QWidget* errorBox() const { return m_errorBox; }
    QStringList blockTitles() const { return m_blockTitles; }
    QList<std::pair<QString, QString>> facts() const { return m_facts; }
    DivuButton* processButton() const { return m_process; }
    // The button shows its progress indicator in place of its label.
    bool showsProgress() const;
    // The "Process Again" menu as it would open now; the caller owns it.
    QMenu* makeProcessMenu();
    // Wide enough for its section headings, with the room styles leave around them.
    static void fitSections(QMenu& menu);
    static constexpr int sectionTextMargin = 12;
    DivuButton* copyButton() const { return m_copy; }
    DivuButton* insertButton() const { return m_insert; }
    DivuControl* deleteButton() const { return m_delete; }

private:
    QWidget* header();
    QWidget* errorBoxFor(const QString& error);
    QWidget* textArea();
    QWidget* block(const QString& title, const QString& text);
    QWidget* factsBlock();
    QWidget* actions();
    void run(int index, bool polish);
    void runMode(const QString& modeID);
    void reprocess(const std::function<void(HistoryModel::TextDone)>& action);
    void syncPlayer();
    void syncReprocessing();

    HistoryModel& m_model;
    DictationPlayer& m_player;
    const DictationRecord m_record;

    DivuControl* m_play = nullptr;
    WaveformStrip* m_waveform = nullptr;
    DivuText* m_length = nullptr;
    QWidget* m_errorBox = nullptr;
    QStringList m_blockTitles;
    QList<std::pair<QString, QString>> m_facts;
    DivuButton* m_process = nullptr;
    DivuButton* m_copy = nullptr;
    DivuButton* m_insert = nullptr;
    DivuControl* m_delete = nullptr;
};

} // namespace pemzo
