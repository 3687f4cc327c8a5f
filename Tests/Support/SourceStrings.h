#pragma once

#include <QList>
#include <QString>

namespace pemzo::test {

// A string literal of the program's sources, with adjacent pieces ("a" "b")
// joined; escapes are left as written.
struct SourceString {
    QString file; // relative to the source tree
    int line = 0;
    QString text;
};

// Every string literal of the .cpp and .h files under the source tree's
// folder, in file order, except the paths of #include lines. Empty when the
// folder can't be read.
QList<SourceString> sourceStrings(const QString& folder = QStringLiteral("Sources"));

// The literals of one file's text (comments skipped; raw strings and
// character literals understood), #include paths left out.
QList<SourceString> stringsOf(const QString& text, const QString& file = {});

} // namespace pemzo::test
