#pragma once

#include <QString>
#include <QUrl>

namespace pemzo {

// One downloadable local model. Only the recommended entry is here so far;
// the local model's download side adds the catalog, its addresses and checksums.
struct LocalLLM {
    QString id;
    QString name;
    QUrl url;
    qint64 bytes = 0;
    QString sha256;
    QString blurb;

    static LocalLLM recommended();

    // The download size as a file size ("5.15 GB").
    QString sizeText() const;

    bool operator==(const LocalLLM& other) const = default;
};

} // namespace pemzo
