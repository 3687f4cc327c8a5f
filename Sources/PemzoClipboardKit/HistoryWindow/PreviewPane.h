#pragma once

#include "PemzoClipboardKit/HistoryWindow/HistoryViewData.h"

#include <QWidget>

class QVBoxLayout;

namespace pemzo {

class DictationPane;
class HistoryModel;

// The right-hand side of the history window: the selected clip in full,
// in a form chosen by its kind, with its details under it.
class PreviewPane : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(PreviewPane)
public:
    enum class Form { nothing, dictation, shortText, longText, link, image, files };

    explicit PreviewPane(HistoryViewActions* actions, QWidget* parent = nullptr);
    void setData(const HistoryViewData& data);
    // The model whose dictation actions and player a dictation's pane uses;
    // without one a dictation shows nothing.
    void setModel(HistoryModel* model) { m_model = model; }
    Form form() const { return m_form; }

    // The shown content, for checks: its text and, for short texts, the font.
    QString shownText() const { return m_shownText; }
    QFont shownFont() const { return m_shownFont; }
    int fileRowCount() const { return m_fileRows; }
    bool hasDetails() const { return m_details != nullptr; }
    // The pane of the dictation shown; null for other forms.
    DictationPane* dictationPane() const { return m_dictation; }

private:
    void clear();
    QWidget* content(const PreviewData& preview);
    QWidget* textPreview(const QString& text, const PreviewData& preview);
    QWidget* linkPreview(const QUrl& link, const QString& text);
    QWidget* imagePreview(const HistoryItem& item, const std::optional<QImage>& image);
    QWidget* filesPreview(const QStringList& paths);
    QWidget* details(const HistoryItem& item, const DetailsData& details);

    HistoryViewActions* m_actions;
    QVBoxLayout* m_layout;
    Form m_form = Form::nothing;
    QString m_shownText;
    QFont m_shownFont;
    int m_fileRows = 0;
    QWidget* m_details = nullptr;
    DictationPane* m_dictation = nullptr;
    HistoryModel* m_model = nullptr; // outlives the window
    std::optional<PreviewData> m_last;
};

} // namespace pemzo
