// Setting a damaged history database aside and starting a new one with what
// still reads of it.

#include "PemzoSyncCore/Store/HistoryStore.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcHistory, "app.pemzo.mac.history")

} // namespace

// Runs on the queue.
bool HistoryStore::replaceDamagedDatabase(const QList<ClipDatabase::Row>& rows,
                                          const QList<std::pair<QString, QString>>& meta)
{
    const QString current = m_directory + QLatin1Char('/') + databaseFileName;
    m_db.reset();
    const std::optional<QString> aside = ClipDatabase::replaceDamaged(current, rows, meta);
    if (!aside) {
        openDatabase();
        return false;
    }
    forgetWritten();
    m_stored.clear();
    m_retry.clear();
    m_salvage = Salvage{*aside, rows.size(), true};
    qCWarning(lcHistory) << "the history database was damaged; kept as" << *aside << "with" << rows.size()
                         << "rows that still read copied into a new one";
    return openDatabase() != nullptr;
}

} // namespace pemzo
