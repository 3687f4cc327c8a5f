#include "PemzoClipboardKit/Delivery/DeliveryServices.h"

#include "PemzoClipboardKit/Delivery/DeliveryClock.h"
#include "PemzoPlatform/Accessibility/AtspiAccessibility.h"
#include "PemzoPlatform/Keys/Keyboard.h"
#include "PemzoPlatform/Keys/X11KeySender.h"
#include "PemzoPlatform/Accessibility/X11WindowSystem.h"

#include <optional>

namespace pemzo {

namespace {

std::optional<DeliveryServices>& overrides()
{
    static std::optional<DeliveryServices> services;
    return services;
}

// Each real service is made on first use only, so a test that replaces it
// never opens its connection. They are kept to the very end of the process,
// never destroyed: closing a display once its X server is gone ends the
// process with an I/O error.
Accessibility* realAccessibility()
{
    static auto* accessibility = new AtspiAccessibility;
    return accessibility;
}

WindowSystem* realWindows()
{
    static auto* windows = new X11WindowSystem;
    return windows;
}

KeySender* realKeys()
{
    static auto* keys = new X11KeySender;
    return keys;
}

} // namespace

const DeliveryServices& DeliveryServices::current()
{
    static DeliveryServices merged;
    const DeliveryServices o = overrides().value_or(DeliveryServices{});
    merged.accessibility = o.accessibility ? o.accessibility : realAccessibility();
    merged.windows = o.windows ? o.windows : realWindows();
    merged.keys = o.keys ? o.keys : realKeys();
    merged.clock = o.clock ? o.clock : &DeliveryClock::system();
    merged.keyboard = o.keyboard ? o.keyboard : Keyboard::current();
    return merged;
}

void DeliveryServices::setForTesting(const DeliveryServices& services)
{
    overrides() = services;
}

void DeliveryServices::resetForTesting()
{
    overrides().reset();
}

} // namespace pemzo
