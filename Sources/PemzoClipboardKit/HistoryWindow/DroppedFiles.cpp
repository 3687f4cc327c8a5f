#include "PemzoClipboardKit/HistoryWindow/DroppedFiles.h"

#include <QTimer>

namespace pemzo {

void DroppedFiles::load(const QList<QUrl>& urls, QObject* context, std::function<void(const QList<QUrl>&)> completion)
{
    QList<QUrl> loaded;
    for (const QUrl& url : urls) {
        if (url.isValid())
            loaded.append(url);
    }
    QTimer::singleShot(0, context, [loaded, completion = std::move(completion)] { completion(loaded); });
}

} // namespace pemzo
