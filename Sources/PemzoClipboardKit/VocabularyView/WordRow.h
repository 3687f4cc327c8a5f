#pragma once

#include <QString>
#include <QStringList>

namespace pemzo {

// One vocabulary word as the words page lists it.
struct WordRow {
    QString text;
    QStringList heardAs;
    // "Dodu", "This computer" or "Dodu and this computer".
    QString source;

    // No two rows of the list share it.
    QString id() const { return text.toLower(); }

    bool operator==(const WordRow& other) const = default;
};

} // namespace pemzo
