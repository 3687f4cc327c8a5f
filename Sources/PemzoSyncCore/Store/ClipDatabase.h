#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;

namespace pemzo {

// A small key-value store over one SQLite file in WAL mode: the `clips` table
// (id -> opaque payload) and the `meta` table (key -> text). Failures are
// reported as an absent result, false or 0, never with a message.
class ClipDatabase {
    Q_DISABLE_COPY(ClipDatabase)
public:
    struct Row {
        QString id;
        QByteArray payload;

        bool operator==(const Row&) const = default;
    };

    static constexpr int busyTimeoutMs = 3000;

    // Opens or creates the file and its tables; absent when it can't be opened
    // or prepared. The file and its -wal/-shm companions are owner-only (0600).
    // damaged, when given, tells whether the failure was a damaged file.
    [[nodiscard]] static std::unique_ptr<ClipDatabase> open(const QString& path, bool* damaged = nullptr);
    // Opens an existing file for reading, changing no byte of it or of its
    // companions, even beside a process that writes it: a write-ahead log is
    // read through its shared index without touching it; without a log the
    // file alone is read. A log whose index is gone can't be read this way
    // (the reads fail). Absent when there is no such file.
    [[nodiscard]] static std::unique_ptr<ClipDatabase> openReadOnly(const QString& path);
    ~ClipDatabase();

    const QString& path() const { return m_path; }

    // Every row of `clips`, in the table's own order; absent when the table
    // can't be read (never a partial list).
    [[nodiscard]] std::optional<QList<Row>> rows() const;
    // Hands every row to the callback as it is read; false when the table
    // can't be read to its end (the rows handed over so far don't count then).
    [[nodiscard]] bool scanRows(const std::function<void(Row&&)>& each) const;
    // scanRows without the copies: each row's id (UTF-8) and payload as
    // SQLite holds them, good only until the callback returns.
    [[nodiscard]] bool scanRowBytes(const std::function<void(QByteArrayView id, QByteArrayView payload)>& each) const;
    // Whether the last read that failed met a damaged file (not a passing
    // failure such as a lock held elsewhere).
    bool damaged() const { return m_damaged.load(); }
    // Every row that still reads in a damaged table: in id order up to the
    // first damage, then from the other end back to it.
    [[nodiscard]] QList<Row> salvageRows() const;
    // The entries of `meta` that still read.
    [[nodiscard]] QList<std::pair<QString, QString>> metaEntries() const;
    // The rows of the given ids that exist, in the order asked; absent when
    // they can't be read. An id asked twice is read once.
    [[nodiscard]] std::optional<QList<Row>> rowsWithIds(const QStringList& ids) const;
    // rows(), or an empty list when they can't be read.
    [[nodiscard]] QList<Row> all() const;
    [[nodiscard]] qint64 count() const;

    using MetaEntry = std::pair<QString, QString>;
    // Upserts, then deletes, then the meta entries, in one immediate
    // transaction; true when it committed. A failed batch is rolled back
    // whole. An empty batch opens no transaction and succeeds.
    [[nodiscard]] bool apply(const QList<Row>& upserts, const QStringList& deletes,
                             const QList<MetaEntry>& meta = {});

    [[nodiscard]] std::optional<QString> meta(const QString& key) const;
    void setMeta(const QString& key, const QString& value);

    // Switches the connection to synchronous=FULL for the rest of its life.
    void makeDurable();
    // Copies the write-ahead log into the file and empties the log.
    void checkpoint();
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Transactions begun on this connection (whatever their outcome).
    qint64 transactionCount() const { return m_transactions.load(); }

    // The database file, then its -wal and -shm companions.
    static QStringList files(const QString& path);

    // A damaged file is kept aside under its name, this mark and the time it was found.
    static constexpr const char* damagedMark = ".damaged-";
    // Puts a new database holding the rows and meta entries in the place of
    // the damaged one at the path, which goes aside with its companions. The
    // new file is filled first, so the damaged one only moves once its
    // replacement holds what still read. Gives the damaged file's new path;
    // none when the new file can't be made or the old one can't be moved
    // (the path then holds what it held), or when the new one can't be put
    // in place (the path then holds nothing). No connection to the path may
    // be open.
    [[nodiscard]] static std::optional<QString> replaceDamaged(const QString& path, const QList<Row>& rows,
                                                               const QList<MetaEntry>& meta);

private:
    ClipDatabase(const QString& path, sqlite3* db);
    bool exec(const char* sql) const;

    sqlite3* m_db = nullptr;
    QString m_path;
    std::atomic<qint64> m_transactions{0};
    mutable std::atomic<bool> m_damaged{false};
};

} // namespace pemzo
