#include "PemzoClipboardKit/Delivery/DeliveryServices.h"

#include "PemzoClipboardKit/Delivery/DeliveryClock.h"
#include "PemzoPlatform/AtspiAccessibility.h"
#include "PemzoPlatform/Keyboard.h"
#include "PemzoPlatform/X11KeySender.h"
#include "PemzoPlatform/X11WindowSystem.h"

#include <optional>

namespace pemzo {

namespace {

std::optional<DeliveryServices>& overrides()
{
    static std::optional<DeliveryServices> services;
    return services;
}

DeliveryServices& real()
{
    static AtspiAccessibility accessibility;
    static X11WindowSystem windows;
    static X11KeySender keys;
    static DeliveryServices services{&accessibility, &windows, &keys, &DeliveryClock::system(), nullptr};
    return services;
}

} // namespace

const DeliveryServices& DeliveryServices::current()
{
    static DeliveryServices merged;
    if (!overrides())
        merged = real();
    else {
        const DeliveryServices& o = *overrides();
        // Only what a test replaced is taken from it; the real ones are made when first needed.
        merged.accessibility = o.accessibility ? o.accessibility : real().accessibility;
        merged.windows = o.windows ? o.windows : real().windows;
        merged.keys = o.keys ? o.keys : real().keys;
        merged.clock = o.clock ? o.clock : real().clock;
        merged.keyboard = o.keyboard;
    }
    if (!merged.keyboard)
        merged.keyboard = Keyboard::current();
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
