#pragma once

#include <QString>

namespace pemzo::test {

// Damage done to a closed SQLite file, as a bad sector or a stray write does it.
namespace DamagedDatabase {
// Overwrites the middle one of the table's leaf pages with garbage; false
// when the file has no leaf page besides the first and the last.
bool smashLeafPage(const QString& path);
// Overwrites the file's header, so that it no longer reads as a database.
bool smashHeader(const QString& path);
} // namespace DamagedDatabase

} // namespace pemzo::test
