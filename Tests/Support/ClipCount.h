#pragma once

#include <QFile>
#include <QString>

#include <sqlite3.h>

namespace pemzo::test {

// The clips a history database holds, read beside the program; -1 while it can't be read.
inline int clipCount(const QString& path)
{
    if (!QFile::exists(path))
        return -1;
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 1000);
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM clips", -1, &query, nullptr) == SQLITE_OK
            && sqlite3_step(query) == SQLITE_ROW)
            count = sqlite3_column_int(query, 0);
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return count;
}

} // namespace pemzo::test
