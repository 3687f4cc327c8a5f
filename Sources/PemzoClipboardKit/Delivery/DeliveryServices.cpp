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

// Each real service is made on first use only, so a test that replaces it never opens its connection.
Accessibility* realAccessibility()
{
    static AtspiAccessibility accessibility;
    return &accessibility;
}

WindowSystem* realWindows()
{
    static X11WindowSystem windows;
    return &windows;
}

KeySender* realKeys()
{
    static X11KeySender keys;
    return &keys;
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
