#pragma once

#include <QString>
#include <QStringList>

namespace pemzo {

// User-perceived characters (extended grapheme clusters), the unit in which
// texts shown to a person are counted and cut.
struct Graphemes {
    static QStringList split(const QString& text);
    static qsizetype count(const QString& text);
    // The first `limit` characters, never splitting one.
    static QString prefix(const QString& text, qsizetype limit);
};

} // namespace pemzo
