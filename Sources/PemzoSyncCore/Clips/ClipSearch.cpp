#include "PemzoSyncCore/Clips/ClipSearch.h"

#include <QChar>
#include <QHash>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace pemzo {

namespace {

// Score table of one word.
constexpr int scoreAtStart = 1400;
constexpr int scoreAtWordStart = 1250;
constexpr int scoreInsideWord = 1000;
constexpr int distancePenaltyCap = 200;
constexpr int fuzzyBase = 500;
constexpr int fuzzyPerExtra = 25;
constexpr int fuzzyWordStartBonus = 120;
// Positions past this many characters all take the full distance penalty.
constexpr qsizetype distanceCap = distancePenaltyCap * 8;

int distancePenalty(qsizetype position)
{
    return int(std::min<qsizetype>(position / 8, distancePenaltyCap));
}

bool isAsciiAlnum(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char16_t lowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

QString lowerAsciiText(QStringView text)
{
    QString out(text.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    const char16_t* src = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i)
        dst[i] = lowerAscii(src[i]);
    return out;
}

// Calls f(scalar) for each code point; a lone surrogate is passed as it is.
template <typename F>
void forEachScalar(QStringView text, F&& f)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            if (!f(QChar::surrogateToUcs4(c, text[i + 1])))
                return;
            ++i;
        } else if (!f(char32_t(c.unicode()))) {
            return;
        }
    }
}

// Full- and half-width forms to their ordinary forms. Every such form and
// its ordinary form lie in the BMP, so this maps code unit for code unit.
QString widthFolded(QStringView text)
{
    QString out = text.toString();
    char16_t* units = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = units[i];
        if (c < 0x3000 || QChar::isSurrogate(c))
            continue;
        const auto tag = QChar::decompositionTag(c);
        if (tag == QChar::Wide || tag == QChar::Narrow) {
            const QString ordinary = QChar::decomposition(c);
            if (ordinary.size() == 1)
                units[i] = ordinary[0].unicode();
        }
    }
    return out;
}

// ICU's normalizers run in linear time; QString::normalized grows quadratic
// on long texts whose characters decompose.
QString normalizedBy(const UNormalizer2* form, const QString& text, QString::NormalizationForm fallback)
{
    UErrorCode error = U_ZERO_ERROR;
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    const auto length = int32_t(text.size());
    if (!form || text.size() > std::numeric_limits<int32_t>::max() / 3)
        return text.normalized(fallback);
    if (unorm2_spanQuickCheckYes(form, source, length, &error) == length && U_SUCCESS(error))
        return text;

    QString out(text.size() * 2 + 16, Qt::Uninitialized);
    error = U_ZERO_ERROR;
    int32_t written = unorm2_normalize(form, source, length, reinterpret_cast<UChar*>(out.data()),
                                       int32_t(out.size()), &error);
    if (error == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(written);
        error = U_ZERO_ERROR;
        written = unorm2_normalize(form, source, length, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                   &error);
    }
    if (U_FAILURE(error))
        return text.normalized(fallback);
    out.truncate(written);
    return out;
}

QString withoutNonSpacingMarks(const QString& text)
{
    QString out(text.size(), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    const auto* src = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    qsizetype kept = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const bool pair = QChar::isHighSurrogate(src[i]) && i + 1 < n && QChar::isLowSurrogate(src[i + 1]);
        const char32_t scalar = pair ? QChar::surrogateToUcs4(src[i], src[i + 1]) : src[i];
        if (scalar < 0x300 || QChar::category(scalar) != QChar::Mark_NonSpacing) {
            dst[kept++] = src[i];
            if (pair)
                dst[kept++] = src[i + 1];
        }
        i += pair;
    }
    out.truncate(kept);
    return out;
}

// Full case folding (ß to ss, ligatures split), which QString::toCaseFolded
// does not do.
QString fullCaseFolded(const QString& text)
{
    if (text.size() > std::numeric_limits<int32_t>::max() / 3)
        return text.toCaseFolded();
    // One code unit folds to at most three.
    QString out(text.size() * 3, Qt::Uninitialized);
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                                         reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()),
                                         U_FOLD_CASE_DEFAULT, &error);
    if (U_FAILURE(error))
        return text.toCaseFolded();
    out.truncate(length);
    return out;
}

const UNormalizer2* normalizer(bool composed)
{
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* form = composed ? unorm2_getNFCInstance(&error) : unorm2_getNFDInstance(&error);
    return U_SUCCESS(error) ? form : nullptr;
}

// Width, accent and case folding of text that is not plain ASCII: width
// forms to their ordinary forms, canonical decomposition with the non-spacing
// marks dropped, full case folding, then recomposition so that scripts such
// as Hangul keep their usual scalars.
QString foldGeneral(QStringView text)
{
    static const UNormalizer2* const nfd = normalizer(false);
    static const UNormalizer2* const nfc = normalizer(true);
    const QString decomposed = normalizedBy(nfd, widthFolded(text), QString::NormalizationForm_D);
    return normalizedBy(nfc, fullCaseFolded(withoutNonSpacingMarks(decomposed)), QString::NormalizationForm_C);
}

qsizetype graphemesIn(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// First occurrence of `needle` in `haystack`, exact, or -1. Compares the
// needle's first and last units at 16 bytes' worth of positions at once and
// checks the rest only where both agree; library searches scan far slower.
template <typename T>
qsizetype findExact(const T* haystack, qsizetype n, const T* needle, qsizetype m)
{
    if (m == 0)
        return 0;
    if (n < m)
        return -1;
    qsizetype i = 0;
#ifdef __SSE2__
    constexpr qsizetype lanes = 16 / sizeof(T);
    const auto splat = [](T unit) {
        if constexpr (sizeof(T) == 1)
            return _mm_set1_epi8(char(unit));
        else
            return _mm_set1_epi16(short(unit));
    };
    const __m128i first = splat(needle[0]);
    const __m128i last = splat(needle[m - 1]);
    for (; i + m - 1 + lanes <= n; i += lanes) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(haystack + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(haystack + i + m - 1));
        __m128i both;
        if constexpr (sizeof(T) == 1)
            both = _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last));
        else
            both = _mm_and_si128(_mm_cmpeq_epi16(a, first), _mm_cmpeq_epi16(b, last));
        unsigned bits = unsigned(_mm_movemask_epi8(both));
        if constexpr (sizeof(T) == 2)
            bits &= 0x5555; // one bit per 16-bit lane
        while (bits) {
            const qsizetype at = i + qsizetype(__builtin_ctz(bits)) / qsizetype(sizeof(T));
            if (m <= 2 || std::memcmp(haystack + at + 1, needle + 1, size_t(m - 2) * sizeof(T)) == 0)
                return at;
            bits &= bits - 1;
        }
    }
#endif
    for (; i + m <= n; ++i) {
        if (haystack[i] == needle[0] && std::memcmp(haystack + i, needle, size_t(m) * sizeof(T)) == 0)
            return i;
    }
    return -1;
}

qsizetype findExact(QStringView haystack, QStringView needle)
{
    return findExact(haystack.utf16(), haystack.size(), needle.utf16(), needle.size());
}

// Scalars of these break classes never join a neighbour into one cluster,
// except CR before LF, so a run of them counts one cluster per scalar.
bool standsAlone(char32_t scalar)
{
    if (scalar < 0x80)
        return true;
    const auto type = u_getIntPropertyValue(UChar32(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK);
    return type == U_GCB_OTHER || type == U_GCB_CONTROL || type == U_GCB_CR || type == U_GCB_LF;
}

char32_t scalarAt(QStringView text, qsizetype i, qsizetype* units)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1]);
    }
    *units = 1;
    return c.unicode();
}

char32_t scalarBefore(QStringView text, qsizetype end, qsizetype* units)
{
    if (end >= 2 && text[end - 1].isLowSurrogate() && text[end - 2].isHighSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(text[end - 2], text[end - 1]);
    }
    *units = 1;
    return text[end - 1].unicode();
}

// How many leading units of `text`, up to `limit`, hold scalars that each
// stand alone.
qsizetype loneUnitsOf(QStringView text, qsizetype limit)
{
    qsizetype i = 0;
    while (i < text.size() && i < limit) {
        qsizetype units = 1;
        if (!standsAlone(scalarAt(text, i, &units)))
            break;
        i += units;
    }
    return std::min(i, text.size());
}

// Clusters before `offset` in a stretch whose scalars each stand alone: one per
// scalar, CR LF counting once; no further than `cap`.
qsizetype loneClustersBefore(QStringView text, qsizetype offset, qsizetype cap)
{
    const char16_t* units = text.utf16();
    qsizetype count = 0;
    for (qsizetype i = 0; i < offset && count < cap; ++i) {
        const char16_t c = units[i];
        const bool joins = i > 0
            && ((QChar::isLowSurrogate(c) && QChar::isHighSurrogate(units[i - 1])) || (c == u'\n' && units[i - 1] == u'\r'));
        count += !joins;
    }
    return std::min(count, cap);
}

// Whether unit `i` starts a character of its own: not the second unit of a
// surrogate pair, nor the LF of CR LF.
bool startsCharacter(const char16_t* units, qsizetype i)
{
    return i == 0
        || !((QChar::isLowSurrogate(units[i]) && QChar::isHighSurrogate(units[i - 1]))
             || (units[i] == u'\n' && units[i - 1] == u'\r'));
}

// Whether `offset` falls between the two units of a surrogate pair.
bool splitsPair(QStringView text, qsizetype offset)
{
    return offset > 0 && offset < text.size() && text[offset].isLowSurrogate() && text[offset - 1].isHighSurrogate();
}

// Where the boundary finder's grapheme breaks differ from one break before
// each character (startsCharacter): characters that join the cluster before
// them, and any break inside a surrogate pair. Found once per haystack over
// the text's first units, so that counting the clusters before a match needs
// no boundary finder. Outside the scripts that break over runs
// (breaksOverRuns), a break depends only on the text up to it, so any prefix
// of the text that keeps its surrogate pairs whole has the same breaks.
//
// Kept as 16-bit units: first how far the odd breaks are known, then the
// odd breaks in ascending order; up to three in the haystack's `mask`
// (unused by text that is not ASCII), more in its `bytes`. knownEverywhere:
// over the whole text; pastCap plus a place: clusters were counted past the
// distance cap there, so every later offset takes the cap; a plain place:
// known before it only.
constexpr quint16 knownEverywhere = 0xffff;
constexpr quint16 pastCap = 0x8000;
constexpr qsizetype oddBreaksReach = 0x7fff;
constexpr qsizetype oddBreaksInMask = 3;

struct OddBreaks {
    const quint16* stored = nullptr; // when not in `few`
    quint16 few[oddBreaksInMask] = {};
    qsizetype count = 0;
    qsizetype known = 0;   // every odd break before this offset is listed
    bool complete = false; // and offsets past it count the distance cap

    const quint16* at() const { return stored ? stored : few; }
    bool covers(qsizetype offset) const { return offset <= known || (complete && known > 0); }
};

OddBreaks oddBreaksOf(const ClipSearch::Haystack& haystack)
{
    OddBreaks odd;
    quint16 first = 0;
    if (haystack.bytes.size() >= 2) {
        const auto* units = reinterpret_cast<const quint16*>(haystack.bytes.constData());
        first = units[0];
        odd.stored = units + 1;
        odd.count = haystack.bytes.size() / 2 - 1;
    } else if (haystack.mask != 0) {
        first = quint16(haystack.mask);
        for (qsizetype k = 0; k < oddBreaksInMask; ++k) {
            if (const auto at = quint16(haystack.mask >> (16 * (k + 1))))
                odd.few[odd.count++] = at;
        }
    } else {
        return odd;
    }
    if (first == knownEverywhere) {
        odd.known = haystack.folded.size();
        odd.complete = true;
    } else {
        odd.known = first & ~pastCap;
        odd.complete = (first & pastCap) != 0;
    }
    return odd;
}

void keepOddBreaks(ClipSearch::Haystack& haystack, quint16 known, const QList<quint16>& odd)
{
    if (odd.size() <= oddBreaksInMask) {
        haystack.mask = known;
        for (qsizetype k = 0; k < odd.size(); ++k)
            haystack.mask |= quint64(odd[k]) << (16 * (k + 1));
        return;
    }
    QByteArray out(qsizetype(sizeof(quint16)) * (odd.size() + 1), Qt::Uninitialized);
    auto* units = reinterpret_cast<quint16*>(out.data());
    units[0] = known;
    std::copy(odd.cbegin(), odd.cend(), units + 1);
    haystack.bytes = std::move(out);
}

// Scripts whose breaks the boundary finder works out over each whole run of
// the script (neighbouring emoji, marks and punctuation included): there the
// breaks of the text up to a match can differ from the whole text's.
bool breaksOverRuns(char32_t scalar)
{
    switch (QChar::script(scalar)) {
    case QChar::Script_Devanagari:
    case QChar::Script_Bengali:
    case QChar::Script_Gurmukhi:
    case QChar::Script_Gujarati:
    case QChar::Script_Oriya:
    case QChar::Script_Tamil:
    case QChar::Script_Telugu:
    case QChar::Script_Kannada:
    case QChar::Script_Malayalam:
    case QChar::Script_Sinhala:
    case QChar::Script_Thai:
    case QChar::Script_Lao:
    case QChar::Script_Tibetan:
    case QChar::Script_Myanmar:
    case QChar::Script_Khmer:
        return true;
    default:
        return false;
    }
}

// Keeps the odd breaks of the haystack's text, known until clusters pass
// `cap`, the text ends, a character of a script that breaks over runs, or
// oddBreaksReach units.
void findOddBreaks(ClipSearch::Haystack& haystack, qsizetype cap)
{
    const QStringView text = haystack.folded;
    const qsizetype n = text.size();
    const char16_t* units = text.utf16();
    qsizetype plain = 0;
    while (plain < n) {
        qsizetype width = 1;
        if (breaksOverRuns(scalarAt(text, plain, &width)))
            break;
        plain += width;
    }
    plain = std::min(plain, n);
    if (plain <= haystack.loneUnits)
        return;
    QList<quint16> odd;
    // The boundary finder works over all of the text it is given, so give it
    // growing prefixes.
    for (qsizetype reach = std::min<qsizetype>(plain, 4096);; reach = std::min({plain, reach * 4, oddBreaksReach})) {
        const qsizetype length = splitsPair(text, reach) ? reach - 1 : reach;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.first(length));
        odd.clear();
        qsizetype next = finder.toNextBoundary();
        qsizetype clusters = 1;
        for (qsizetype i = 1; i < length; ++i) {
            while (next >= 0 && next < i)
                next = finder.toNextBoundary();
            const bool breaks = next == i;
            if (breaks != startsCharacter(units, i))
                odd.append(quint16(i));
            if (breaks && ++clusters > cap) {
                // Every offset past this one has more than `cap` clusters
                // before it, unless a script that breaks over runs follows.
                return keepOddBreaks(haystack, quint16(plain == n ? pastCap | i : i), odd);
            }
        }
        if (reach == n)
            return keepOddBreaks(haystack, knownEverywhere, odd);
        if (reach == plain || reach >= oddBreaksReach)
            return keepOddBreaks(haystack, quint16(length), odd);
    }
}

// Grapheme clusters before `offset`, no further than `cap`, where the odd
// breaks are known: one per character, less the joins, plus the odd breaks
// elsewhere.
qsizetype clustersWithOddBreaks(QStringView text, qsizetype offset, qsizetype cap, const OddBreaks& odd)
{
    const char16_t* units = text.utf16();
    // Past this many characters at least `cap` clusters remain whatever joins.
    const qsizetype enough = cap + odd.count;
    qsizetype count = 0;
    for (qsizetype i = 0; i < offset; ++i) {
        count += startsCharacter(units, i);
        if (count >= enough)
            return cap;
    }
    const quint16* at = odd.at();
    for (qsizetype k = 0; k < odd.count && at[k] < offset; ++k)
        count += startsCharacter(units, at[k]) ? -1 : 1;
    return std::min(count, cap);
}

// Grapheme clusters before `offset`, counted no further than `cap`: only the
// first few thousand matter for the distance penalty. The first `loneUnits`
// units are known to hold scalars that each stand alone; `odd` tells where
// the clusters differ from one per character, if known.
qsizetype graphemesBefore(QStringView text, qsizetype offset, qsizetype cap, qsizetype loneUnits,
                          const OddBreaks& odd)
{
    if (offset <= loneUnits)
        return loneClustersBefore(text, offset, cap);
    if (loneClustersBefore(text, loneUnits, cap) >= cap)
        return cap;
    if (odd.covers(offset) && !splitsPair(text, offset))
        return clustersWithOddBreaks(text, offset, cap, odd);

    // Most text is made of scalars that each stand alone; the boundary finder
    // is only needed past the first one that may join another.
    qsizetype count = 0;
    for (qsizetype i = 0; i < offset;) {
        if (count >= cap)
            return cap;
        qsizetype units = 1;
        const char32_t scalar = scalarAt(text, i, &units);
        if (!standsAlone(scalar)) {
            count = -1;
            break;
        }
        i += units;
        if (scalar == '\r' && i < offset && text[i] == u'\n')
            ++i;
        ++count;
    }
    if (count >= 0)
        return std::min(count, cap);

    // The boundary finder works over all of the text it is given, so give it
    // growing prefixes.
    qsizetype prefix = 4096;
    for (;;) {
        const qsizetype length = std::min(offset, prefix);
        const qsizetype clusters = graphemesIn(text.first(length));
        if (length == offset)
            return std::min(clusters, cap);
        // A prefix cut short may end inside a cluster, hence the margin of one.
        if (clusters > cap)
            return cap;
        prefix *= 4;
    }
}

// The first scalar of the grapheme cluster that ends at `offset`.
char32_t scalarOfClusterBefore(QStringView text, qsizetype offset, qsizetype loneUnits)
{
    qsizetype units = 1;
    const char32_t last = scalarBefore(text, offset, &units);
    if (offset <= loneUnits)
        return last == '\n' && offset >= 2 && text[offset - 2] == u'\r' ? char32_t('\r') : last;
    if (standsAlone(last)) {
        const qsizetype start = offset - units;
        if (start == 0)
            return last;
        const char32_t previous = scalarBefore(text, start, &units);
        const auto type = u_getIntPropertyValue(UChar32(previous), UCHAR_GRAPHEME_CLUSTER_BREAK);
        if (last == '\n' && previous == '\r')
            return previous;
        if (type != U_GCB_PREPEND && type != U_GCB_ZWJ)
            return last;
    }

    // A cluster longer than this is cut; its first scalar then is a mark,
    // which is no letter or number either way.
    constexpr qsizetype lookBehind = 64;
    const qsizetype from = std::max<qsizetype>(0, offset - lookBehind);
    const QStringView tail = text.sliced(from, offset - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail);
    finder.toEnd();
    const qsizetype clusterStart = std::max<qsizetype>(0, finder.toPreviousBoundary());
    return scalarAt(tail, clusterStart, &units);
}

bool hasSurrogates(QStringView text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
}

bool isAlphanumericScalar(char32_t scalar)
{
    return QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar);
}

QList<char32_t> scalarsOf(QStringView text, qsizetype limit)
{
    QList<char32_t> out;
    out.reserve(std::min(text.size(), limit));
    forEachScalar(text, [&](char32_t scalar) {
        if (out.size() >= limit)
            return false;
        out.append(scalar);
        return true;
    });
    return out;
}

std::optional<int> fuzzyScore(qsizetype windowLength, qsizetype needleLength, bool atWordStart)
{
    const qsizetype extra = windowLength - needleLength;
    if (extra > 2 * needleLength)
        return std::nullopt;
    int score = fuzzyBase - fuzzyPerExtra * int(extra);
    if (atWordStart)
        score += fuzzyWordStartBonus;
    return std::max(score, 1);
}

// One word against a haystack that is not all ASCII. The literal position
// counts grapheme clusters of `folded`; the fuzzy window indexes the scalars
// of `head`.
std::optional<int> scoreGeneral(const QString& word, const QList<char32_t>& wordScalars,
                                const ClipSearch::Haystack& haystack)
{
    if (word.isEmpty())
        return std::nullopt;

    const auto* units = reinterpret_cast<const char16_t*>(word.utf16());
    const qsizetype offset = !haystack.filter || haystack.filter->mayHold(units, word.size())
        ? findExact(haystack.folded, word) // UTF-16 units
        : -1;
    if (offset == 0)
        return scoreAtStart;
    if (offset > 0) {
        const qsizetype position =
            graphemesBefore(haystack.folded, offset, distanceCap, haystack.loneUnits, oddBreaksOf(haystack));
        const char32_t before = scalarOfClusterBefore(haystack.folded, offset, haystack.loneUnits);
        const int base = QChar::isLetterOrNumber(before) ? scoreInsideWord : scoreAtWordStart;
        return base - distancePenalty(position);
    }

    const qsizetype count = wordScalars.size();
    if (count < 3)
        return std::nullopt;
    if (haystack.head.isEmpty()) {
        // The window's units are its scalars, none of them a surrogate, so a
        // word with one never matches.
        if (hasSurrogates(word))
            return std::nullopt;
        const auto* hay = reinterpret_cast<const char16_t*>(haystack.folded.utf16());
        const auto window = ClipSearch::tightestWindowWithin(
            std::span<const char16_t>(units, size_t(count)),
            std::span<const char16_t>(hay, size_t(std::min<qsizetype>(haystack.folded.size(), ClipSearch::fuzzyWindow))),
            3 * count);
        if (!window)
            return std::nullopt;
        const bool atWordStart = window->start == 0 || !isAlphanumericScalar(hay[window->start - 1]);
        return fuzzyScore(window->length, count, atWordStart);
    }
    // Longer windows than three times the word fail the extra-letters limit.
    const auto window = ClipSearch::tightestWindowWithin(
        std::span<const char32_t>(wordScalars.constData(), size_t(count)),
        std::span<const char32_t>(haystack.head.constData(), size_t(haystack.head.size())), 3 * count);
    if (!window)
        return std::nullopt;
    const bool atWordStart = window->start == 0 || !isAlphanumericScalar(haystack.head[window->start - 1]);
    return fuzzyScore(window->length, count, atWordStart);
}

// A text folded cluster by cluster, with each cluster's place in the original
// so that matches in the folded text map back to whole original characters.
// All offsets are UTF-16 units; cluster lists hold one extra end entry.
struct FoldedText {
    QString folded;
    bool identity = false;         // ASCII text folds unit for unit
    QList<qsizetype> originalStart; // per cluster, in the original text
    QList<qsizetype> foldedStart;   // per cluster, in `folded`

    explicit FoldedText(QStringView text)
    {
        if (QtPrivate::isAscii(text)) {
            folded = lowerAsciiText(text);
            identity = true;
            return;
        }
        folded.reserve(text.size());
        originalStart.reserve(text.size() + 1);
        foldedStart.reserve(text.size() + 1);
        // Most clusters are one scalar, and a text repeats few of them.
        QHash<char32_t, QString> foldedScalars;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype start = 0;
        for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
            const QStringView cluster = text.sliced(start, end - start);
            originalStart.append(start);
            foldedStart.append(folded.size());
            qsizetype units = 0;
            const char32_t first = scalarAt(cluster, 0, &units);
            if (units == cluster.size() && first < 0x80) {
                folded.append(QChar(lowerAscii(char16_t(first))));
            } else if (units == cluster.size()) {
                auto it = foldedScalars.find(first);
                if (it == foldedScalars.end())
                    it = foldedScalars.insert(first, foldGeneral(cluster));
                folded.append(*it);
            } else {
                folded.append(QtPrivate::isAscii(cluster) ? lowerAsciiText(cluster) : foldGeneral(cluster));
            }
            start = end;
        }
        originalStart.append(text.size());
        foldedStart.append(folded.size());
    }


    QStringView clusterFolded(qsizetype cluster) const
    {
        if (identity)
            return QStringView(folded).sliced(cluster, 1);
        return QStringView(folded).sliced(foldedStart[cluster], foldedStart[cluster + 1] - foldedStart[cluster]);
    }

    ClipSearch::Range clusterRange(qsizetype first, qsizetype last) const
    {
        if (identity)
            return {first, last - first + 1};
        return {originalStart[first], originalStart[last + 1] - originalStart[first]};
    }

    qsizetype foldedOffset(qsizetype cluster) const { return identity ? cluster : foldedStart[cluster]; }

    // The first cluster from `cluster` on that folds to exactly `character`,
    // or -1. Every such cluster's folding starts with it, so a substring search
    // over the folded text skips the rest.
    qsizetype nextClusterFoldingTo(QStringView character, qsizetype cluster) const
    {
        qsizetype from = foldedOffset(cluster);
        while (from < folded.size()) {
            const qsizetype hit = findExact(QStringView(folded).sliced(from), character);
            if (hit < 0)
                return -1;
            const qsizetype candidate = clusterAt(from + hit);
            if (clusterFolded(candidate) == character)
                return candidate;
            from = foldedOffset(candidate + 1);
        }
        return -1;
    }

    // The cluster that the folded unit at `offset` came from.
    qsizetype clusterAt(qsizetype offset) const
    {
        if (identity)
            return offset;
        const auto it = std::upper_bound(foldedStart.cbegin(), foldedStart.cend() - 1, offset);
        return qsizetype(it - foldedStart.cbegin()) - 1;
    }
};

QList<QStringView> graphemesOf(QStringView text)
{
    QList<QStringView> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        out.append(text.sliced(start, end - start));
        start = end;
    }
    return out;
}

template <typename T>
QExplicitlySharedDataPointer<const ClipSearch::UnitFilter> unitFilterOf(const T* units, qsizetype n)
{
    if (n <= ClipSearch::filterAbove)
        return {};
    auto* filter = new ClipSearch::UnitFilter;
    for (qsizetype i = 0; i < n; ++i) {
        filter->add(char16_t(units[i]));
        if (i + 1 < n)
            filter->add(char16_t(units[i]), char16_t(units[i + 1]));
    }
    return QExplicitlySharedDataPointer<const ClipSearch::UnitFilter>(filter);
}

// Whether `needle` is a subsequence of `haystack`.
template <typename T>
bool inOrder(const T* needle, qsizetype m, const T* haystack, qsizetype n)
{
    qsizetype at = 0;
    for (qsizetype k = 0; k < m; ++k) {
        if constexpr (sizeof(T) == 1) {
            const void* hit = at < n ? std::memchr(haystack + at, static_cast<unsigned char>(needle[k]), size_t(n - at))
                                     : nullptr;
            if (!hit)
                return false;
            at = static_cast<const T*>(hit) - haystack + 1;
        } else {
            while (at < n && haystack[at] != needle[k])
                ++at;
            if (at == n)
                return false;
            ++at;
        }
    }
    return true;
}

} // namespace

QString ClipSearch::fold(QStringView text)
{
    if (QtPrivate::isAscii(text))
        return lowerAsciiText(text);
    return foldGeneral(text);
}

QStringList ClipSearch::words(QStringView text)
{
    const QString folded = fold(text);
    QStringList out;
    qsizetype start = -1;
    for (qsizetype i = 0; i <= folded.size(); ++i) {
        // Every whitespace character is in the BMP, so code units suffice.
        const bool space = i == folded.size() || folded[i].isSpace();
        if (space && start >= 0) {
            out.append(folded.sliced(start, i - start));
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return out;
}

quint64 ClipSearch::mask(QByteArrayView bytes)
{
    quint64 bits = 0;
    for (const char c : bytes) {
        const auto b = uchar(c);
        if (b >= 'a' && b <= 'z')
            bits |= quint64(1) << (b - 'a');
        else if (b >= '0' && b <= '9')
            bits |= quint64(1) << (26 + b - '0');
    }
    return bits;
}

ClipSearch::Haystack::Haystack(const QString& text)
{
    QString foldedText = ClipSearch::fold(text);
    ascii = QtPrivate::isAscii(QStringView(foldedText));
    if (ascii) {
        // The search reads ASCII text as bytes only.
        bytes = foldedText.toLatin1();
        mask = ClipSearch::mask(QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), fuzzyWindow)));
        filter = unitFilterOf(bytes.constData(), bytes.size());
    } else {
        folded = std::move(foldedText);
        // Without a surrogate in the window, its units are its scalars.
        if (hasSurrogates(QStringView(folded).first(std::min<qsizetype>(folded.size(), fuzzyWindow)))) {
            head = scalarsOf(folded, fuzzyWindow);
            head.squeeze();
        }
        // Counting stops at distanceCap clusters, which so many lone units always hold.
        loneUnits = qint32(loneUnitsOf(folded, 4 * distanceCap));
        // Past the lone units clusters are counted with the odd breaks.
        if (loneUnits < folded.size() && loneUnits < 4 * distanceCap)
            findOddBreaks(*this, distanceCap);
        filter = unitFilterOf(reinterpret_cast<const char16_t*>(folded.utf16()), folded.size());
        // Folding leaves spare capacity behind; haystacks are kept for long.
        folded.squeeze();
    }
}

QList<qsizetype> ClipSearch::Haystack::oddBreaks() const
{
    if (ascii)
        return {};
    const OddBreaks odd = oddBreaksOf(*this);
    return QList<qsizetype>(odd.at(), odd.at() + odd.count);
}

bool ClipSearch::UnitFilter::mayHold(const char* word, qsizetype n) const
{
    for (qsizetype i = 0; i < n; ++i) {
        if (!has(unitBit(uchar(word[i]))) || (i + 1 < n && !has(pairBit(uchar(word[i]), uchar(word[i + 1])))))
            return false;
    }
    return true;
}

bool ClipSearch::UnitFilter::mayHold(const char16_t* word, qsizetype n) const
{
    for (qsizetype i = 0; i < n; ++i) {
        if (!has(unitBit(word[i])) || (i + 1 < n && !has(pairBit(word[i], word[i + 1]))))
            return false;
    }
    return true;
}

ClipSearch::Query::Query(const QStringList& foldedWords)
    : words(foldedWords)
{
    bytes.reserve(words.size());
    ascii.reserve(words.size());
    masks.reserve(words.size());
    scalars.reserve(words.size());
    for (const QString& word : words) {
        const QByteArray utf8 = word.toUtf8();
        bytes.append(utf8);
        ascii.append(std::all_of(utf8.cbegin(), utf8.cend(), [](char c) { return uchar(c) < 0x80; }));
        masks.append(ClipSearch::mask(utf8));
        scalars.append(scalarsOf(word, word.size()));
    }
}

std::optional<int> ClipSearch::Query::score(const Haystack& haystack) const
{
    int total = 0;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const auto word = scoreWord(*this, i, haystack);
        if (!word)
            return std::nullopt;
        total += *word;
    }
    return total;
}

std::optional<int> ClipSearch::scoreWord(const Query& query, qsizetype i, const Haystack& haystack)
{
    return haystack.ascii ? scoreASCII(query.bytes[i], query.ascii[i], query.masks[i], haystack)
                          : scoreGeneral(query.words[i], query.scalars[i], haystack);
}

std::optional<int> ClipSearch::scoreForNarrowing(const Query& query, const Haystack& haystack, bool& longer)
{
    longer = false;
    const qsizetype last = query.words.size() - 1;
    int total = 0;
    for (qsizetype i = 0; i < last; ++i) {
        const auto word = scoreWord(query, i, haystack);
        if (!word)
            return std::nullopt;
        total += *word;
    }
    if (last < 0) {
        longer = true;
        return total;
    }
    if (const auto word = scoreWord(query, last, haystack)) {
        longer = true;
        return total + *word;
    }
    // A longer last word can only match fuzzily, so its start, this word,
    // lies in order within the fuzzy window.
    if (haystack.ascii) {
        const QByteArray& word = query.bytes[last];
        const qsizetype window = std::min<qsizetype>(haystack.bytes.size(), fuzzyWindow);
        longer = query.ascii[last] && (query.masks[last] & ~haystack.mask) == 0
            && inOrder(word.constData(), word.size(), haystack.bytes.constData(), window);
    } else if (haystack.head.isEmpty()) {
        const QString& word = query.words[last];
        const qsizetype window = std::min<qsizetype>(haystack.folded.size(), fuzzyWindow);
        longer = !hasSurrogates(word)
            && inOrder(reinterpret_cast<const char16_t*>(word.utf16()), word.size(),
                       reinterpret_cast<const char16_t*>(haystack.folded.utf16()), window);
    } else {
        const QList<char32_t>& word = query.scalars[last];
        longer = inOrder(word.constData(), word.size(), haystack.head.constData(), haystack.head.size());
    }
    return std::nullopt;
}

std::optional<int> ClipSearch::score(const QStringList& foldedWords, const Haystack& haystack)
{
    return Query(foldedWords).score(haystack);
}

// Offsets here are byte offsets into the haystack's `bytes`.
std::optional<int> ClipSearch::scoreASCII(QByteArrayView word, bool wordIsASCII, quint64 wordMask,
                                          const Haystack& haystack)
{
    const qsizetype n = word.size();
    if (n == 0)
        return std::nullopt;
    const QByteArray& bytes = haystack.bytes;
    const qsizetype size = bytes.size();
    const bool lettersMissing = (wordMask & ~haystack.mask) != 0;

    // When the mask covers the whole text, a missing letter rules out the
    // literal match as well as the fuzzy one; bytes of a word that is not
    // ASCII never occur in an ASCII text at all.
    if ((size <= fuzzyWindow && lettersMissing) || !wordIsASCII)
        return std::nullopt;

    if (size >= n && (!haystack.filter || haystack.filter->mayHold(word.data(), n))) {
        const qsizetype p = findExact(bytes.constData(), size, word.data(), n);
        if (p >= 0) {
            if (p == 0)
                return scoreAtStart;
            const int base = isAsciiAlnum(uchar(bytes[p - 1])) ? scoreInsideWord : scoreAtWordStart;
            return base - distancePenalty(p);
        }
    }

    if (n < 3 || lettersMissing)
        return std::nullopt;
    const QByteArrayView window = QByteArrayView(bytes).first(std::min<qsizetype>(size, fuzzyWindow));
    const auto found = ClipSearch::tightestWindowWithin(std::span<const char>(word.data(), size_t(n)),
                                                        std::span<const char>(window.data(), size_t(window.size())),
                                                        3 * n);
    if (!found)
        return std::nullopt;
    const bool atWordStart = found->start == 0 || !isAsciiAlnum(uchar(window[found->start - 1]));
    return fuzzyScore(found->length, n, atWordStart);
}

QList<ClipSearch::Range> ClipSearch::highlights(QStringView query, QStringView text)
{
    const QStringList queryWords = words(query);
    QList<Range> ranges;
    if (queryWords.isEmpty() || text.isEmpty())
        return ranges;

    const FoldedText folded(text);
    for (const QString& word : queryWords) {
        const qsizetype hit = findExact(folded.folded, word);
        if (hit >= 0) {
            ranges.append(folded.clusterRange(folded.clusterAt(hit), folded.clusterAt(hit + word.size() - 1)));
            continue;
        }

        // Letters in order, greedily, over the whole text: the first
        // occurrence of each character of the word after the previous one.
        const QList<QStringView> characters = graphemesOf(word);
        if (characters.size() < 3)
            continue;
        QList<Range> found;
        for (qsizetype c = 0; found.size() < characters.size(); ++c) {
            c = folded.nextClusterFoldingTo(characters[found.size()], c);
            if (c < 0)
                break;
            found.append(folded.clusterRange(c, c));
        }
        if (found.size() == characters.size())
            ranges.append(found);
    }
    return ranges;
}

} // namespace pemzo
