/*
 * Finds the first link in free text with one regular expression and then corrects what the
 * expression cannot judge. firstMatch() takes a candidate, has trimmedLength() cut the sentence
 * punctuation off its end, and accepts or rejects it by the named group that matched. A rejected
 * candidate moves the search one character on, and an accepted one gets a scheme if it lacks one.
 * firstLink() narrows the result to a valid URL.
 */
#include "PemzoSyncCore/Clips/LinkDetector.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace pemzo {

namespace {

// A bare name only counts as a domain when it ends in a top-level domain
// people actually use, so "readme.txt" or "v1.2" stay plain text.
const QSet<QString>& knownTopLevelDomains()
{
    // Built once, on first use, and shared by later calls. The entries are lower case, so a caller
    // has to lower the case of a name before looking it up.
    static const QSet<QString> domains = [] {
        const QString generic = QStringLiteral(
            "com net org edu gov mil int info biz name pro aero coop museum mobi asia tel travel jobs cat post arpa "
            "app dev page blog shop store online site tech cloud xyz top club live news email link today space website "
            "world life design art agency digital studio media network systems solutions company services support zone "
            "works wiki global group center social fun team tools software codes guru expert academy school "
            "university events photo photos video music game games chat help host hosting domains");
        // ISO 3166-1 alpha-2 codes in use as country domains, plus "uk" and "eu".
        const QString country = QStringLiteral(
            "ac ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bm bn bo br bs bt bw by bz "
            "ca cc cd cf cg ch ci ck cl cm cn co cr cu cv cw cx cy cz de dj dk dm do dz ec ee eg er es et eu fi fj fk "
            "fm fo fr ga gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu id ie il im in io iq ir "
            "is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mg mh mk "
            "ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pe pf pg ph pk pl "
            "pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sk sl sm sn so sr ss st sv sx sy sz tc td "
            "tf tg th tj tk tl tm tn to tr tt tv tw tz ua ug uk us uy uz va vc ve vg vi vn vu wf ws ye yt za zm zw");
        QSet<QString> all;
        for (const QString& list : {generic, country}) {
            for (const QString& domain : list.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                all.insert(domain);
        }
        return all;
    }();
    return domains;
}

const QRegularExpression& linkPattern()
{
    // Alternatives in the order a tie at one position is decided. Each starts
    // only at a word boundary, so no match begins inside a word or a longer name.
    static const QRegularExpression pattern(
        QStringLiteral(
            "(?<scheme>(?<![\\p{L}\\p{N}+.\\-])[a-z][a-z0-9+.\\-]*://[^\\s<>\"“”«»]*)"
            "|(?<mailto>(?<![\\p{L}\\p{N}+.\\-])mailto:[^\\s<>\"“”«»]*)"
            "|(?<email>(?<![\\p{L}\\p{N}._%+\\-])[a-z0-9._%+\\-]+@LABEL(?:\\.LABEL)*\\.[a-z]{2,63}(?![\\p{L}\\p{N}\\-]))"
            "|(?<www>(?<![\\p{L}\\p{N}._@/\\-])www\\.LABEL(?:\\.LABEL)*(?::[0-9]{1,5})?(?:[/?#][^\\s<>\"“”«»]*)?)"
            "|(?<bare>(?<![\\p{L}\\p{N}._@/\\-])(?:LABEL\\.)+(?<tld>[a-z]{2,63})(?![\\p{L}\\p{N}\\-@])"
            "(?::[0-9]{1,5})?(?:[/?#][^\\s<>\"“”«»]*)?)")
            .replace(QStringLiteral("LABEL"), QStringLiteral("[a-z0-9](?:[a-z0-9\\-]{0,61}[a-z0-9])?")),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return pattern;
}

// Drops what ends a sentence rather than the link: trailing punctuation and
// closing brackets that were not opened inside the link.
qsizetype trimmedLength(QStringView link)
{
    static const QString trailing = QStringLiteral(".,;:!?'\"’”»…");
    qsizetype length = link.size();
    while (length > 0) {
        const QChar last = link[length - 1];
        if (trailing.contains(last)) {
            --length;
            continue;
        }
        QChar opening;
        if (last == QLatin1Char(')'))
            opening = QLatin1Char('(');
        else if (last == QLatin1Char(']'))
            opening = QLatin1Char('[');
        else if (last == QLatin1Char('}'))
            opening = QLatin1Char('{');
        if (opening.isNull())
            break;
        const QStringView kept = link.left(length);
        // A closing bracket stays while it has a partner. For "a.com/x_(y))." the full stop goes
        // first, then two closing brackets against one opening drop the last, and the remaining
        // pair ends the loop at "a.com/x_(y)".
        if (kept.count(last) <= kept.count(opening))
            break;
        --length;
    }
    return length;
}

} // namespace

namespace LinkDetector {

std::optional<Match> firstMatch(const QString& text)
{
    const QRegularExpression& pattern = linkPattern();
    qsizetype offset = 0;
    while (offset < text.size()) {
        // Searching from an offset still lets the lookbehinds see the text before it. After
        // "readme.txt" is rejected at its first letter, "eadme.txt" is therefore not taken for a
        // new name.
        const QRegularExpressionMatch found = pattern.match(text, offset);
        if (!found.hasMatch())
            return std::nullopt;

        const qsizetype start = found.capturedStart();
        const qsizetype length = trimmedLength(found.capturedView());
        const QString matched = text.mid(start, length);
        QString prefix;
        bool accepted = true;
        if (found.hasCaptured(u"scheme")) {
            // A scheme with nothing after "://" is no link yet.
            accepted = !matched.endsWith(QLatin1String("://"));
        } else if (found.hasCaptured(u"mailto")) {
            // "mailto:" has 7 characters, so at least one more must follow. A bare "mailto:" has
            // already lost its colon to the trimming and fails as well.
            accepted = matched.size() > 7;
        } else if (found.hasCaptured(u"email")) {
            prefix = QStringLiteral("mailto:");
        } else if (found.hasCaptured(u"www")) {
            prefix = QStringLiteral("http://");
        } else {
            // The expression ignores case but the set does not, so "Example.COM" is looked up as
            // "com".
            accepted = knownTopLevelDomains().contains(found.captured(u"tld").toLower());
            prefix = QStringLiteral("http://");
        }
        if (!accepted) {
            offset = start + 1;
            continue;
        }

        Match match;
        match.text = prefix + matched;
        match.url = QUrl(match.text);
        match.position = start;
        match.length = length;
        return match;
    }
    return std::nullopt;
}

std::optional<QUrl> firstLink(const QString& text)
{
    const std::optional<Match> match = firstMatch(text);
    // The search ends at the first match, so an invalid URL there gives nothing even when another
    // link follows.
    if (!match || !match->url.isValid())
        return std::nullopt;
    return match->url;
}

} // namespace LinkDetector

} // namespace pemzo
