#pragma once

#include "PemzoPlatform/Clipboard/Pasteboard.h"

namespace pemzo {

// An in-memory pasteboard for tests: keeps the items as written, counts
// changes and content reads, and serves promised types from their provider.
class MemoryPasteboard final : public Pasteboard {
public:
    MemoryPasteboard() = default;
    Q_DISABLE_COPY(MemoryPasteboard)

    qint64 changeCount() const override { return m_changeCount; }
    QStringList types() override;
    std::optional<QByteArray> data(const QString& type) override;
    std::optional<QString> string() override;
    QList<QUrl> fileURLs() override;
    qint64 setItems(const QList<PasteboardItem>& items) override;
    qint64 clearContents() override;
    bool mirrorToSelection() override;

    // Tells the reader of a change, as a backend with change notification does.
    void announceChange() const { notifyChanged(); }

    // What the primary selection offers; empty when it holds nothing of ours.
    const QList<PasteboardItem>& selectionItems() const { return m_selection; }
    // The items as last written.
    const QList<PasteboardItem>& items() const { return m_items; }
    // How often types or data were read.
    int readCount() const { return m_readCount; }
    // Promised types whose data a provider was asked for, in order.
    const QStringList& providedTypes() const { return m_providedTypes; }

private:
    QList<PasteboardItem> m_items;
    QList<PasteboardItem> m_selection;
    qint64 m_changeCount = 0;
    int m_readCount = 0;
    QStringList m_providedTypes;
};

} // namespace pemzo
