/*
 * Turns source URLs into cleaned absolute paths, so that differently written paths to one place
 * compare equal, and names a batch after the folder its sources share.
 */
#include "PemzoClipboardKit/TranscriptionBatch/BatchQueue.h"

#include <QDir>
#include <QFileInfo>

namespace pemzo {

QString BatchQueue::standardized(const QUrl& url)
{
    return QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
}

QString BatchQueue::title(const QList<QUrl>& sources, const QSet<QString>& folders)
{
    if (sources.size() == 1) {
        const QString path = standardized(sources.first());
        if (folders.contains(path))
            return QFileInfo(path).fileName();
    }
    QSet<QString> parents;
    for (const QUrl& source : sources)
        parents.insert(QFileInfo(standardized(source)).absolutePath());
    // /a/talks/1.wav and /a/talks/2.wav have one parent, which gives "talks".
    if (parents.size() == 1 && *parents.begin() != QLatin1String("/"))
        return QFileInfo(*parents.begin()).fileName();
    return fallbackTitle;
}

} // namespace pemzo
