/*
 * Turns a small in-memory state into the data a history view draws, and turns the view's commands
 * back into changes of that state. install() hooks the state to a panel; from then on a command
 * goes through a closure or key(), changes a field, and publish() hands a newly built data() to
 * the view. Rows come from ordered(), cut to a page by visible(), so indexes in the state count
 * positions in visible(). Fields set directly by a test reach the view only at the next publish().
 */
#pragma once
// A stand-in for the history model behind the panel's tests (header only):
// it holds clips, a page, the query, filter, selection and toast, answers the
// window's commands in the model's way, and refills the view after each change.

#include "PemzoClipboardKit/HistoryWindow/HistoryPanel.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryView.h"
#include "PemzoClipboardKit/HistoryWindow/HistoryViewRules.h"

#include <QKeyEvent>

namespace pemzo::testing {

// The closures made in install() hold this object's address, so it must neither move nor go away
// while the panel can still call them.
struct FakeHistory {
    QList<HistoryItem> clips;
    QList<HistoryItem> dictations;
    // The most rows visible() returns; showMore raises it by 400 at a time, up to the number of
    // matches.
    int page = 400;
    QString query;
    QString filter = QStringLiteral("all");
    // An index into visible(), not an id, so a new filter or clip order can put it on another
    // clip; past the end, data() shows no selection.
    std::optional<int> selected;
    std::optional<ToastData> toast;
    bool linked = true;
    bool pastes = true;
    bool commandHeld = false;
    bool showPastingTip = false;
    std::optional<QImage> image;
    StatusLine status{QStringLiteral("Synced with Pixel"), StatusLine::Tone::good};
    std::optional<QString> phoneLine = QStringLiteral("Last seen 2 min ago");
    int focusTick = 0;
    QStringList log; // what the window asked for, in order
    struct KeySeen {
        int key;
        bool selection;
        bool composing;
    };
    QList<KeySeen> keys;
    // Not owned. While it is null, publish() does nothing, so fields can be filled before
    // install().
    HistoryPanel* panel = nullptr;

    static HistoryItem text(const QString& id, const QString& text, const QString& device = QStringLiteral("Mac"))
    {
        HistoryItem item;
        item.edit().id = id;
        item.edit().kind = HistoryItem::Kind::makeText(text);
        item.edit().device = device;
        item.edit().created = 1000;
        return item;
    }

    // Keeps the source's order and does no sorting. A filter name outside those tested here
    // matches nothing and gives an empty list.
    QList<HistoryItem> ordered() const
    {
        QList<HistoryItem> out;
        // Dictations live in their own list, so the "all" filter doesn't show them.
        const QList<HistoryItem>& source = filter == QLatin1String("dictations") ? dictations : clips;
        for (const HistoryItem& item : source) {
            const bool kind = filter == QLatin1String("all") || filter == QLatin1String("dictations")
                || (filter == QLatin1String("pinned") && item.isPinned())
                || (filter == QLatin1String("images") && item.isImage())
                || (filter == QLatin1String("files") && item.isFiles())
                || (filter == QLatin1String("text") && item->kind.type == HistoryItem::Kind::Case::text)
                || (filter == QLatin1String("links") && item.isLink())
                || (filter == QLatin1String("phone") && item->device != QLatin1String("Mac"))
                || (filter == QLatin1String("mac") && item->device == QLatin1String("Mac"));
            if (kind && (query.isEmpty() || item.preview().contains(query, Qt::CaseInsensitive)))
                out.append(item);
        }
        return out;
    }
    QList<HistoryItem> visible() const { return ordered().mid(0, page); }

    HistoryViewData data() const
    {
        HistoryViewData d;
        d.query = query;
        d.filter = filter;
        d.filterTitle = filter.left(1).toUpper() + filter.mid(1);
        d.filterSymbol = filter == QLatin1String("all") ? QStringLiteral("square.stack") : QStringLiteral("pin");
        d.linked = linked;
        d.hasClips = !clips.isEmpty();
        d.showPastingTip = showPastingTip;
        d.pastes = pastes;
        d.commandHeld = commandHeld;
        d.phoneName = QStringLiteral("Pixel");
        d.phoneWord = QStringLiteral("Dodu");
        const QList<HistoryItem> shown = visible();
        d.visibleCount = int(shown.size());
        ClipSectionData pinnedSection{QStringLiteral("pinned"), QStringLiteral("Pinned"), {}};
        ClipSectionData today{QStringLiteral("today"), QStringLiteral("Today"), {}};
        for (int i = 0; i < shown.size(); ++i) {
            ClipRowData row;
            row.item = shown[i];
            // The position in visible(), counted across both sections. Since pinned rows go into
            // the first section, clips needs the pinned ones at the front for the numbers to run
            // on down the list.
            row.index = i;
            row.title = shown[i].preview().simplified();
            row.age = QStringLiteral("%1m").arg(i + 1);
            row.pending = i == 1;
            if (!query.isEmpty()) {
                // The search ran on the raw preview but the title has its white space simplified,
                // so a match can be missing here. Only the first hit is marked: "two" in "one two"
                // gives start 4, length 3.
                const int at = int(row.title.indexOf(query, 0, Qt::CaseInsensitive));
                if (at >= 0)
                    row.highlights.append({at, int(query.size())});
            }
            row.icon = HistoryViewRules::rowIcon(shown[i], QStringLiteral("Mac"), QStringLiteral("iphone"), image,
                                                 std::nullopt, QImage());
            (shown[i].isPinned() ? pinnedSection : today).rows.append(row);
        }
        if (!pinnedSection.rows.isEmpty())
            d.sections.append(pinnedSection);
        if (!today.rows.isEmpty())
            d.sections.append(today);
        if (selected && *selected < shown.size()) {
            const HistoryItem& item = shown[*selected];
            d.selectedID = item->id;
            d.preview.item = item;
            // A dictation clip needs an id ending in "rec" to count as having a record, so a test
            // picks the case through the id.
            d.preview.hasDictationRecord
                = HistoryViewRules::isDictation(item) && item->id.endsWith(QLatin1String("rec"));
            d.preview.colour = item->kind.text.startsWith(QLatin1Char('#')) ? std::optional(QColor(item->kind.text))
                                                                           : std::nullopt;
            d.preview.image = image;
            d.preview.details.sourceIcon = HistoryViewRules::rowIcon(HistoryFakeSource(item), QStringLiteral("Mac"),
                                                                     QStringLiteral("iphone"), {}, {}, {});
            d.preview.details.source = item->device == QLatin1String("Mac") ? QStringLiteral("Kate on this computer")
                                                                           : QStringLiteral("Pixel");
            d.preview.details.copied = QStringLiteral("Today at 09:41");
            if (item->usedAt)
                d.preview.details.lastUsed = QStringLiteral("Today at 10:02");
            d.preview.details.content = item.isImage() ? QStringLiteral("PNG image · 1200 × 800 · 240 KB")
                                                       : QStringLiteral("%1 characters").arg(item.preview().size());
            d.preview.details.syncColour = HistoryViewRules::syncColour(item, linked, false, QStringLiteral("Mac"));
            d.preview.details.syncState = QStringLiteral("On this Mac and your Pixel");
        }
        d.toast = toast;
        d.status = status;
        d.phoneLine = phoneLine;
        d.focusTick = focusTick;
        return d;
    }

    // Builds an empty text clip that shares only device, time and app with the given one, so the
    // clip's kind and text can't affect the source icon.
    static HistoryItem HistoryFakeSource(const HistoryItem& item)
    {
        HistoryItem copy;
        copy.edit().id = item->id + QStringLiteral("-source");
        copy.edit().kind = HistoryItem::Kind::makeText(QString());
        copy.edit().device = item->device;
        copy.edit().created = item->created;
        copy.edit().app = item->app;
        return copy;
    }

    void publish()
    {
        if (panel)
            panel->view()->setData(data());
    }

    // Returns whether the key was taken here. The order matters: composing comes before all
    // commands, and Escape undoes one thing per press, the query first, then the filter, then the
    // panel.
    bool key(const QKeyEvent& event, bool selection, bool composing)
    {
        keys.append({event.key(), selection, composing});
        if (composing)
            return false;
        const int count = int(visible().size());
        // Keypad digits carry an extra modifier; dropping it lets them count as plain Ctrl+digit.
        const auto mods = event.modifiers() & ~Qt::KeypadModifier;
        if (event.key() == Qt::Key_Down || event.key() == Qt::Key_Up) {
            // std::clamp below needs an upper bound of at least 0, which an empty list wouldn't
            // give.
            if (count == 0)
                return true;
            const int step = event.key() == Qt::Key_Down ? 1 : -1;
            // With nothing selected both arrows land on row 0: Down gives -1 + 1, Up gives 1 - 1.
            // At the ends the selection stays, so Down on the last of 3 rows keeps 2.
            selected = std::clamp(selected.value_or(-step) + step, 0, count - 1);
            publish();
            return true;
        }
        if (mods == Qt::ControlModifier && event.key() >= Qt::Key_1 && event.key() <= Qt::Key_9) {
            const int index = event.key() - Qt::Key_1;
            if (index < count)
                log << QStringLiteral("choose ") + visible()[index]->id;
            return true;
        }
        if (event.key() == Qt::Key_Escape) {
            if (!query.isEmpty())
                query.clear();
            else if (filter != QLatin1String("all"))
                filter = QStringLiteral("all");
            else {
                log << QStringLiteral("close");
                if (panel)
                    panel->hide();
                return true;
            }
            publish();
            return true;
        }
        if (mods == Qt::ControlModifier && event.key() == Qt::Key_Z) {
            // Without an undoable toast the key is declined, which leaves it free for the field's
            // own text undo.
            if (!toast || !toast->undo)
                return false;
            log << QStringLiteral("undo");
            toast.reset();
            publish();
            return true;
        }
        return false;
    }

    void install(HistoryPanel* target)
    {
        panel = target;
        HistoryViewActions& a = target->actions();
        a.key = [this](const QKeyEvent& e, bool s, bool c) { return key(e, s, c); };
        a.setQuery = [this](const QString& q) {
            query = q;
            // A new query selects the first match, or nothing when there is none.
            selected = visible().isEmpty() ? std::nullopt : std::optional(0);
            publish();
        };
        a.select = [this](const QString& id) {
            log << QStringLiteral("select ") + id;
            const auto shown = visible();
            for (int i = 0; i < shown.size(); ++i) {
                if (shown[i]->id == id)
                    selected = i;
            }
            publish();
        };
        a.choose = [this](const HistoryItem& item, bool plain, bool copyOnly) {
            log << QStringLiteral("choose %1 plain=%2 copyOnly=%3").arg(item->id).arg(plain).arg(copyOnly);
        };
        a.send = [this](const HistoryItem& item) { log << QStringLiteral("send ") + item->id; };
        a.flash = [this](const QString& text, bool undo) {
            log << QStringLiteral("flash ") + text;
            toast = ToastData{text, undo};
            publish();
        };
        // Logs the row that ends up selected and not the item passed in, so the item must be in
        // visible(). The log gets "select x" and then "delete x"; clips stays unchanged.
        a.remove = [this](const HistoryItem& item) {
            a_select(item->id);
            log << QStringLiteral("delete ") + visible()[*selected]->id;
        };
        a.showMore = [this] {
            log << QStringLiteral("showMore");
            const int total = int(ordered().size());
            if (page < total) {
                // With 1000 matches the page goes 400, 800, 1000; after that the call is only
                // logged.
                page = std::min(page + 400, total);
                publish();
            }
        };
        a.setCommandHeld = [this](bool held) {
            commandHeld = held;
            publish();
        };
        a.transcribe = [this](const QList<QUrl>& urls) {
            QStringList names;
            for (const QUrl& url : urls)
                names << url.fileName();
            log << QStringLiteral("transcribe ") + names.join(QLatin1Char(','));
        };
        a.undo = [this] { log << QStringLiteral("undo"); };
        publish();
    }

    void a_select(const QString& id) { panel->actions().select(id); }
};

} // namespace pemzo::testing
