#pragma once

#include "PemzoSyncCore/Clips/HistoryItem.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <optional>

namespace pemzo {

class HistoryModel;

// Thumbnails of image clips, one per clip and pixel size, loaded in the
// background through the model's image action. Main thread only.
class ImageCache final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ImageCache)
public:
    static constexpr int limit = 240;
    // Requests this small are served by any cached size of the same clip.
    static constexpr int smallPixels = 64;

    explicit ImageCache(HistoryModel* model);

    int version() const { return m_version; }
    // The cached image, or none while it loads (watch versionChanged).
    std::optional<QImage> image(const HistoryItem& item, int pixels);
    void preload(const QString& id, int pixels, const QImage& image);
    void clear();

    int count() const { return int(m_order.size()); }
    bool isLoading(const QString& id, int pixels) const { return m_loading.contains(key(id, pixels)); }

signals:
    void versionChanged();

private:
    static QString key(const QString& id, int pixels);
    void store(const QString& key, const QImage& image);
    void finished(const QString& key, const std::optional<QImage>& image);

    QPointer<HistoryModel> m_model;
    QHash<QString, QImage> m_cache;
    QList<QString> m_order;
    QSet<QString> m_loading;
    // Keys whose load gave nothing; not tried again until clear(), so a view
    // redrawn by the version bump does not start the same failing load forever.
    QSet<QString> m_failed;
    int m_version = 0;
};

} // namespace pemzo
