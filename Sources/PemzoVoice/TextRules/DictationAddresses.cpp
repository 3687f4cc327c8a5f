#include "PemzoVoice/TextRules/Dictation.h"

#include <algorithm>

namespace pemzo {

namespace {

using Items = QList<SpokenWord>;

// Punctuation after a word ends an address there, and a stop word is never taken as part of one.
bool isAddressPart(const SpokenWord& item)
{
    return item.punct.isEmpty() && Dictation::full(Dictation::addressPart(), item.core)
        && !Dictation::stop().contains(item.norm);
}

// Evidence that a local part at a domain outside the webmail ones is an
// address: a mark or digit in it, a role mailbox, or "email" said before it.
bool looksLikeMail(const QString& local, const Items& items, int localStart)
{
    const bool marked = std::any_of(local.begin(), local.end(), [](QChar c) {
        return c == u'.' || c == u'_' || c == u'-' || c.isNumber();
    });
    if (marked || Dictation::mailboxes().contains(local))
        return true;
    // The search covers all items of the piece before the local part, not only the nearest word.
    return std::any_of(items.begin(), items.begin() + localStart,
                       [](const SpokenWord& item) { return Dictation::emailKeywords().contains(item.norm); });
}

// Item h is "at" and j the word after it. Gives where the address now stands.
std::optional<int> joinMail(Items& items, int h, int j)
{
    const SpokenWord& host = items[j];
    if (!Dictation::full(Dictation::domain(), host.core) || !isAddressPart(items[h - 1]))
        return std::nullopt;
    // Steps back over pairs of joiner and part. In "jo dot smith at gmail.com", h is 3 and u goes
    // from 2 to 0; u >= 2 keeps items[u - 2] in range.
    int u = h - 1;
    while (u >= 2 && Dictation::joiners().contains(items[u - 1].norm) && items[u - 1].punct.isEmpty()
           && isAddressPart(items[u - 2]))
        u -= 2;
    QString local;
    for (int k = u; k < h; ++k) {
        const auto joiner = Dictation::joiners().constFind(items[k].norm);
        if (joiner != Dictation::joiners().constEnd())
            local.append(*joiner);
        else
            local.append(items[k].core);
    }
    // Lower case is needed before the lookups, whose sets hold lower case only.
    local = local.toLower();
    const QString hostName = host.core.toLower();
    // A webmail domain is proof enough; "meet sam at example.com" has no such evidence and stays
    // as words. Nothing has been changed yet, so a refusal leaves the list intact.
    if (!Dictation::mailDomains().contains(hostName) && !looksLikeMail(local, items, u))
        return std::nullopt;
    items[u] = SpokenWord(local + u'@' + hostName + host.punct);
    // Drops everything after u up to and including the host, whose punctuation the new word
    // already carries.
    items.remove(u + 1, j - u);
    return u;
}

// Item h is "slash" and j the word after it; a domain before it gains a path.
bool joinPath(Items& items, int h, int j)
{
    const SpokenWord& base = items[h - 1];
    const SpokenWord& part = items[j];
    // Only the part before the first slash is tested as a domain, so a base that has already
    // gained a path can gain another.
    if (!base.punct.isEmpty() || !Dictation::full(Dictation::domain(), QStringView(base.core).split(u'/').first())
        || !Dictation::full(Dictation::addressPart(), part.core))
        return false;
    items[h - 1] = SpokenWord(base.core + u'/' + part.core.toLower() + part.punct);
    items.remove(h, 2);
    return true;
}

} // namespace

const QSet<QString>& Dictation::tlds()
{
    static const QSet<QString> set{"com", "org", "net", "io", "app", "dev", "co", "uk",  "edu", "gov", "ai", "info",
                                   "biz", "ca",  "au",  "de", "fr",  "pk",  "tv", "xyz", "ae",  "ie",  "nz"};
    return set;
}

// The whole host is compared, so a subdomain of a listed domain does not count as listed.
const QSet<QString>& Dictation::mailDomains()
{
    static const QSet<QString> set{"gmail.com",   "googlemail.com", "yahoo.com",      "yahoo.co.uk", "ymail.com",
                                   "hotmail.com", "hotmail.co.uk",  "outlook.com",    "live.com",    "msn.com",
                                   "icloud.com",  "aol.com",        "protonmail.com", "proton.me",   "gmx.com",
                                   "gmx.de",      "zoho.com",       "yandex.com"};
    return set;
}

const QSet<QString>& Dictation::mailboxes()
{
    static const QSet<QString> set{"hello", "hi",        "info",      "support", "contact", "admin",   "help",
                                   "sales", "team",      "office",    "enquiries", "inquiries", "jobs", "careers",
                                   "billing", "accounts", "mail",     "noreply", "press",   "hr"};
    return set;
}

const QSet<QString>& Dictation::emailKeywords()
{
    static const QSet<QString> set{"email", "mail", "address"};
    return set;
}

const QHash<QString, QChar>& Dictation::joiners()
{
    static const QHash<QString, QChar> map{{"dot", u'.'}, {"underscore", u'_'}, {"dash", u'-'}, {"hyphen", u'-'}};
    return map;
}

Dictation::Words Dictation::addresses(const Words& words)
{
    // Without one of these triggers the words go back untouched, with their own numbers.
    const bool worthIt = std::any_of(words.begin(), words.end(), [](const SpokenWord& word) {
        return word.norm == u"at" || word.norm == u"dot" || word.norm == u"slash"
            || gluedMoney().match(word.core).hasMatch();
    });
    if (!worthIt)
        return words;

    Items items;
    for (const SpokenWord& word : words) {
        const QRegularExpressionMatch money = gluedMoney().match(word.raw);
        if (money.hasMatch()) {
            // The cut falls one character past the start of the match, so that character stays
            // with the left word.
            const qsizetype cut = money.capturedStart(0) + 1;
            items.append(SpokenWord(word.raw.left(cut)));
            items.append(SpokenWord(word.raw.mid(cut)));
        } else {
            items.append(word);
        }
    }

    // A spoken "dot" before a top-level label joins the word before it.
    for (int i = 2; i < items.size();) {
        const SpokenWord& dot = items[i - 1];
        const SpokenWord& label = items[i];
        if (dot.norm == u"dot" && dot.punct.isEmpty() && tlds().contains(label.core.toLower())
            && isAddressPart(items[i - 2])) {
            items[i - 2] = SpokenWord((items[i - 2].core + u'.' + label.core).toLower() + label.punct);
            // The index stays put after a join, so a second "dot" and label that follow are tried
            // next against the joined word.
            items.remove(i - 1, 2);
        } else {
            ++i;
        }
    }

    for (int j = 2; j < items.size();) {
        const int h = j - 1;
        if (!items[h].punct.isEmpty()) {
            ++j;
        } else if (items[h].norm == u"at") {
            const std::optional<int> address = joinMail(items, h, j);
            // Resumes with h on the first item after the address: an address at 0 gives j = 2.
            j = address ? *address + 2 : j + 1;
        } else if (items[h].norm == u"slash") {
            // After a join the item following the path has moved to h, so keeping j at h + 1 lets
            // "example.com slash docs slash api" take both parts.
            j = joinPath(items, h, j) ? h + 1 : j + 1;
        } else {
            ++j;
        }
    }

    // Splits and joins leave the old numbers out of step, so each word is made again from its raw
    // text with its new position.
    Words rebuilt;
    rebuilt.reserve(items.size());
    for (const SpokenWord& item : items)
        rebuilt.append(SpokenWord(item.raw, int(rebuilt.size())));
    return rebuilt;
}

} // namespace pemzo
