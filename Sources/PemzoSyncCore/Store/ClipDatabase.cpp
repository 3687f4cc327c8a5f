/*
 * Keeps rows and settings in one SQLite file and rebuilds that file when it is damaged. open()
 * makes the file private, opens it and runs the schema; openReadOnly() skips both preparations.
 * Reads step a scoped Statement and tell damage from passing failures through isDamage(), while
 * apply() batches writes in one transaction. To recover, a caller gathers what still reads with
 * salvageRows() and metaEntries(), closes the connection and hands both to replaceDamaged(). After
 * close() the handle is null, and the methods that use it return their failure value.
 */
#include "PemzoSyncCore/Store/ClipDatabase.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcDatabase, "app.pemzo.mac.database")

// A write replaces a row anywhere in a large history: up to 64 MiB of its
// pages stay in memory, so it seldom reads them again.
constexpr const char* schema =
    "PRAGMA journal_mode=WAL;\n"
    "PRAGMA synchronous=NORMAL;\n"
    "PRAGMA cache_size=-65536;\n"
    "CREATE TABLE IF NOT EXISTS clips (id TEXT PRIMARY KEY, payload BLOB NOT NULL) WITHOUT ROWID;\n"
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;";

// SQLite gives its -wal and -shm files the mode of the main file, so making
// the main file owner-only before SQLite first touches it covers all three,
// whatever the process umask is.
bool prepareOwnerOnly(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes this succeed only for a file that did not exist; a database that is already
    // there gives EEXIST, which is the ordinary case and no failure. The fchmod then sets the
    // exact mode, since the umask may have taken bits from the one given here.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
    } else if (errno != EEXIST) {
        return false;
    }
    for (const QByteArray& file : {native, native + "-wal", native + "-shm"})
        ::chmod(file.constData(), S_IRUSR | S_IWUSR); // the companions may not exist yet
    return true;
}

bool isDamage(int rc)
{
    // SQLite's extended codes carry the primary code in their low byte: SQLITE_CORRUPT_VTAB is
    // 267, and 267 & 0xff is 11, SQLITE_CORRUPT.
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A statement finalized on every path out of its scope.
class Statement {
    Q_DISABLE_COPY(Statement)
public:
    // A statement that can't be prepared is left null and tests false; callers check that before
    // they bind or step.
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) {
            sqlite3_finalize(m_stmt);
            m_stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }

    // Texts are bound with their byte length and copied by SQLite.
    void bindText(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT is needed because the UTF-8 copy dies when this method returns, before
        // the statement is stepped.
        sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int index, const QByteArray& bytes)
    {
        // A zero-length blob needs a non-null pointer, or SQLite stores NULL.
        static const char empty = 0;
        sqlite3_bind_blob(m_stmt, index, bytes.isEmpty() ? &empty : bytes.constData(), int(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    QString columnText(int column) const
    {
        // The text is fetched before its length: sqlite3_column_text may convert the value, and
        // the byte count must be that of the converted text.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
        return QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, column));
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

} // namespace

ClipDatabase::ClipDatabase(const QString& path, sqlite3* db)
    : m_db(db)
    , m_path(path)
{
}

ClipDatabase::~ClipDatabase()
{
    close();
}

// Each failure after the handle exists must close it before returning, as no ClipDatabase owns it
// yet.
std::unique_ptr<ClipDatabase> ClipDatabase::open(const QString& path, bool* damaged)
{
    if (damaged)
        *damaged = false;
    if (!prepareOwnerOnly(path))
        return nullptr;
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails; it holds the error code and still
        // has to be closed.
        if (damaged && db)
            *damaged = isDamage(sqlite3_errcode(db));
        sqlite3_close(db);
        return nullptr;
    }
    // Opening alone does not read the file, so a damaged one or one that is no database usually
    // shows up here, at the first statements.
    const int rc = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        qCWarning(lcDatabase) << "could not prepare database:" << sqlite3_errmsg(db);
        if (damaged)
            *damaged = isDamage(rc) || isDamage(sqlite3_errcode(db));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return std::unique_ptr<ClipDatabase>(new ClipDatabase(path, db));
}

// Builds a URI because immutable and readonly_shm can be given as URI parameters. The schema is
// not run, so the tables must already exist for the reads to succeed.
std::unique_ptr<ClipDatabase> ClipDatabase::openReadOnly(const QString& path)
{
    const QFileInfo file(path);
    if (!file.isFile())
        return nullptr;
    // Without readonly_shm a reader records its place in the -shm file; with
    // it and no log, SQLite would create the log. Immutable reads the main
    // file as it stands and never looks for a log.
    const bool logged = QFileInfo::exists(path + QStringLiteral("-wal"));
    // Percent-encoding keeps a path character from being taken for URI syntax: a file named a?b is
    // passed as a%3Fb. Slashes stay as they are.
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(file.absoluteFilePath(), "/")
        + (logged ? "?mode=ro&readonly_shm=1" : "?mode=ro&immutable=1");
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(uri.constData(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return std::unique_ptr<ClipDatabase>(new ClipDatabase(path, db));
}

bool ClipDatabase::exec(const char* sql) const
{
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Drops what was gathered when the scan fails, so a caller can't take part of the table for the
// whole.
std::optional<QList<ClipDatabase::Row>> ClipDatabase::rows() const
{
    QList<Row> result;
    if (!scanRows([&](Row&& row) { result.append(std::move(row)); }))
        return std::nullopt;
    return result;
}

bool ClipDatabase::scanRows(const std::function<void(Row&&)>& each) const
{
    // Copies each row out of SQLite's memory, so the callback may keep it. An empty payload stays
    // a default QByteArray.
    return scanRowBytes([&each](QByteArrayView id, QByteArrayView payload) {
        Row row;
        row.id = QString::fromUtf8(id);
        if (!payload.isEmpty())
            row.payload = payload.toByteArray();
        each(std::move(row));
    });
}

bool ClipDatabase::scanRowBytes(const std::function<void(QByteArrayView, QByteArrayView)>& each) const
{
    if (!m_db)
        return false;
    Statement select(m_db, "SELECT id, payload FROM clips");
    if (!select)
        return false;
    // The loop ends on SQLITE_DONE or on an error; rc keeps which one, and that alone decides
    // whether the rows handed over count.
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL)
            continue;
        const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
        const QByteArrayView idBytes(id, sqlite3_column_bytes(select.get(), 0));
        const int size = sqlite3_column_bytes(select.get(), 1);
        const auto* payload = size > 0 ? static_cast<const char*>(sqlite3_column_blob(select.get(), 1)) : nullptr;
        // Both views point into the statement's current row, which the next step overwrites.
        each(idBytes, QByteArrayView(payload, payload ? size : 0));
    }
    // Only corruption sets the mark. A busy database fails the scan too, but must not lead a
    // caller to replace a sound file.
    if (rc != SQLITE_DONE && isDamage(rc))
        m_damaged = true;
    return rc == SQLITE_DONE;
}

// Walks the table from both ends, and each walk stops at its first error. With ids a to f and
// damage at c, the forward walk gives a and b, the backward one f, e and d. Failures show only as
// fewer rows.
QList<ClipDatabase::Row> ClipDatabase::salvageRows() const
{
    QList<Row> rows;
    if (!m_db)
        return rows;
    // The table is keyed by id, so both walks read it in key order without
    // sorting; the backward one reaches the rows behind a damaged page.
    const auto walk = [&](const char* sql, const std::function<bool(const QString&)>& goOn) {
        Statement select(m_db, sql);
        if (!select)
            return;
        while (sqlite3_step(select.get()) == SQLITE_ROW) {
            if (sqlite3_column_type(select.get(), 0) == SQLITE_NULL)
                continue;
            Row row;
            row.id = select.columnText(0);
            // Asked before the payload is read, so the backward walk ends as soon as it meets a
            // row the forward walk already has.
            if (!goOn(row.id))
                return;
            const int size = sqlite3_column_bytes(select.get(), 1);
            const void* blob = sqlite3_column_blob(select.get(), 1);
            if (size > 0 && !blob)
                continue; // its overflow pages are gone
            if (size > 0)
                row.payload = QByteArray(static_cast<const char*>(blob), size);
            rows.append(std::move(row));
        }
    };
    walk("SELECT id, payload FROM clips ORDER BY id", [](const QString&) { return true; });
    // Ids compare as SQLite's binary collation does: by their UTF-8 bytes.
    const std::optional<QByteArray> last
        = rows.isEmpty() ? std::nullopt : std::optional<QByteArray>(rows.last().id.toUtf8());
    // The limit prevents duplicates: in a table that reads whole, the first id of this walk equals
    // last and the walk ends at once. Without a first walk's result there is no limit and it takes
    // what it can.
    walk("SELECT id, payload FROM clips ORDER BY id DESC",
         [&](const QString& id) { return !last || id.toUtf8() > *last; });
    return rows;
}

QList<std::pair<QString, QString>> ClipDatabase::metaEntries() const
{
    QList<std::pair<QString, QString>> entries;
    if (!m_db)
        return entries;
    Statement select(m_db, "SELECT key, value FROM meta");
    if (!select)
        return entries;
    while (sqlite3_step(select.get()) == SQLITE_ROW) {
        if (sqlite3_column_type(select.get(), 0) != SQLITE_NULL && sqlite3_column_type(select.get(), 1) != SQLITE_NULL)
            entries.append({select.columnText(0), select.columnText(1)});
    }
    return entries;
}

// Looks the ids up one by one with a single prepared statement, so the number of ids is not bound
// by SQLite's limit on parameters.
std::optional<QList<ClipDatabase::Row>> ClipDatabase::rowsWithIds(const QStringList& ids) const
{
    if (!m_db)
        return std::nullopt;
    Statement select(m_db, "SELECT id, payload FROM clips WHERE id = ?");
    if (!select)
        return std::nullopt;
    QList<Row> rows;
    QSet<QString> asked;
    asked.reserve(ids.size());
    for (const QString& id : ids) {
        if (asked.contains(id))
            continue;
        asked.insert(id);
        // A statement that has been stepped refuses new bindings until it is reset.
        sqlite3_reset(select.get());
        select.bindText(1, id);
        const int rc = sqlite3_step(select.get());
        // No row has this id; it is left out of the result and is no error.
        if (rc == SQLITE_DONE)
            continue;
        if (rc != SQLITE_ROW) {
            // Any other failure gives up the whole answer, so a missing row in a returned list
            // means that the id did not exist.
            if (isDamage(rc))
                m_damaged = true;
            return std::nullopt;
        }
        Row row;
        row.id = select.columnText(0);
        const int size = sqlite3_column_bytes(select.get(), 1);
        if (size > 0)
            row.payload = QByteArray(static_cast<const char*>(sqlite3_column_blob(select.get(), 1)), size);
        rows.append(std::move(row));
    }
    return rows;
}

QList<ClipDatabase::Row> ClipDatabase::all() const
{
    return rows().value_or(QList<Row>{});
}

// 0 stands for an empty table and for a failed read alike; rows() tells the two apart.
qint64 ClipDatabase::count() const
{
    if (!m_db)
        return 0;
    Statement select(m_db, "SELECT COUNT(*) FROM clips");
    if (!select || sqlite3_step(select.get()) != SQLITE_ROW)
        return 0;
    return sqlite3_column_int64(select.get(), 0);
}

bool ClipDatabase::apply(const QList<Row>& upserts, const QStringList& deletes, const QList<MetaEntry>& meta)
{
    if (upserts.isEmpty() && deletes.isEmpty() && meta.isEmpty())
        return true;
    if (!m_db)
        return false;
    // IMMEDIATE takes the write lock now. Waiting for another writer therefore happens here, under
    // the busy timeout, and not at the first write halfway through the batch.
    if (!exec("BEGIN IMMEDIATE"))
        return false;
    ++m_transactions;
    bool ok = true;
    {
        // The inner block finalizes the statements before COMMIT or ROLLBACK, so none is still
        // pending when the transaction ends.
        Statement insert(m_db, "INSERT OR REPLACE INTO clips (id, payload) VALUES (?, ?)");
        Statement remove(m_db, "DELETE FROM clips WHERE id = ?");
        ok = insert && remove;
        // ok is part of each loop's condition: the first failed step skips the remaining work and
        // leads to the rollback.
        for (qsizetype i = 0; ok && i < upserts.size(); ++i) {
            sqlite3_reset(insert.get());
            insert.bindText(1, upserts[i].id);
            insert.bindBlob(2, upserts[i].payload);
            ok = sqlite3_step(insert.get()) == SQLITE_DONE;
        }
        // Runs after the upserts, so an id present in both lists ends up deleted.
        for (qsizetype i = 0; ok && i < deletes.size(); ++i) {
            sqlite3_reset(remove.get());
            remove.bindText(1, deletes[i]);
            ok = sqlite3_step(remove.get()) == SQLITE_DONE;
        }
        if (ok && !meta.isEmpty()) {
            Statement setting(m_db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
            ok = bool(setting);
            for (qsizetype i = 0; ok && i < meta.size(); ++i) {
                sqlite3_reset(setting.get());
                setting.bindText(1, meta[i].first);
                setting.bindText(2, meta[i].second);
                ok = sqlite3_step(setting.get()) == SQLITE_DONE;
            }
        }
    }
    // A COMMIT that fails, for example on a full disk, falls through to the rollback as well,
    // which leaves the connection ready for the next batch.
    if (ok && exec("COMMIT"))
        return true;
    exec("ROLLBACK");
    return false;
}

// Absent for a key that was never set and for a read that fails; an empty stored value comes back
// as an empty string.
std::optional<QString> ClipDatabase::meta(const QString& key) const
{
    if (!m_db)
        return std::nullopt;
    Statement select(m_db, "SELECT value FROM meta WHERE key = ?");
    if (!select)
        return std::nullopt;
    select.bindText(1, key);
    if (sqlite3_step(select.get()) != SQLITE_ROW || sqlite3_column_type(select.get(), 0) == SQLITE_NULL)
        return std::nullopt;
    return select.columnText(0);
}

// Commits on its own, outside any apply() batch. Entries that must stand or fall together with
// rows go through apply() instead.
void ClipDatabase::setMeta(const QString& key, const QString& value)
{
    if (!m_db)
        return;
    Statement insert(m_db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
    if (!insert)
        return;
    insert.bindText(1, key);
    insert.bindText(2, value);
    sqlite3_step(insert.get());
}

void ClipDatabase::makeDurable()
{
    // The schema sets NORMAL, under which a commit in WAL mode may be lost on a power cut; FULL
    // syncs the log at each commit.
    exec("PRAGMA synchronous=FULL;");
}

void ClipDatabase::checkpoint()
{
    exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// May be called more than once; the destructor calls it again. sqlite3_close refuses a handle with
// open statements, but Statement objects are locals here, so none outlives the method that made
// it.
void ClipDatabase::close()
{
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
}

// The order is relied on: moveDatabase() treats the first entry as the main file and pairs the
// others by index.
QStringList ClipDatabase::files(const QString& path)
{
    return {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")};
}

namespace {

void removeDatabase(const QString& path)
{
    for (const QString& file : ClipDatabase::files(path))
        QFile::remove(file);
}

// Moves a database with its companions; a companion that does not exist is
// no failure. False, with nothing moved, when the main file can't be.
bool moveDatabase(const QString& from, const QString& to)
{
    const QStringList sources = ClipDatabase::files(from);
    const QStringList targets = ClipDatabase::files(to);
    // The main file goes first, so a failure here leaves the set together. QFile::rename does not
    // overwrite an existing target.
    if (!QFile::rename(sources[0], targets[0]))
        return false;
    for (int i = 1; i < sources.size(); ++i) {
        if (QFile::exists(sources[i]) && !QFile::rename(sources[i], targets[i]))
            qCWarning(lcDatabase) << "a companion of a damaged database could not be moved:" << sources[i];
    }
    return true;
}

} // namespace

// Works in three steps: fill a new file beside the old one, rename the old one aside, rename the
// new one into place. The old content stays on disk under the returned name.
std::optional<QString> ClipDatabase::replaceDamaged(const QString& path, const QList<Row>& rows,
                                                    const QList<MetaEntry>& meta)
{
    // Where the rows that still read are gathered before the new file takes its place.
    const QString salvaging = path + QStringLiteral(".salvaging");
    // An attempt that was cut short may have left files under this name, and their rows must not
    // mix with the new ones.
    removeDatabase(salvaging);
    {
        const std::unique_ptr<ClipDatabase> fresh = open(salvaging);
        bool filled = fresh && fresh->apply(rows, {});
        for (qsizetype i = 0; filled && i < meta.size(); ++i)
            fresh->setMeta(meta[i].first, meta[i].second);
        if (!filled) {
            qCWarning(lcDatabase) << "a damaged database could not be copied into a new one";
            removeDatabase(salvaging);
            return std::nullopt;
        }
        // Closing the only connection folds its log into the file.
    }
    // The time in milliseconds keeps names of separate finds apart: clips.db becomes
    // clips.db.damaged-1700000000000, for example.
    const QString aside = path + QLatin1String(damagedMark) + QString::number(QDateTime::currentMSecsSinceEpoch());
    // A failed move matters only while the old file is still there; if it is already gone, the
    // path is free for the new one.
    if (!moveDatabase(path, aside) && QFile::exists(path)) {
        qCWarning(lcDatabase) << "a damaged database could not be set aside";
        removeDatabase(salvaging);
        return std::nullopt;
    }
    // On failure here the old database stays under its new name and the filled copy under
    // .salvaging.
    if (!moveDatabase(salvaging, path)) {
        qCWarning(lcDatabase) << "the new database could not be put in place";
        return std::nullopt;
    }
    return aside;
}

} // namespace pemzo
