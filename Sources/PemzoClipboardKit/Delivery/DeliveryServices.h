#pragma once

namespace pemzo {

class Accessibility;
class DeliveryClock;
class KeySender;
class Keyboard;
class WindowSystem;

// The platform services text delivery reads and drives. The real ones are
// made on first use; tests hand in stand-ins.
struct DeliveryServices {
    Accessibility* accessibility = nullptr;
    WindowSystem* windows = nullptr;
    KeySender* keys = nullptr;
    DeliveryClock* clock = nullptr;
    // Which keys are down; none without a display.
    Keyboard* keyboard = nullptr;

    static const DeliveryServices& current();
    // Does not take ownership; a null member keeps the real service.
    static void setForTesting(const DeliveryServices& services);
    static void resetForTesting();
};

} // namespace pemzo
