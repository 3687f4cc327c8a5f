#pragma once

#include "PemzoClipboardKit/History/HistoryModel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewData.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace pemzo {

class HistoryPanel;

// The icons of apps and files the rows draw; by default the installed
// apps' icons and the theme's icons for file types.
struct HistoryIcons {
    std::function<std::optional<QImage>(const QString& appId)> app;
    std::function<QImage(const QString& path)> file;
};

// Joins the history model to the panel: the view's values are read from
// the model after each change it announces, and what the view does becomes
// writes to the model, its commands and its actions.
class HistoryModelBinding : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(HistoryModelBinding)
public:
    static constexpr int rowTitleLimit = 160;
    static constexpr int previewPixels = 1400;

    using Icons = HistoryIcons;

    HistoryModelBinding(HistoryModel& model, HistoryPanel& panel, Icons icons = {}, QObject* parent = nullptr);

    // The view's values as the model stands now.
    HistoryViewData data();
    // Reads the model again; the controller calls it after writing plain fields.
    void refresh();

    // A clip's row icon; icons left empty are the installed ones. With
    // thumbnails, an image clip shows the cache's thumbnail once it holds one
    // (asking starts the load); without, the rows ask while they are drawn.
    static RowIconData iconOf(HistoryModel& model, const HistoryItem& item, const Icons& icons, bool thumbnails);

    // How many rows were made anew rather than reused, for tests.
    int rowsMade() const { return m_rowsMade; }

    static QString caseName(HistoryFilter filter);
    static std::optional<HistoryFilter> filterNamed(const QString& name);

private:
    void installActions();
    // m_icons has its defaults filled in already.
    RowIconData iconOf(const HistoryItem& item) { return iconWith(m_model, item, m_icons, false); }
    static RowIconData iconWith(HistoryModel& model, const HistoryItem& item, const Icons& shown, bool thumbnails);
    ClipRowData rowOf(const HistoryModel::Row& row);

    HistoryModel& m_model;
    QPointer<HistoryPanel> m_panel;
    Icons m_icons;
    bool m_refreshing = false;
    bool m_again = false;
    // The rows last shown, by id: one whose clip, search and age are the same
    // is reused instead of made again.
    QHash<QString, ClipRowData> m_rows;
    QString m_rowsQuery;
    QDateTime m_rowsNow;
    int m_rowsMade = 0;
};

} // namespace pemzo
