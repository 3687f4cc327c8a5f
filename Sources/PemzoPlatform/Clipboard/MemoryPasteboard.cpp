/*
 * Keeps clipboard items in memory and answers reads from them, counting as it goes. Each write or
 * clear replaces the items, drops the selection's copy and moves the change count by one;
 * mirroring copies the items to the selection and leaves the count alone.
 */
#include "PemzoPlatform/Clipboard/MemoryPasteboard.h"

namespace pemzo {

QStringList MemoryPasteboard::types()
{
    ++m_readCount;
    QStringList list;
    for (const PasteboardItem& item : m_items)
        for (const QString& type : item.types())
            if (!list.contains(type))
                list.append(type);
    return list;
}

std::optional<QByteArray> MemoryPasteboard::data(const QString& type)
{
    ++m_readCount;
    for (PasteboardItem& item : m_items) {
        // Bytes already present win over a promise.
        if (auto value = item.data(type))
            return value;
        if (item.promisedTypes.contains(type) && item.provider) {
            m_providedTypes.append(type);
            auto provided = item.provider->provideData(type);
            // Kept in the item, so the next read finds the bytes and doesn't ask the provider
            // again. A refusal isn't kept, and it ends the search without trying later items.
            if (provided)
                item.setData(type, *provided);
            return provided;
        }
    }
    return std::nullopt;
}

std::optional<QString> MemoryPasteboard::string()
{
    // Counted as one read, by data().
    auto bytes = data(PasteboardType::string);
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

QList<QUrl> MemoryPasteboard::fileURLs()
{
    ++m_readCount;
    QList<QUrl> urls;
    for (const PasteboardItem& item : m_items) {
        if (auto value = item.data(PasteboardType::fileURL)) {
            const QUrl url(QString::fromUtf8(*value));
            if (url.isValid() && url.isLocalFile())
                urls.append(url);
        }
    }
    return urls;
}

qint64 MemoryPasteboard::setItems(const QList<PasteboardItem>& items)
{
    m_selection.clear();
    m_items = items;
    return ++m_changeCount;
}

qint64 MemoryPasteboard::clearContents()
{
    m_selection.clear();
    m_items.clear();
    return ++m_changeCount;
}

bool MemoryPasteboard::mirrorToSelection()
{
    if (m_items.isEmpty())
        return false;
    m_selection = m_items;
    return true;
}

} // namespace pemzo
