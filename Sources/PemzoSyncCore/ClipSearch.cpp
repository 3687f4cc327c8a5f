#include "PemzoSyncCore/ClipSearch.h"

#include <QChar>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>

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

void appendScalar(QString& out, char32_t scalar)
{
    if (QChar::requiresSurrogates(scalar)) {
        out.append(QChar(QChar::highSurrogate(scalar)));
        out.append(QChar(QChar::lowSurrogate(scalar)));
    } else {
        out.append(QChar(char16_t(scalar)));
    }
}

// Full case folding (ß to ss, ligatures split), which QString::toCaseFolded
// does not do.
QString fullCaseFolded(const QString& text)
{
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

// Width, accent and case folding of text that is not plain ASCII:
// full- and half-width forms to their ordinary forms, canonical decomposition
// with the non-spacing marks dropped, full case folding, then recomposition so
// that scripts such as Hangul keep their usual scalars.
QString foldGeneral(QStringView text)
{
    QString widthFolded;
    widthFolded.reserve(text.size());
    forEachScalar(text, [&](char32_t scalar) {
        const auto tag = scalar < 0x80 ? QChar::NoDecomposition : QChar::decompositionTag(scalar);
        if (tag == QChar::Wide || tag == QChar::Narrow)
            widthFolded.append(QChar::decomposition(scalar));
        else
            appendScalar(widthFolded, scalar);
        return true;
    });

    const QString decomposed = widthFolded.normalized(QString::NormalizationForm_D);
    QString unmarked;
    unmarked.reserve(decomposed.size());
    forEachScalar(decomposed, [&](char32_t scalar) {
        if (QChar::category(scalar) != QChar::Mark_NonSpacing)
            appendScalar(unmarked, scalar);
        return true;
    });
    return fullCaseFolded(unmarked).normalized(QString::NormalizationForm_C);
}

qsizetype graphemesIn(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Grapheme clusters before `offset`, counted no further than `cap`: only the
// first few thousand matter for the distance penalty, and the boundary finder
// works over all of the text it is given.
qsizetype graphemesBefore(QStringView text, qsizetype offset, qsizetype cap)
{
    qsizetype prefix = 4096;
    for (;;) {
        const qsizetype length = std::min(offset, prefix);
        const qsizetype count = graphemesIn(text.first(length));
        // A prefix cut short may end inside a cluster, hence the margin of one.
        if (length == offset)
            return std::min(count, cap);
        if (count > cap)
            return cap;
        prefix *= 4;
    }
}

// The first scalar of the grapheme cluster that ends at `offset`.
char32_t scalarOfClusterBefore(QStringView text, qsizetype offset)
{
    // A cluster longer than this is cut; its first scalar then is a mark,
    // which is no letter or number either way.
    constexpr qsizetype lookBehind = 64;
    const qsizetype from = std::max<qsizetype>(0, offset - lookBehind);
    const QStringView tail = text.sliced(from, offset - from);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, tail);
    finder.toEnd();
    const qsizetype clusterStart = std::max<qsizetype>(0, finder.toPreviousBoundary());
    char32_t first = 0;
    forEachScalar(tail.sliced(clusterStart), [&](char32_t scalar) {
        first = scalar;
        return false;
    });
    return first;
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

    const qsizetype offset = haystack.folded.indexOf(word); // UTF-16 units
    if (offset == 0)
        return scoreAtStart;
    if (offset > 0) {
        const qsizetype position = graphemesBefore(haystack.folded, offset, distanceCap);
        const char32_t before = scalarOfClusterBefore(haystack.folded, offset);
        const int base = QChar::isLetterOrNumber(before) ? scoreInsideWord : scoreAtWordStart;
        return base - distancePenalty(position);
    }

    const qsizetype count = wordScalars.size();
    if (count < 3)
        return std::nullopt;
    const auto window = ClipSearch::tightestWindow(std::span<const char32_t>(wordScalars.constData(), size_t(count)),
                                                   std::span<const char32_t>(haystack.head.constData(),
                                                                             size_t(haystack.head.size())));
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
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype start = 0;
        for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
            const QStringView cluster = text.sliced(start, end - start);
            originalStart.append(start);
            foldedStart.append(folded.size());
            folded.append(QtPrivate::isAscii(cluster) ? lowerAsciiText(cluster) : foldGeneral(cluster));
            start = end;
        }
        originalStart.append(text.size());
        foldedStart.append(folded.size());
    }

    qsizetype clusterCount() const { return identity ? folded.size() : originalStart.size() - 1; }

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
    : folded(ClipSearch::fold(text))
{
    ascii = QtPrivate::isAscii(QStringView(folded));
    if (ascii) {
        bytes = folded.toLatin1();
        mask = ClipSearch::mask(QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), fuzzyWindow)));
    } else {
        head = scalarsOf(folded, fuzzyWindow);
    }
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
        const auto word = haystack.ascii ? ClipSearch::scoreASCII(bytes[i], ascii[i], masks[i], haystack)
                                         : scoreGeneral(words[i], scalars[i], haystack);
        if (!word)
            return std::nullopt;
        total += *word;
    }
    return total;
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
    // literal match as well as the fuzzy one.
    if (size <= fuzzyWindow && lettersMissing)
        return std::nullopt;

    if (size >= n) {
        const void* hit = memmem(bytes.constData(), size_t(size), word.data(), size_t(n));
        if (hit) {
            const qsizetype p = static_cast<const char*>(hit) - bytes.constData();
            if (p == 0)
                return scoreAtStart;
            const int base = isAsciiAlnum(uchar(bytes[p - 1])) ? scoreInsideWord : scoreAtWordStart;
            return base - distancePenalty(p);
        }
    }

    if (!wordIsASCII || n < 3 || lettersMissing)
        return std::nullopt;
    const QByteArrayView window = QByteArrayView(bytes).first(std::min<qsizetype>(size, fuzzyWindow));
    const auto found = tightestWindow(word, window);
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
        const qsizetype hit = folded.folded.indexOf(word);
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
        const qsizetype clusters = folded.clusterCount();
        for (qsizetype c = 0; c < clusters && found.size() < characters.size(); ++c) {
            if (folded.clusterFolded(c) == characters[found.size()])
                found.append(folded.clusterRange(c, c));
        }
        if (found.size() == characters.size())
            ranges.append(found);
    }
    return ranges;
}

} // namespace pemzo
