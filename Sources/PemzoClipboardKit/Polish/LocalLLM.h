#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace pemzo {

// One downloadable local polish model: a GGUF file on the public model hub.
struct LocalLLM {
    QString id; // file stem and settings value
    QString name;
    QUrl url;
    qint64 bytes = 0;
    // Lower-case hexadecimal SHA-256 of the published file; without one, no
    // file counts as this model.
    QString sha256;
    QString blurb;

    static LocalLLM gemma4E4B();
    static LocalLLM gemma4E2B();
    // Both entries in order, on the public model hub.
    static QList<LocalLLM> catalog();
    // The same entries on another hub base (an address without the trailing "/").
    static QList<LocalLLM> catalog(const QString& hub);
    // The first entry of the catalog.
    static LocalLLM recommended();
    // The catalog's entry with exactly that id, else its first.
    static LocalLLM named(const std::optional<QString>& id, const QList<LocalLLM>& catalog = LocalLLM::catalog());

    // The download size as a file size ("5.15 GB").
    QString sizeText() const;

    bool operator==(const LocalLLM& other) const = default;
};

} // namespace pemzo
