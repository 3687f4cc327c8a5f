#pragma once

#include "PemzoPlatform/Accessibility/OverlayWindows.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace pemzo {

// Remembers what was asked, for tests and for platforms without input shapes.
class MemoryOverlayWindows final : public OverlayWindows {
public:
    void setInputRegion(QWindow* window, const QRegion& region) override;
    void markAsOverlay(QWindow* window) override;
    bool isComposited() override { return composited; }

    // The last region set for the window; none before the first.
    std::optional<QRegion> inputRegion(const QWindow* window) const;
    bool isMarkedAsOverlay(const QWindow* window) const { return m_sticky.contains(window); }

    bool composited = true;

private:
    QHash<const QWindow*, QRegion> m_regions;
    QSet<const QWindow*> m_sticky;
};

} // namespace pemzo
