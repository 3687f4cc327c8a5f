#include "PemzoClipboardKit/History/ImageCache.h"

#include "PemzoClipboardKit/History/HistoryModel.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace pemzo {

ImageCache::ImageCache(HistoryModel* model)
    : m_model(model)
{
}

QString ImageCache::key(const QString& id, int pixels)
{
    return id + u'@' + QString::number(pixels);
}

std::optional<QImage> ImageCache::image(const HistoryItem& item, int pixels)
{
    const QString k = key(item->id, pixels);
    if (const auto it = m_cache.constFind(k); it != m_cache.constEnd())
        return *it;
    if (pixels <= smallPixels) {
        const QString prefix = item->id + u'@';
        for (auto it = m_cache.constBegin(); it != m_cache.constEnd(); ++it) {
            if (it.key().startsWith(prefix))
                return it.value();
        }
    }
    if (m_loading.contains(k) || m_failed.contains(k) || !m_model || !m_model->actions.image)
        return std::nullopt;

    m_loading.insert(k);
    auto load = m_model->actions.image;
    QPointer<ImageCache> self(this);
    QThreadPool::globalInstance()->start(
        [self, load, item, pixels, k] {
            std::optional<QImage> bitmap = load(item, pixels);
            // Whether the cache still lives is asked on the main thread only.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, k, bitmap = std::move(bitmap)] {
                    if (self)
                        self->finished(k, bitmap);
                },
                Qt::QueuedConnection);
        },
        1);
    return std::nullopt;
}

void ImageCache::finished(const QString& key, const std::optional<QImage>& image)
{
    m_loading.remove(key);
    if (image && !image->isNull()) {
        QImage shown = *image;
        // One point per pixel: the views scale it themselves.
        shown.setDevicePixelRatio(1);
        store(key, shown);
    } else {
        m_failed.insert(key);
    }
    ++m_version;
    emit versionChanged();
}

void ImageCache::preload(const QString& id, int pixels, const QImage& image)
{
    store(key(id, pixels), image);
}

void ImageCache::store(const QString& key, const QImage& image)
{
    if (!m_cache.contains(key))
        m_order.append(key);
    m_cache.insert(key, image);
    while (m_order.size() > limit)
        m_cache.remove(m_order.takeFirst());
}

void ImageCache::clear()
{
    m_cache.clear();
    m_order.clear();
    m_failed.clear();
    ++m_version;
    emit versionChanged();
}

} // namespace pemzo
