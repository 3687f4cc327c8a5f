#include "PemzoClipboardKit/Transcription/TranscriptSearch.h"

#include "PemzoSyncCore/TextTrim.h"

#include <QLocale>

#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/usearch.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace pemzo {

namespace {

struct CollatorClose {
    void operator()(UCollator* collator) const { ucol_close(collator); }
};
struct SearchClose {
    void operator()(UStringSearch* search) const { usearch_close(search); }
};
struct ElementsClose {
    void operator()(UCollationElements* elements) const { ucol_closeElements(elements); }
};

// The locale's collator at primary strength: letters only, no case or
// accents. Opening one costs more than a search, so each thread keeps the
// last one.
UCollator* primaryCollator()
{
    thread_local QByteArray locale;
    thread_local std::unique_ptr<UCollator, CollatorClose> collator;
    const QByteArray wanted = QLocale().name().toUtf8();
    if (!collator || locale != wanted) {
        UErrorCode status = U_ZERO_ERROR;
        collator.reset(ucol_open(wanted.constData(), &status));
        if (U_FAILURE(status)) {
            collator.reset();
            return nullptr;
        }
        ucol_setStrength(collator.get(), UCOL_PRIMARY);
        locale = wanted;
    }
    return collator.get();
}

const UChar* units(const QString& text)
{
    return reinterpret_cast<const UChar*>(text.utf16());
}

// The primary weights of a text's collation elements, without the ignorable
// ones, each with the span of text it came from. Every match the string
// search finds is a run of these equal to the query's own weights, so they
// tell where a match may start.
struct Weights {
    QString text;
    std::vector<uint32_t> primaries;
    std::vector<int32_t> starts;
    std::vector<int32_t> ends;
};

Weights weigh(const QString& text, UCollator* collator, bool spans)
{
    Weights weights;
    weights.text = text;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCollationElements, ElementsClose> elements(
        ucol_openElements(collator, units(text), int32_t(text.size()), &status));
    if (U_FAILURE(status))
        return weights;
    weights.primaries.reserve(size_t(text.size()));
    if (spans) {
        weights.starts.reserve(size_t(text.size()));
        weights.ends.reserve(size_t(text.size()));
    }
    int32_t start = 0;
    int32_t before = 0;
    for (;;) {
        const int32_t order = ucol_next(elements.get(), &status);
        if (order == UCOL_NULLORDER || U_FAILURE(status))
            break;
        const int32_t after = ucol_getOffset(elements.get());
        // The later elements of an expansion come from the same characters.
        if (after != before)
            start = before;
        before = after;
        const uint32_t primary = ucol_primaryOrder(order);
        if (primary == 0)
            continue;
        weights.primaries.push_back(primary);
        if (spans) {
            weights.starts.push_back(start);
            weights.ends.push_back(after);
        }
    }
    return weights;
}

// Basic Latin and Latin-1 letters, digits, marks and spaces: each its own
// character, and a character boundary on both sides of each.
bool isPlain(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x20 && u < 0x7F) || (u >= 0xA0 && u < 0x300) || u == u'\n';
}

// Whether the string search would take the run of elements as a match just
// as it stands: each element one plain character of its own, back to back,
// with nothing ignorable before, between or after them. Anything else (an
// expansion, a contraction, a combining mark, an emoji) is left to it.
bool isPlainRun(const Weights& weights, qsizetype first, qsizetype count)
{
    const qsizetype last = first + count - 1;
    const int32_t start = weights.starts[first];
    const int32_t end = weights.ends[last];
    for (qsizetype k = first; k <= last; ++k) {
        if (weights.ends[k] - weights.starts[k] != 1 || (k > first && weights.starts[k] != weights.ends[k - 1]))
            return false;
    }
    if ((first > 0 ? weights.ends[first - 1] : 0) != start)
        return false;
    const qsizetype after = last + 1;
    if ((after < qsizetype(weights.starts.size()) ? weights.starts[after] : int32_t(weights.text.size())) != end)
        return false;
    const QString& text = weights.text;
    for (qsizetype at = std::max(0, start - 1); at < std::min<qsizetype>(text.size(), end + 1); ++at) {
        if (!isPlain(text[at]))
            return false;
    }
    return true;
}

// Weighing the text costs about as much as one search of it; the text
// stays the same while the query is typed, so each thread keeps the last.
const Weights& textWeights(const QString& text, UCollator* collator)
{
    thread_local QByteArray locale;
    thread_local Weights weights;
    const QByteArray wanted = QLocale().name().toUtf8();
    if (locale != wanted || weights.text != text) {
        weights = weigh(text, collator, true);
        locale = wanted;
    }
    return weights;
}

} // namespace

TranscriptSearch::TranscriptSearch(QString query, QObject* parent)
    : QObject(parent)
    , m_query(std::move(query))
{
}

void TranscriptSearch::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
}

void TranscriptSearch::setReader(Reader* reader)
{
    m_reader = reader;
    m_readerObject = dynamic_cast<QObject*>(reader);
    m_readerIsObject = m_readerObject != nullptr;
}

TranscriptSearch::Reader* TranscriptSearch::reader() const
{
    if (m_readerIsObject && !m_readerObject)
        return nullptr;
    return m_reader;
}

void TranscriptSearch::refresh(const QString& text)
{
    // 1. and 2.
    const QString trimmed = TextTrim::spacesAndTabs(m_query);
    if (trimmed == m_searchedQuery && text == m_searchedText)
        return;
    // 3.
    m_searchedQuery = trimmed;
    m_searchedText = text;
    m_matches = find(trimmed, text);
    Q_EMIT matchesChanged();
    // 4.
    if (m_matches.isEmpty()) {
        setCurrent(std::nullopt);
        return;
    }
    const Reader* reading = reader();
    const qsizetype top = reading ? reading->topCharacter() : 0;
    qsizetype first = 0;
    while (first < m_matches.size() && m_matches[first].location < top)
        ++first;
    setCurrent(first < m_matches.size() ? first : 0);
}

void TranscriptSearch::next()
{
    if (m_matches.isEmpty())
        return;
    setCurrent((m_current.value_or(-1) + 1) % m_matches.size());
}

void TranscriptSearch::previous()
{
    if (m_matches.isEmpty())
        return;
    const qsizetype n = m_matches.size();
    setCurrent((m_current.value_or(0) + n - 1) % n);
}

QString TranscriptSearch::count() const
{
    if (m_matches.isEmpty())
        return noMatches;
    return QString::number(m_current.value_or(0) + 1) + QStringLiteral(" of ") + QString::number(m_matches.size());
}

QList<TranscriptSearch::Range> TranscriptSearch::find(const QString& query, const QString& text)
{
    constexpr qsizetype longest = std::numeric_limits<int32_t>::max();
    if (query.isEmpty() || text.isEmpty() || query.size() > longest || text.size() > longest)
        return {};
    UCollator* collator = primaryCollator();
    if (!collator)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UStringSearch, SearchClose> search(usearch_openFromCollator(
        units(query), int32_t(query.size()), units(text), int32_t(text.size()), collator, nullptr, &status));
    if (U_FAILURE(status))
        return {};
    QList<Range> found;
    const std::vector<uint32_t> wanted = weigh(query, collator, false).primaries;
    if (wanted.empty()) {
        for (int32_t at = usearch_first(search.get(), &status); U_SUCCESS(status) && at != USEARCH_DONE;
             at = usearch_next(search.get(), &status)) {
            const int32_t length = usearch_getMatchedLength(search.get());
            if (length <= 0)
                break;
            found.append({at, length});
        }
        return found;
    }
    // The search itself runs only from where the weights allow a match,
    // and goes on from each match's end as a search of the whole text does.
    const Weights& weights = textWeights(text, collator);
    // A tailored locale may join or split plain letters: there every run goes to the search.
    int32_t rulesLength = 0;
    ucol_getRules(collator, &rulesLength);
    const bool plainIsExact = rulesLength == 0;
    const qsizetype count = qsizetype(wanted.size());
    const std::boyer_moore_horspool_searcher runOfWanted(wanted.begin(), wanted.end());
    const auto first = weights.primaries.begin();
    int32_t from = 0;
    auto next = first;
    for (;;) {
        next = std::max(next, first + (std::upper_bound(weights.ends.begin(), weights.ends.end(), from)
                                       - weights.ends.begin()));
        next = std::search(next, weights.primaries.end(), runOfWanted);
        if (next == weights.primaries.end())
            break;
        const qsizetype element = next - first;
        if (plainIsExact && isPlainRun(weights, element, count)) {
            const int32_t at = weights.starts[element];
            const int32_t length = weights.ends[element + count - 1] - at;
            found.append({at, length});
            from = at + length;
            next += count;
            continue;
        }
        const int32_t start = std::max(from, weights.starts[std::max<qsizetype>(0, element - 1)]);
        const int32_t at = usearch_following(search.get(), start, &status);
        if (U_FAILURE(status) || at == USEARCH_DONE)
            break;
        const int32_t length = usearch_getMatchedLength(search.get());
        if (length <= 0)
            break;
        found.append({at, length});
        from = at + length;
        ++next;
    }
    return found;
}

void TranscriptSearch::setCurrent(std::optional<qsizetype> current)
{
    if (current == m_current)
        return;
    m_current = current;
    Q_EMIT currentChanged();
}

} // namespace pemzo
