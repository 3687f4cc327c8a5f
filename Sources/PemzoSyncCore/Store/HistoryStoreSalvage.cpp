// Setting a damaged history database aside and starting a new one with what
// still reads of it.

#include "PemzoSyncCore/Store/HistoryStore.h"

#include <QDateTime>
#include <QFile>
#include <QLoggingCategory>

namespace pemzo {

namespace {

Q_LOGGING_CATEGORY(lcHistory, "app.pemzo.mac.history")

// Where the rows that still read are gathered before the new file takes its place.
const QString salvagingMark = QStringLiteral(".salvaging");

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
    if (!QFile::rename(sources[0], targets[0]))
        return false;
    for (int i = 1; i < sources.size(); ++i) {
        if (QFile::exists(sources[i]) && !QFile::rename(sources[i], targets[i]))
            qCWarning(lcHistory) << "a companion of the damaged history could not be moved:" << sources[i];
    }
    return true;
}

} // namespace

// Runs on the queue. The rows go into a new database first, so the damaged
// file is only moved once its replacement holds them.
bool HistoryStore::replaceDamagedDatabase(const QList<ClipDatabase::Row>& rows,
                                          const QList<std::pair<QString, QString>>& meta)
{
    const QString current = m_directory + QLatin1Char('/') + databaseFileName;
    const QString salvaging = current + salvagingMark;
    removeDatabase(salvaging);
    {
        const std::unique_ptr<ClipDatabase> fresh = ClipDatabase::open(salvaging);
        bool filled = fresh && fresh->apply(rows, {});
        for (qsizetype i = 0; filled && i < meta.size(); ++i)
            fresh->setMeta(meta[i].first, meta[i].second);
        if (!filled) {
            qCWarning(lcHistory) << "the damaged history could not be copied into a new database";
            removeDatabase(salvaging);
            return false;
        }
        // Closing the only connection folds its log into the file.
    }

    m_db.reset();
    const QString aside = current + damagedFileMark + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (!moveDatabase(current, aside) && QFile::exists(current)) {
        qCWarning(lcHistory) << "the damaged history could not be set aside";
        removeDatabase(salvaging);
        openDatabase();
        return false;
    }
    if (!moveDatabase(salvaging, current)) {
        qCWarning(lcHistory) << "the new history database could not be put in place";
        return false;
    }
    forgetWritten();
    m_stored.clear();
    m_retry.clear();
    m_salvage = Salvage{aside, rows.size(), true};
    qCWarning(lcHistory) << "the history database was damaged; kept as" << aside << "with" << rows.size()
                         << "rows that still read copied into a new one";
    return openDatabase() != nullptr;
}

} // namespace pemzo
