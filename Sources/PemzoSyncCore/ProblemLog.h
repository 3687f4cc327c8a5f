#pragma once

#include <QDateTime>
#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>

#include <functional>

namespace pemzo {

Q_DECLARE_LOGGING_CATEGORY(lcProblems)

// The last problems the user should be able to see, each also logged at error level.
class ProblemLog {
    Q_DISABLE_COPY(ProblemLog)
public:
    struct Entry {
        QDateTime date;
        QString area;
        QString message;

        bool operator==(const Entry&) const = default;
        // "HH:mm:ss  area: message" in local time.
        QString line() const;
    };

    static constexpr const char* subsystem = "app.pemzo.mac";

    static ProblemLog& shared();

    explicit ProblemLog(int limit, std::function<QDateTime()> clock = {});

    void add(const QString& area, const QString& message);
    // Newest first.
    QList<Entry> recent() const;
    void clear();
    std::function<void()> onChange() const;
    void setOnChange(std::function<void()> callback);

    // The application's log lines since the date, under the header.
    static QString exportLog(const QDateTime& since, const QString& header);

private:
    mutable QMutex m_lock;
    QList<Entry> m_entries; // oldest first
    int m_limit;
    std::function<void()> m_onChange;
    std::function<QDateTime()> m_clock;
};

} // namespace pemzo
