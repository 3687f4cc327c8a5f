#include "PemzoClipboardKit/Insights/InsightsModel.h"

namespace pemzo {

InsightsModel::InsightsModel(QObject* parent) : QObject(parent) {}

void InsightsModel::setSpan(int days)
{
    m_span = days;
    Q_EMIT spanChanged();
}

void InsightsModel::setSummary(const InsightsSummary& summary)
{
    m_summary = summary;
    Q_EMIT summaryChanged();
}

void InsightsModel::setTypingWPM(int wordsPerMinute)
{
    m_typingWPM = wordsPerMinute;
    Q_EMIT typingWPMChanged();
}

void InsightsModel::setModels(const QList<ModelSeen>& models)
{
    m_models = models;
    Q_EMIT modelsChanged();
}

void InsightsModel::setCurrentModel(const QString& line)
{
    m_currentModel = line;
    Q_EMIT currentModelChanged();
}

void InsightsModel::setShowTable(bool show)
{
    m_showTable = show;
    Q_EMIT showTableChanged();
}

void InsightsModel::chooseSpan(int days)
{
    setSpan(days);
    // Copied: the callback may replace itself.
    const auto callback = onSpan;
    callback(days);
}

void InsightsModel::chooseTypingWPM(int wordsPerMinute)
{
    setTypingWPM(wordsPerMinute);
    const auto callback = onTypingWPM;
    callback(wordsPerMinute);
}

} // namespace pemzo
