#pragma once

#include <QString>
#include <QStringList>

namespace pemzo {

// One vocabulary word as the words page lists it.
struct WordRow {
    QString text;
    QStringList heardAs;
    QString source;

    bool operator==(const WordRow& other) const = default;
};

} // namespace pemzo
