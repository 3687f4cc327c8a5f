#include "PemzoClipboardKit/HistoryWindow/HistoryModelBinding.h"

#include "PemzoPlatform/Desktop/FileManager.h"

#include "PemzoClipboardKit/AppIcons.h"
#include "PemzoClipboardKit/History/ImageCache.h"
#include "PemzoClipboardKit/HistoryWindow/ClipList.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPaint.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"
#include "PemzoClipboardKit/HistoryWindow/PreviewPane.h"
#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/RelativeTime.h"

#include <QKeyEvent>

namespace pemzo {

namespace {

const QList<std::pair<HistoryFilter, QString>>& caseNames()
{
    static const QList<std::pair<HistoryFilter, QString>> names{
        {HistoryFilter::all, QStringLiteral("all")},       {HistoryFilter::pinned, QStringLiteral("pinned")},
        {HistoryFilter::text, QStringLiteral("text")},     {HistoryFilter::links, QStringLiteral("links")},
        {HistoryFilter::images, QStringLiteral("images")}, {HistoryFilter::files, QStringLiteral("files")},
        {HistoryFilter::phone, QStringLiteral("phone")},   {HistoryFilter::mac, QStringLiteral("mac")},
        {HistoryFilter::dictations, QStringLiteral("dictations")},
    };
    return names;
}

// The copy of a clip the details' source row draws: a text clip from the
// same app and device, so it gets the app's or the device's icon.
HistoryItem sourceCopy(const HistoryItem& item)
{
    HistoryItem::Fields copy;
    copy.id = item->id + QStringLiteral("-source");
    copy.kind = HistoryItem::Kind::makeText(QString());
    copy.device = item->device;
    copy.created = item->created;
    copy.app = item->app;
    return HistoryItem(std::move(copy));
}

// Drawn at twice the largest row icon, for sharp downscaling.
HistoryIcons withInstalled(HistoryIcons icons)
{
    if (!icons.app) {
        icons.app = [](const QString& appId) -> std::optional<QImage> {
            const auto icon = AppIcons::icon(appId);
            if (!icon)
                return std::nullopt;
            return icon->pixmap(40, 40).toImage();
        };
    }
    if (!icons.file)
        icons.file = [](const QString& path) { return AppIcons::fileIcon(path).pixmap(40, 40).toImage(); };
    return icons;
}

} // namespace

HistoryModelBinding::HistoryModelBinding(HistoryModel& model, HistoryPanel& panel, Icons icons, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_panel(&panel)
    , m_icons(withInstalled(std::move(icons)))
{
    installActions();
    m_panel->view()->preview()->setModel(&m_model);
    connect(&m_model, &HistoryModel::listChanged, this, &HistoryModelBinding::refresh);
    connect(&m_model, &HistoryModel::selectionChanged, this, &HistoryModelBinding::refresh);
    connect(&m_model, &HistoryModel::toastChanged, this, &HistoryModelBinding::refresh);
    connect(&m_model.images(), &ImageCache::versionChanged, this, &HistoryModelBinding::refresh);
    refresh();
}

RowIconData HistoryModelBinding::iconOf(HistoryModel& model, const HistoryItem& item, const Icons& icons,
                                        bool thumbnails)
{
    return iconWith(model, item, withInstalled(icons), thumbnails);
}

RowIconData HistoryModelBinding::iconWith(HistoryModel& model, const HistoryItem& item, const Icons& shown,
                                          bool thumbnails)
{
    std::optional<QImage> thumbnail;
    if (thumbnails && item.isImage())
        thumbnail = model.images().image(item, ClipList::thumbnailPixels);
    std::optional<QImage> app;
    if (item->app && item->device == model.me())
        app = shown.app(*item->app);
    const QStringList paths = item.filePaths();
    const QImage file = paths.isEmpty() ? QImage() : shown.file(paths.first());
    return HistoryViewRules::rowIcon(item, model.me(), HistoryModel::phoneSymbol(), thumbnail, app, file);
}

QString HistoryModelBinding::caseName(HistoryFilter filter)
{
    for (const auto& [f, name] : caseNames()) {
        if (f == filter)
            return name;
    }
    return QStringLiteral("all");
}

std::optional<HistoryFilter> HistoryModelBinding::filterNamed(const QString& name)
{
    for (const auto& [f, n] : caseNames()) {
        if (n == name)
            return f;
    }
    return std::nullopt;
}

void HistoryModelBinding::refresh()
{
    if (!m_panel)
        return;
    // A write from inside setData (the list asking for more) reads again
    // after the current pass rather than inside it.
    if (m_refreshing) {
        m_again = true;
        return;
    }
    m_refreshing = true;
    do {
        m_again = false;
        m_panel->view()->setData(data());
    } while (m_again);
    m_refreshing = false;
}

ClipRowData HistoryModelBinding::rowOf(const HistoryModel::Row& row)
{
    const bool pending = m_model.pendingIDs.contains(row.item->id);
    if (const auto it = m_rows.constFind(row.item->id);
        it != m_rows.constEnd() && it->item.sharesFieldsWith(row.item) && it->pending == pending) {
        ClipRowData out = *it;
        out.index = row.index;
        return out;
    }
    ++m_rowsMade;
    ClipRowData out;
    out.item = row.item;
    out.index = row.index;
    const HighlightedText title = HistoryModel::highlighted(m_model.title(row.item, rowTitleLimit), m_model.query());
    out.title = title.text;
    for (const ClipSearch::Range& range : title.ranges)
        out.highlights.append({int(range.start), int(range.length)});
    out.pending = m_model.pendingIDs.contains(row.item->id);
    out.age = RelativeTime::shortAge(row.item.sortTime(), m_model.now);
    out.icon = iconOf(row.item);
    return out;
}

HistoryViewData HistoryModelBinding::data()
{
    HistoryViewData d;
    d.query = m_model.query();
    d.filter = caseName(m_model.filter());
    d.filterTitle = HistoryFilters::title(m_model.filter());
    d.filterSymbol = HistoryViewRules::filterSymbol(d.filter, HistoryModel::phoneSymbol());
    d.linked = m_model.linked;
    d.hasClips = !m_model.items().isEmpty();
    d.showPastingTip = m_model.showPastingTip;
    d.pastes = m_model.pastes;
    d.commandHeld = m_model.commandHeld;
    d.phoneName = m_model.phoneName();
    d.phoneWord = Edition::phone();
    if (m_rowsQuery != m_model.query() || m_rowsNow != m_model.now) {
        m_rows.clear();
        m_rowsQuery = m_model.query();
        m_rowsNow = m_model.now;
    }
    QHash<QString, ClipRowData> rows;
    for (const HistoryModel::Section& section : m_model.sections()) {
        ClipSectionData s{section.id(), section.title, {}};
        for (const HistoryModel::Row& row : section.rows) {
            s.rows.append(rowOf(row));
            rows.insert(row.item->id, s.rows.last());
        }
        d.sections.append(s);
    }
    m_rows = std::move(rows);
    d.visibleCount = int(m_model.visible().size());
    d.selectedID = m_model.selectedID();
    if (const auto item = m_model.selected()) {
        PreviewData& p = d.preview;
        p.item = *item;
        p.dictation = m_model.record(*item);
        p.hasDictationRecord = p.dictation.has_value();
        if (const auto text = item->text()) {
            p.colour = HistoryModel::colour(*text);
            // Judged on the whole text, also when the shown text is cut.
            p.looksLikeCode = HistoryModel::looksLikeCode(*text);
        }
        if (item->isImage())
            p.image = m_model.images().image(*item, previewPixels);
        DetailsData& details = p.details;
        details.sourceIcon = iconOf(sourceCopy(*item));
        details.source = m_model.source(*item);
        details.copied = RelativeTime::longForm((*item)->created, m_model.now);
        if ((*item)->usedAt && *(*item)->usedAt > (*item)->created)
            details.lastUsed = RelativeTime::longForm(*(*item)->usedAt, m_model.now);
        details.content = m_model.details(*item);
        details.syncColour = HistoryViewRules::syncColour(*item, m_model.linked, m_model.pendingIDs.contains((*item)->id),
                                                          m_model.me());
        details.syncState = m_model.syncState(*item);
    }
    if (const auto& toast = m_model.toast())
        d.toast = ToastData{toast->text, toast->undo};
    d.status = m_model.status;
    d.phoneLine = m_model.phoneLine;
    d.focusTick = m_model.focusTick;
    return d;
}

void HistoryModelBinding::installActions()
{
    HistoryViewActions& a = m_panel->actions();
    HistoryModel* model = &m_model;
    a.setQuery = [model](const QString& query) { model->setQuery(query); };
    a.select = [model](const QString& id) { model->setSelectedID(id); };
    a.choose = [model](const HistoryItem& item, bool plain, bool copyOnly) { model->actions.choose(item, plain, copyOnly); };
    a.send = [model](const HistoryItem& item) { model->actions.send(item); };
    a.pin = [model](const HistoryItem& item, bool pin) { model->actions.pin(item, pin); };
    a.open = [model](const QUrl& url) { model->actions.open(url); };
    a.reveal = [](const QString& path) { FileManager::reveal(path); };
    a.remove = [model](const HistoryItem& item) {
        model->setSelectedID(item->id);
        (void)model->handle(PanelKey::make(PanelKey::Type::deleteClip));
    };
    a.flash = [model](const QString& text, bool undo) { model->flash(text, undo); };
    a.showMore = [model] { model->showMore(); };
    a.showFilters = [model] { model->actions.showFilters(); };
    a.transcribe = [model](const QList<QUrl>& urls) { model->actions.transcribe(urls); };
    a.link = [model] { model->actions.link(); };
    a.allowPasting = [model] { model->actions.allowPasting(); };
    a.dismissPastingTip = [model] { model->actions.dismissPastingTip(); };
    a.showActions = [model] { model->actions.showActions(); };
    a.undo = [model] { (void)model->handle(PanelKey::make(PanelKey::Type::undo)); };
    a.key = [model](const QKeyEvent& event, bool selection, bool composing) {
        const auto key = PanelKey::from(PanelKeyInput::fromEvent(event), selection, composing);
        return key && model->handle(*key);
    };
    a.thumbnail = [model](const HistoryItem& item, int pixels) { return model->images().image(item, pixels); };
    a.escape = [model] { (void)model->handle(PanelKey::make(PanelKey::Type::escape)); };
    a.setCommandHeld = [this, model](bool held) {
        if (model->commandHeld == held)
            return;
        model->commandHeld = held;
        refresh();
    };
}

} // namespace pemzo
