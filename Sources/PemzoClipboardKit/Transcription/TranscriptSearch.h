#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace pemzo {

// The search of one reader window's transcript: the query, every match in
// the text, and the current one. A new search starts at the first match
// from where the user is reading. Main thread only.
class TranscriptSearch final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(TranscriptSearch)
public:
    // Where a match lies, in UTF-16 units: QString indexes.
    struct Range {
        qsizetype location = 0;
        qsizetype length = 0;
        bool operator==(const Range&) const = default;
    };

    // The view that shows the same text.
    class Reader {
    public:
        virtual ~Reader() = default;
        // The index of the first character at the top of the visible area.
        virtual qsizetype topCharacter() const = 0;
    };

    static inline const QString noMatches = QStringLiteral("No matches");

    explicit TranscriptSearch(QString query = {}, QObject* parent = nullptr);

    const QString& query() const { return m_query; }
    void setQuery(const QString& query);
    const QList<Range>& matches() const { return m_matches; }
    std::optional<qsizetype> current() const { return m_current; }

    // A reader that is a QObject is held weakly; any other must outlive the search.
    void setReader(Reader* reader);
    Reader* reader() const;

    // Searches the text again when it or the trimmed query changed since the last search.
    void refresh(const QString& text);
    // Both wrap around.
    void next();
    void previous();
    // "3 of 12", or "No matches".
    QString count() const;

    // Every match of the query, blind to case and accents in the user's
    // locale, in text order, never overlapping.
    static QList<Range> find(const QString& query, const QString& text);

Q_SIGNALS:
    void queryChanged();
    void matchesChanged();
    void currentChanged();

private:
    void setCurrent(std::optional<qsizetype> current);

    QString m_query;
    QList<Range> m_matches;
    std::optional<qsizetype> m_current;
    Reader* m_reader = nullptr;
    QPointer<QObject> m_readerObject;
    bool m_readerIsObject = false;
    QString m_searchedQuery;
    QString m_searchedText;
};

} // namespace pemzo
