#pragma once

#include "PemzoClipboardKit/Insights/DictationStat.h"
#include "PemzoClipboardKit/Insights/InsightsSummary.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace pemzo {

// What the insights window shows and the choices made in it. It holds no
// logic: the controller fills it on each refresh, the window writes the
// period, the typing speed and the table switch, and tells the controller
// through the two callbacks. It outlives the window, so the choices last
// until the application quits. Main thread only.
class InsightsModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(InsightsModel)
public:
    static constexpr int defaultSpan = 30;
    static constexpr int defaultTypingWPM = 40;

    explicit InsightsModel(QObject* parent = nullptr);

    // Each write announces itself, even of the same value.
    int span() const { return m_span; }
    void setSpan(int days);
    const InsightsSummary& summary() const { return m_summary; }
    void setSummary(const InsightsSummary& summary);
    int typingWPM() const { return m_typingWPM; }
    void setTypingWPM(int wordsPerMinute);
    const QList<ModelSeen>& models() const { return m_models; }
    void setModels(const QList<ModelSeen>& models);
    // "In use: …", or empty while the stock model is in use.
    const QString& currentModel() const { return m_currentModel; }
    void setCurrentModel(const QString& line);
    bool showTable() const { return m_showTable; }
    void setShowTable(bool show);

    // The window's edits: the field first, then its callback with the same
    // value, so the refresh the callback starts reads the new one.
    void chooseSpan(int days);
    void chooseTypingWPM(int wordsPerMinute);

    // Set by the controller when it shows the window.
    std::function<void(int days)> onSpan = [](int) {};
    std::function<void(int wordsPerMinute)> onTypingWPM = [](int) {};

Q_SIGNALS:
    void spanChanged();
    void summaryChanged();
    void typingWPMChanged();
    void modelsChanged();
    void currentModelChanged();
    void showTableChanged();

private:
    int m_span = defaultSpan;
    InsightsSummary m_summary;
    int m_typingWPM = defaultTypingWPM;
    QList<ModelSeen> m_models;
    QString m_currentModel;
    bool m_showTable = false;
};

} // namespace pemzo
