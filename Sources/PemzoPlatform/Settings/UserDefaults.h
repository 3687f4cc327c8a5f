#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <future>
#include <memory>
#include <optional>

namespace pemzo {

// Typed settings kept in a JSON file. Each value carries its type (bool, int,
// double, string, data, date, array, dictionary), so a reload gives back what
// was set. Registered defaults answer until a value is set. An empty path keeps
// everything in memory (tests).
class UserDefaults {
    Q_DISABLE_COPY(UserDefaults)
public:
    // A settings file is a few kilobytes; one past this is set aside unread.
    static constexpr qint64 mostFileBytes = qint64(8) << 20;
    // From this size on the file is parsed on a thread of its own, begun at
    // construction; the first use waits for it.
    static constexpr qint64 parsedAwayBytes = qint64(512) << 10;

    explicit UserDefaults(QString filePath = {});
    ~UserDefaults();

    // The program's settings file under the user's config folder:
    // <config>/pemzo/settings.json.
    static UserDefaults& standard();
    static QString standardPath();
    // The values a settings file holds, kept in memory only: nothing is ever
    // written, and a file that can't be read gives no values and stays as it is.
    static std::unique_ptr<UserDefaults> inMemoryCopy(const QString& filePath);

    // Set values first, then registered defaults; invalid when neither has the key.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const; // a set value, not a default
    // Every value set here, without the registered defaults.
    QVariantMap storedValues() const;

    bool boolValue(const QString& key) const;
    qint64 integer(const QString& key) const;
    double doubleValue(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    // Stores and writes the file at once; an invalid QVariant removes the key.
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);
    void registerDefaults(const QVariantMap& defaults);

    // Reads the file again (another process or a test may have changed it).
    void reload();
    QString filePath() const { return m_path; }
    // False when the last write to disk failed.
    bool lastWriteSucceeded() const;
    // Writes of the whole file so far (for a store without a file, the
    // writes it would have made).
    qint64 writeCount() const;
    // The keys whose stored values could not be read since the last call:
    // each was dropped alone, the others loaded as usual.
    QStringList takeDroppedKeys();

    // The tagged JSON form of one value ({"type": ..., "value": ...}), and back;
    // exposed for tests. encode gives undefined for a type it cannot keep,
    // decode an invalid QVariant for a malformed entry.
    static QJsonValue encode(const QVariant& value);
    static QVariant decode(const QJsonValue& tagged);

private:
    // The file's values, or why they can't be read; neither when there is
    // no file. An entry that doesn't decode is left out and its key noted.
    struct Loaded {
        std::optional<QVariantMap> values;
        QString problem;
        QStringList dropped;
    };
    static Loaded read(const QString& path);
    // Reads the file, or begins to on a thread of its own when it is large.
    void load();
    // Takes what the file gave; one that can't be read is set aside.
    void apply(Loaded loaded);
    // The lock, once a load begun at construction is in.
    [[nodiscard]] QMutexLocker<QMutex> settled() const;
    void keepCopyOfDropped(const QStringList& keys);
    bool save() const;

    QString m_path;
    mutable QMutex m_lock;
    QVariantMap m_values;
    QVariantMap m_defaults;
    mutable bool m_lastWriteOk = true;
    mutable qint64 m_writes = 0;
    // Set when a malformed file could not be moved aside: it is never overwritten.
    bool m_writesBlocked = false;
    QStringList m_dropped;
    mutable std::future<Loaded> m_loading;
};

} // namespace pemzo
