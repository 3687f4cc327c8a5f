/*
 * Gives each history filter its stored name, menu title and icon name, and decides which entries
 * it lets through. The stored name and its way back share one table: fromRaw() searches allCases()
 * for the case whose rawValue() matches, so a new case must be in both. Clips and dictations are
 * tested apart, clips one at a time by passes() and dictations as a whole by showsDictations().
 * Nothing here keeps state beyond constants.
 */
#include "PemzoClipboardKit/History/HistoryFilter.h"

#include "PemzoSyncCore/Edition.h"
#include "PemzoSyncCore/Clips/HistoryItem.h"

namespace pemzo {

namespace {
const QString allTitle = QStringLiteral("All clips");
const QString pinnedTitle = QStringLiteral("Pinned");
const QString textTitle = QStringLiteral("Text");
const QString linksTitle = QStringLiteral("Links");
const QString imagesTitle = QStringLiteral("Images");
const QString filesTitle = QStringLiteral("Files");
// Changing this text would make fromRaw() return none for a name stored earlier.
const QString phoneRaw = QStringLiteral("From your Dodu");
const QString fromYour = QStringLiteral("From your ");
const QString macTitle = QStringLiteral("From this computer");
const QString dictationsTitle = QStringLiteral("Dictations");
} // namespace

const QList<HistoryFilter>& HistoryFilters::allCases()
{
    // HistoryModel::stepFilter() walks this order modulo its size, and stepping back is a step of
    // 8 over these nine cases: from index 0, (0 + 8) % 9 lands on 8, dictations. Adding a case
    // changes that step too.
    static const QList<HistoryFilter> cases{HistoryFilter::all,    HistoryFilter::pinned, HistoryFilter::text,
                                            HistoryFilter::links,  HistoryFilter::images, HistoryFilter::files,
                                            HistoryFilter::phone,  HistoryFilter::mac,    HistoryFilter::dictations};
    return cases;
}

QString HistoryFilters::rawValue(HistoryFilter filter)
{
    switch (filter) {
    case HistoryFilter::all: return allTitle;
    case HistoryFilter::pinned: return pinnedTitle;
    case HistoryFilter::text: return textTitle;
    case HistoryFilter::links: return linksTitle;
    case HistoryFilter::images: return imagesTitle;
    case HistoryFilter::files: return filesTitle;
    case HistoryFilter::phone: return phoneRaw;
    case HistoryFilter::mac: return macTitle;
    case HistoryFilter::dictations: return dictationsTitle;
    }
    return allTitle;
}

// The match is exact and case-sensitive; an unknown name gives none, leaving the fallback to the
// caller.
std::optional<HistoryFilter> HistoryFilters::fromRaw(const QString& raw)
{
    for (HistoryFilter filter : allCases()) {
        if (rawValue(filter) == raw)
            return filter;
    }
    return std::nullopt;
}

QString HistoryFilters::title(HistoryFilter filter)
{
    // This title can differ from the raw value, so it must not be stored in its place.
    if (filter == HistoryFilter::phone)
        return fromYour + Edition::phone();
    return rawValue(filter);
}

QString HistoryFilters::symbol(HistoryFilter filter)
{
    switch (filter) {
    case HistoryFilter::all: return QStringLiteral("tray.full");
    case HistoryFilter::pinned: return QStringLiteral("pin");
    case HistoryFilter::text: return QStringLiteral("text.alignleft");
    case HistoryFilter::links: return QStringLiteral("link");
    case HistoryFilter::images: return QStringLiteral("photo");
    case HistoryFilter::files: return QStringLiteral("doc");
    case HistoryFilter::phone: return QStringLiteral("smartphone");
    case HistoryFilter::mac: return QStringLiteral("laptopcomputer");
    case HistoryFilter::dictations: return QStringLiteral("waveform");
    }
    return {};
}

bool HistoryFilters::passes(HistoryFilter filter, const HistoryItem& item, const QString& me)
{
    switch (filter) {
    case HistoryFilter::all: return true;
    case HistoryFilter::pinned: return item.isPinned();
    // A text clip that counts as a link is left to the links filter, so the two never overlap.
    case HistoryFilter::text: return item->kind.type == HistoryItem::Kind::Case::text && !item.isLink();
    case HistoryFilter::links: return item.isLink();
    case HistoryFilter::images: return item.isImage();
    case HistoryFilter::files: return item.isFiles();
    // Matches a clip from any device but this one, whatever kind it is.
    case HistoryFilter::phone: return item->device != me;
    case HistoryFilter::mac: return item->device == me;
    // No clip belongs here; HistoryModel fills this filter from its separate list of dictations.
    case HistoryFilter::dictations: return false;
    }
    return false;
}

bool HistoryFilters::showsDictations(HistoryFilter filter)
{
    return filter == HistoryFilter::all || filter == HistoryFilter::text || filter == HistoryFilter::mac
        || filter == HistoryFilter::dictations;
}

} // namespace pemzo
