#pragma once

#include "PemzoClipboardKit/History/HistoryFilter.h"
#include "PemzoClipboardKit/History/PanelKey.h"
#include "PemzoClipboardKit/Design/DivuScheme.h"
#include "PemzoClipboardKit/StatusLine.h"
#include "PemzoPlatform/Time/Clock.h"
#include "PemzoPlatform/Time/Scheduler.h"
#include "PemzoSyncCore/Clips/ClipSearch.h"
#include "PemzoSyncCore/Clips/ClipSearcher.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"
#include "PemzoSyncCore/Clips/HistoryVersions.h"
#include "PemzoSyncCore/RelativeTime.h"
#include "PemzoVoice/DictationHistory/DictationRecord.h"

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTextLayout>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace pemzo {

class DictationPlayer;
class ImageCache;

// The text of a row title with the stretches that match the search. Ranges
// are UTF-16 offsets into `text`, as QTextLayout draws them.
struct HighlightedText {
    QString text;
    QList<ClipSearch::Range> ranges;
    QFont font;
    // The emphasised stretches as QTextLayout formats: the bold font in the accent ink.
    QList<QTextLayout::FormatRange> formats(DivuScheme::Value scheme) const;
    bool operator==(const HighlightedText& other) const { return text == other.text && ranges == other.ranges; }
};

// The one model behind the history window and the menu-bar window: the list
// it shows, the selection, the commands of the window and the small texts
// about each clip. Main thread only; views observe its signals.
class HistoryModel final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(HistoryModel)
public:
    static constexpr int page = 400;
    // Above this many clips without a search text they are prepared in the background.
    static constexpr int indexInBackgroundAbove = 200;
    static constexpr double toastWithUndoSeconds = 6;
    static constexpr double toastSeconds = 2.5;
    // The symbol drawn for the phone.
    static const QString& phoneSymbol();

    struct Row {
        HistoryItem item;
        int index = 0;
        const QString& id() const { return item->id; }
        bool operator==(const Row& other) const = default;
    };

    struct Section {
        QString title;
        QList<Row> rows;
        const QString& id() const { return title; }
        bool operator==(const Section& other) const = default;
    };

    struct Toast {
        QString text;
        bool undo = false;
        bool operator==(const Toast& other) const = default;
    };

    // How the windows reach the rest of the application; each does nothing until installed.
    struct Actions {
        std::function<void(const HistoryItem&, bool plain, bool copyOnly)> choose = [](const HistoryItem&, bool, bool) {};
        std::function<void(const HistoryItem&)> send = [](const HistoryItem&) {};
        std::function<void(const HistoryItem&)> deleteClip = [](const HistoryItem&) {};
        std::function<bool()> undo = [] { return false; };
        std::function<void(const HistoryItem&, bool pin)> pin = [](const HistoryItem&, bool) {};
        std::function<void(const QUrl&)> open = [](const QUrl&) {};
        std::function<void()> close = [] {};
        std::function<void()> showActions = [] {};
        std::function<void()> showFilters = [] {};
        std::function<void()> openSettings = [] {};
        std::function<void()> link = [] {};
        std::function<void()> allowPasting = [] {};
        std::function<void()> dismissPastingTip = [] {};
        std::function<void(const QList<QUrl>&)> transcribe = [](const QList<QUrl>&) {};
        // A thumbnail no larger than the pixel size; called off the main thread. Absent until installed.
        std::function<std::optional<QImage>(const HistoryItem&, int pixels)> image;
    };

    using TextDone = std::function<void(std::optional<QString> error)>;

    // The closures for dictation items. The processing ones finish through
    // their callback, on the main thread, with an error text or none.
    struct DictationActions {
        std::function<std::optional<QByteArray>(const DictationRecord&)> audio =
            [](const DictationRecord&) { return std::optional<QByteArray>(); };
        std::function<QStringList()> choices = [] { return QStringList(); };
        std::function<void(const DictationRecord&, int choice, bool polish, TextDone)> reprocess =
            [](const DictationRecord&, int, bool, TextDone done) { done(std::nullopt); };
        std::function<QList<std::pair<QString, QString>>()> modes = [] { return QList<std::pair<QString, QString>>(); };
        std::function<void(const DictationRecord&, const QString& modeID, TextDone)> reprocessMode =
            [](const DictationRecord&, const QString&, TextDone done) { done(std::nullopt); };
        std::function<void(const QString&)> insert = [](const QString&) {};
        std::function<void(const QString&)> copy = [](const QString&) {};
        std::function<void(const DictationRecord&)> deleteRecord = [](const DictationRecord&) {};
    };

    // The display name of an app from its bundle id; none when unknown.
    using AppNameLookup = std::function<std::optional<QString>(const QString& bundleID)>;

    explicit HistoryModel(const QString& me, Clock& clock = Clock::system(), Scheduler& scheduler = Scheduler::main(),
                          QObject* parent = nullptr);
    ~HistoryModel() override;

    // Inputs the controller pushes.
    const QList<HistoryItem>& items() const { return m_items; }
    void setItems(const QList<HistoryItem>& items);
    // The same, told how the list came from items() (the engine's steps), so
    // the two lists need not be compared.
    void setItems(const QList<HistoryItem>& items, const QList<HistoryVersions::Step>& steps);
    const QList<HistoryItem>& dictations() const { return m_dictations; }
    void setDictations(const QList<HistoryItem>& dictations);
    const QHash<QString, DictationRecord>& dictationRecords() const { return m_dictationRecords; }
    void setDictationRecords(const QHash<QString, DictationRecord>& records);
    // The records being processed again; change it through setReprocessing().
    QSet<QString> reprocessing;
    void setReprocessing(const QString& id, bool on);

    // Inputs the views and commands write.
    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    HistoryFilter filter() const { return m_filter; }
    void setFilter(HistoryFilter filter);
    const std::optional<QString>& selectedID() const { return m_selectedID; }
    void setSelectedID(const std::optional<QString>& id);

    // What the list shows now.
    const QList<Section>& sections() const { return m_sections; }
    const QList<HistoryItem>& visible() const { return m_visible; }
    int total() const { return int(m_searching ? m_scored.size() : m_ordered.size()); }
    int shown() const { return m_shown; }
    bool isIndexing() const { return m_indexing; }

    // State the controller writes; each setter notifies only on a change.
    StatusLine status;
    std::optional<QString> phoneLine;
    bool linked = true;
    bool paused = false;
    QSet<QString> pendingIDs;
    bool pastes = false;
    bool showPastingTip = false;
    bool commandHeld = false;
    int focusTick = 0;
    QDateTime now;

    const QString& me() const { return m_me; }
    const QString& phoneName() const { return m_phoneName; }
    Actions actions;
    DictationActions dictationActions;
    ImageCache& images() { return *m_images; }
    // The one player of the dictation panes.
    DictationPlayer& player() { return *m_player; }

    void setAppNameLookup(AppNameLookup lookup) { m_appName = std::move(lookup); }
    void setCalendar(const RelativeCalendar& calendar) { m_calendar = calendar; }

    void showMore(std::optional<int> upTo = std::nullopt);
    void build();
    QString syncState(const HistoryItem& item) const;
    std::optional<DictationRecord> record(const HistoryItem& item) const;
    static bool isDictation(const HistoryItem& item);
    // A kept dictation as the list shows it: a text clip of what was typed,
    // or of why it failed, made on this device.
    static HistoryItem dictationItem(const DictationRecord& record, const QString& device);
    static bool showsDictations(HistoryFilter filter) { return HistoryFilters::showsDictations(filter); }
    static QList<HistoryItem> merged(const QList<HistoryItem>& clips, const QList<HistoryItem>& dictations);
    static ClipSearch::Haystack makeHaystack(const HistoryItem& item, const QString& me,
                                             const std::optional<QString>& appName);
    static QString matchTitle(qsizetype count);
    // The search cache's entries, for tests of its pruning.
    int cachedHaystacks() const { return int(m_haystacks.size()); }

    // What the last new list of clips touched: the clips added, removed or
    // changed in place, by id; `rebuilt` when the rows were made anew instead.
    struct Change {
        bool rebuilt = true;
        QStringList inserted;
        QStringList removed;
        QStringList updated;
        bool operator==(const Change&) const = default;
    };
    const Change& lastChange() const { return m_lastChange; }

    // Commands.
    [[nodiscard]] bool handle(const PanelKey& key);
    void move(int by);
    std::optional<HistoryItem> selected() const;
    const std::optional<Toast>& toast() const { return m_toast; }
    void flash(const QString& text, bool undo);
    void reset();

    // Texts about one clip.
    QString title(const HistoryItem& item, int limit) const;
    QString details(const HistoryItem& item) const;
    QString source(const HistoryItem& item) const;
    static HighlightedText highlighted(const QString& text, const QString& query);
    static std::optional<QColor> colour(const QString& text);
    static bool looksLikeCode(const QString& text);

signals:
    void listChanged();
    void selectionChanged();
    void toastChanged();
    void indexingChanged();
    void reprocessingChanged();

private:
    struct CacheEntry {
        QString tag;
        ClipSearch::Haystack haystack;
    };
    struct QStringHasher {
        size_t operator()(const QString& s) const noexcept { return qHash(s); }
    };
    using CacheMap = std::unordered_map<QString, CacheEntry, QStringHasher>;
    // A clip of the base list: where it lives, so its cache slot is found without a lookup.
    struct Ref {
        const HistoryItem* item;
        bool dictation;
        int index;
        // Read with the base, so a keystroke reads no clip to sort its matches.
        bool pinned = false;
        qint64 time = 0;
    };

    struct Scored {
        int score;
        qint64 time;
        qsizetype base; // place in the list searched; new clips on top count below 0
        const HistoryItem* item;
    };
    // One run of clips the new list holds in place of a run of the old one.
    struct Edit {
        bool operator==(const Edit&) const = default;
        qsizetype oldAt;
        qsizetype oldCount;
        qsizetype newAt;
        qsizetype newCount;
    };

    void refresh(bool keepSelection);
    void keepOrChooseSelection();
    static std::optional<QList<Edit>> editsBetween(const QList<HistoryItem>& before, const QList<HistoryItem>& after);
    static std::optional<QList<Edit>> editsOf(qsizetype before, const QList<HistoryVersions::Step>& steps);
    void takeEdits(const QList<HistoryItem>& items, const std::optional<QList<Edit>>& edits);
    bool applyEdits(const QList<HistoryItem>& before, const QList<Edit>& edits);
    bool placeInBrowsing(const HistoryItem* item, bool onTop);
    void placeInSearch(const HistoryItem* item, qsizetype base, int score);
    static bool scoredBefore(const Scored& a, const Scored& b);
    void sortUpTo(qsizetype count);
    bool selectFirst(qsizetype target);
    const HistoryItem* orderedAt(qsizetype index);
    QString titleAt(qsizetype index) const;
    std::optional<QString> defaultSelection() const;
    void indexSoon();
    void pruneCache();
    void forgetSlots();
    static QList<const CacheEntry*> carriedSlots(const QList<HistoryItem>& before,
                                                 const QList<const CacheEntry*>& slotsBefore,
                                                 const QList<HistoryItem>& after);
    const ClipSearch::Haystack& haystackFor(const Ref& ref);
    void lookUpBaseHaystacks();
    void takeIndexed(CacheMap& made);
    std::optional<QString> appName(const std::optional<QString>& bundleID) const;
    static QString cacheTag(const HistoryItem& item);
    std::optional<QString> neighbour(const HistoryItem& item) const;
    void sendSelected();
    void deleteSelected();
    bool undoLast();
    void stepFilter(int by);
    void choose(const HistoryItem& item, bool plain, bool copyOnly);
    void setSelection(const std::optional<QString>& id, bool announce);

    QString m_me;
    QString m_phoneName;
    Clock& m_clock;
    Scheduler& m_scheduler;
    RelativeCalendar m_calendar;
    AppNameLookup m_appName;
    std::unique_ptr<ImageCache> m_images;
    std::unique_ptr<DictationPlayer> m_player;

    QList<HistoryItem> m_items;
    QList<HistoryItem> m_dictations;
    QHash<QString, DictationRecord> m_dictationRecords;
    QString m_query;
    HistoryFilter m_filter = HistoryFilter::all;

    // The rows in order. Browsing: the pinned rows, then the others. Searching:
    // the matches sorted so far (m_scored holds them all, sorted up to
    // m_ordered's length). The pointers point into the lists kept below.
    // A deque: a clip placed below the pinned rows moves only those.
    std::deque<const HistoryItem*> m_ordered;
    bool m_searching = false;
    qsizetype m_pinnedRows = 0;
    QList<Scored> m_scored;
    qsizetype m_nextTopBase = -1;
    std::optional<RelativeTime::Sections> m_ages;
    QString m_matchTitle;
    // What the rows point into: the lists of the last whole rebuild, and the
    // clips placed one by one since.
    QList<HistoryItem> m_orderedItems;
    QList<HistoryItem> m_orderedDictations;
    std::deque<HistoryItem> m_placed;
    Change m_lastChange;

    // The last search, reused while the list searched stays the same.
    ClipSearcher m_searcher;
    quint64 m_generation = 1;
    quint64 m_baseGeneration = 0;
    QList<Ref> m_base;
    QList<const ClipSearch::Haystack*> m_baseHaystacks;
    QList<Section> m_sections;
    QList<HistoryItem> m_visible;
    int m_shown = page;
    std::optional<QString> m_selectedID;
    bool m_indexing = false;
    // The generation last found with few enough clips left to prepare.
    quint64 m_indexCheckedAt = 0;

    CacheMap m_haystacks;
    // Cache slots of items and dictations by position; null until looked up.
    QList<const CacheEntry*> m_itemSlots;
    QList<const CacheEntry*> m_dictationSlots;

    std::optional<Toast> m_toast;
    std::unique_ptr<ScheduledWork> m_toastWork;
};

} // namespace pemzo
