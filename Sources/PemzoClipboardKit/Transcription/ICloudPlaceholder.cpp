#include "PemzoClipboardKit/Transcription/ICloudPlaceholder.h"

#include <QString>

namespace pemzo {

QUrl ICloudPlaceholder::realURL(const QUrl& url)
{
    static const QString ending = QStringLiteral(".icloud");
    const QString name = url.fileName();
    if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(ending) || name.size() <= 8)
        return url;
    QUrl real = url.adjusted(QUrl::RemoveFilename);
    real.setPath(real.path() + name.mid(1, name.size() - 1 - ending.size()));
    return real;
}

} // namespace pemzo
