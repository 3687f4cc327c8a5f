#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QSharedData>
#include <QStringView>

#include <cstring>
#include <optional>
#include <span>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pemzo {

// Ranked search over clip texts, insensitive to case, accents and character
// width. Pure functions and two value types, safe on any thread.
//
// Units used below:
//  - ASCII haystacks: byte offsets into `bytes` (one byte per character).
//  - Other haystacks: literal match positions count grapheme clusters of
//    `folded`; fuzzy windows index the Unicode scalars of its first
//    fuzzyWindow scalars (`head`, or `folded` itself when they are its units).
//  - Highlight ranges: UTF-16 offsets into the original, unfolded text, as
//    QTextLayout and QTextCursor take them.
class ClipSearch {
public:
    ClipSearch() = delete;

    // Fuzzy matching only looks this far (scalars, or bytes for ASCII text);
    // the haystack's letter mask covers the same stretch.
    static constexpr int fuzzyWindow = 2000;

    // A window of a haystack, in elements of whatever the haystack holds.
    struct Window {
        qsizetype start = 0;
        qsizetype length = 0;
        bool operator==(const Window&) const = default;
    };

    // A stretch of the original text, in UTF-16 code units.
    struct Range {
        qsizetype start = 0;
        qsizetype length = 0;
        bool operator==(const Range&) const = default;
    };

    // Which code units and pairs of neighbouring units occur in a long text,
    // hashed into a few bits: a word with a unit or pair missing can't occur
    // literally, so the scan of the whole text is skipped. Never wrong the
    // other way: a word found literally always passes.
    struct UnitFilter : QSharedData {
        static constexpr int bits = 2048;
        quint64 words[bits / 64] = {};
        void add(char16_t a, char16_t b) { set(pairBit(a, b)); }
        void add(char16_t a) { set(unitBit(a)); }
        bool mayHold(const char* word, qsizetype n) const;
        bool mayHold(const char16_t* word, qsizetype n) const;
        static quint32 pairBit(char16_t a, char16_t b) { return (quint32(a) * 0x9E3779B1u ^ quint32(b) * 0x85EBCA77u) >> 21; }
        static quint32 unitBit(char16_t a) { return (quint32(a) * 0xC2B2AE3Du + 0x27D4EB2Fu) >> 21; }

    private:
        void set(quint32 bit) { words[bit / 64] |= quint64(1) << (bit % 64); }
        bool has(quint32 bit) const { return (words[bit / 64] >> (bit % 64)) & 1; }
    };
    // Texts up to this many units are scanned without a filter.
    static constexpr int filterAbove = fuzzyWindow;

    // One clip text prepared for search; build it once and keep it while the
    // text is unchanged.
    // The fields a search reads for every clip come first, so that most
    // clips cost one cache line besides their text.
    struct Haystack {
        Haystack() = default;
        explicit Haystack(const QString& text);

        // ASCII: the folded text, one byte per character, and the letter mask
        // of its first fuzzyWindow bytes. Other texts whose characters do not
        // all stand alone (see loneUnits) keep in these two where the grapheme
        // clusters of `folded` differ from one per character, so that a
        // match's place in clusters is counted without a boundary finder
        // (see oddBreaks()).
        QByteArray bytes;
        quint64 mask = 0;
        bool ascii = true;
        // Non-ASCII only: how many leading units of `folded` hold characters
        // that each make a grapheme cluster alone (CR LF aside), where
        // clusters are counted without asking for their break properties.
        qint32 loneUnits = 0;
        // Texts longer than filterAbove: the units of `bytes` (ASCII) or of `folded`.
        QExplicitlySharedDataPointer<const UnitFilter> filter;
        QString folded;       // non-ASCII only: the folded text
        // Non-ASCII only: the first fuzzyWindow scalars of `folded`, when a
        // surrogate is among its first fuzzyWindow units; otherwise those
        // units are the scalars, and this is empty.
        QList<char32_t> head;

        // The folded text, whichever form holds it.
        QString foldedText() const { return ascii ? QString::fromLatin1(bytes) : folded; }
        // Non-ASCII only: the units of `folded` where its grapheme breaks differ
        // from one before each character (a character joining the cluster
        // before it, mostly), as far as they are kept.
        QList<qsizetype> oddBreaks() const;
    };

    // The words of one search, prepared once and scored against every haystack.
    struct Query {
        Query() = default;
        explicit Query(const QStringList& foldedWords);

        QStringList words;
        QList<QByteArray> bytes;
        QList<bool> ascii;
        QList<quint64> masks;
        // Each word's Unicode scalars, for fuzzy matching of non-ASCII haystacks.
        QList<QList<char32_t>> scalars;

        bool isEmpty() const { return words.isEmpty(); }
        // Sum of the word scores; none when any word fails.
        [[nodiscard]] std::optional<int> score(const Haystack& haystack) const;
    };

    // One word of the query against a haystack, as Query::score scores it.
    [[nodiscard]] static std::optional<int> scoreWord(const Query& query, qsizetype word, const Haystack& haystack);
    // The query's score, and in `longer` whether a query whose last word
    // lengthens this query's last word (more words may follow) could match:
    // true when this query matches, and when only the last word fails but its
    // letters occur in order within the fuzzy window.
    [[nodiscard]] static std::optional<int> scoreForNarrowing(const Query& query, const Haystack& haystack,
                                                              bool& longer);

    static QString fold(QStringView text);
    static QStringList words(QStringView text);

    [[nodiscard]] static std::optional<int> score(const QStringList& foldedWords, const Haystack& haystack);
    [[nodiscard]] static std::optional<int> scoreASCII(QByteArrayView word, bool wordIsASCII, quint64 wordMask,
                                                       const Haystack& haystack);

    // Bit k for the byte 'a' + k, bit 26 + d for the digit '0' + d.
    static quint64 mask(QByteArrayView bytes);

    // The shortest stretch of `haystack` holding `needle` as a subsequence;
    // the earliest among equally short ones, a contiguous one at once.
    template <typename T>
    static std::optional<Window> tightestWindow(std::span<const T> needle, std::span<const T> haystack);
    static std::optional<Window> tightestWindow(QByteArrayView needle, QByteArrayView haystack)
    {
        return tightestWindow(std::span<const char>(needle.data(), size_t(needle.size())),
                              std::span<const char>(haystack.data(), size_t(haystack.size())));
    }

    // What tightestWindow gives when its window is at most `maxLength` long,
    // none otherwise. Scoring refuses longer windows anyway, and the bound
    // keeps a word whose letters lie far apart from costing a long scan per
    // occurrence of its first letter.
    template <typename T>
    static std::optional<Window> tightestWindowWithin(std::span<const T> needle, std::span<const T> haystack,
                                                      qsizetype maxLength);

    // The parts of `text` to emphasise for the words of `query`, word by word.
    static QList<Range> highlights(QStringView query, QStringView text);
};

template <typename T>
std::optional<ClipSearch::Window> ClipSearch::tightestWindow(std::span<const T> needle, std::span<const T> haystack)
{
    const qsizetype m = qsizetype(needle.size());
    const qsizetype n = qsizetype(haystack.size());
    if (m == 0 || n < m)
        return std::nullopt;

    const T* hay = haystack.data();
    std::optional<Window> best;
    qsizetype i = 0;
    while (i < n) {
        if constexpr (sizeof(T) == 1) {
            const void* hit = std::memchr(hay + i, static_cast<unsigned char>(needle[0]), size_t(n - i));
            if (!hit)
                break;
            i = static_cast<const T*>(hit) - hay;
        } else if (hay[i] != needle[0]) {
            ++i;
            continue;
        }

        qsizetype matched = 1;
        qsizetype k = i + 1;
        for (; matched < m && k < n; ++k) {
            if (hay[k] == needle[matched])
                ++matched;
        }
        // No later start can complete the needle either.
        if (matched < m)
            return best;

        const qsizetype end = k - 1;
        qsizetype start = end;
        for (qsizetype j = m - 1;; --start) {
            if (hay[start] == needle[j]) {
                if (j == 0)
                    break;
                --j;
            }
        }

        const qsizetype length = end - start + 1;
        if (!best || length < best->length)
            best = Window{start, length};
        if (length == m)
            return best;
        i = start + 1;
    }
    return best;
}

namespace detail {

// The first element equal to `value` in [from, to), or `to`; 16 bytes' worth
// of 2- and 4-byte elements compared at once.
template <typename T>
const T* findElement(const T* from, const T* to, T value)
{
#ifdef __SSE2__
    if constexpr (sizeof(T) == 2 || sizeof(T) == 4) {
        constexpr qsizetype lanes = 16 / sizeof(T);
        const __m128i wanted = sizeof(T) == 2 ? _mm_set1_epi16(short(value)) : _mm_set1_epi32(int(value));
        for (; to - from >= lanes; from += lanes) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i equal = sizeof(T) == 2 ? _mm_cmpeq_epi16(units, wanted) : _mm_cmpeq_epi32(units, wanted);
            if (const unsigned bits = unsigned(_mm_movemask_epi8(equal)))
                return from + __builtin_ctz(bits) / sizeof(T);
        }
    }
#endif
    for (; from < to; ++from) {
        if (*from == value)
            return from;
    }
    return to;
}

} // namespace detail

// The shortest window starting at each occurrence of the first element ends
// where the greedy match from there ends; the earliest of the shortest of
// those is the unbounded search's answer.
template <typename T>
std::optional<ClipSearch::Window> ClipSearch::tightestWindowWithin(std::span<const T> needle,
                                                                   std::span<const T> haystack, qsizetype maxLength)
{
    const qsizetype m = qsizetype(needle.size());
    const qsizetype n = qsizetype(haystack.size());
    if (m == 0 || n < m || maxLength < m)
        return std::nullopt;

    const T* hay = haystack.data();
    std::optional<Window> best;
    for (qsizetype i = 0; i + m <= n; ++i) {
        if constexpr (sizeof(T) == 1) {
            const void* hit = std::memchr(hay + i, static_cast<unsigned char>(needle[0]), size_t(n - m + 1 - i));
            if (!hit)
                break;
            i = static_cast<const T*>(hit) - hay;
        } else {
            const T* last = hay + (n - m + 1);
            const T* hit = detail::findElement(hay + i, last, needle[0]);
            if (hit == last)
                break;
            i = hit - hay;
        }
        const qsizetype limit = std::min(n, i + (best ? best->length - 1 : maxLength));
        qsizetype matched = 1;
        qsizetype k = i + 1;
        for (; matched < m && k < limit; ++k) {
            if (hay[k] == needle[matched])
                ++matched;
        }
        if (matched < m) {
            // Not even the rest of the text completes it: no later start can.
            if (limit == n)
                break;
            continue;
        }
        best = Window{i, k - i};
        if (best->length == m)
            break;
    }
    return best;
}

} // namespace pemzo
