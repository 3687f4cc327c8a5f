/*
 * Stores the last input region and the overlay mark per window, without touching the window.
 */
#include "PemzoPlatform/Accessibility/MemoryOverlayWindows.h"

namespace pemzo {

void MemoryOverlayWindows::setInputRegion(QWindow* window, const QRegion& region) { m_regions.insert(window, region); }

void MemoryOverlayWindows::markAsOverlay(QWindow* window) { m_sticky.insert(window); }

std::optional<QRegion> MemoryOverlayWindows::inputRegion(const QWindow* window) const
{
    // An empty region that was set is returned as such, unlike none.
    const auto it = m_regions.constFind(window);
    if (it == m_regions.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace pemzo
