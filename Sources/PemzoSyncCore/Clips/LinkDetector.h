#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace pemzo {

// Finds links in free text the way a system data detector does: URLs with a
// scheme, bare e-mail addresses (as mailto: links), "www." hosts and bare
// domain names with a known top-level domain (both with "http://" put in
// front). Trailing punctuation is left out of a match. Not a full URL parser.
namespace LinkDetector {

struct Match {
    // The link as detected, with the scheme added for bare forms; invalid when
    // the matched text is no URL.
    QUrl url;
    // The URL text before QUrl's normalization (which lowercases scheme and host).
    QString text;
    // Where the match lies in the searched text, in UTF-16 units.
    qsizetype position = 0;
    qsizetype length = 0;
};

// The first link in the text, searching from its start.
std::optional<Match> firstMatch(const QString& text);

// The URL of the first link; absent when there is none or it carries no valid URL.
std::optional<QUrl> firstLink(const QString& text);

} // namespace LinkDetector

} // namespace pemzo
