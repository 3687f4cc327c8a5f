/*
 * Each raising method calls the matching handler of the live observations, oldest first, before it
 * returns; nothing is remembered for observers that come later.
 */
#pragma once

#include "PemzoPlatform/System/SystemEvents.h"

#include <QList>

namespace pemzo {

// System events raised by hand, for tests.
class MemorySystemEvents final : public SystemEvents {
    Q_DISABLE_COPY(MemorySystemEvents)
public:
    MemorySystemEvents() = default;
    ~MemorySystemEvents() override;

    std::unique_ptr<Observation> observe(Handlers handlers) override;

    // Live observations.
    int observerCount() const { return int(m_live.size()); }

    void systemWillSleep();
    void systemWoke();
    void screensWoke();
    void screensSlept();
    void sessionResigned();
    void sessionActivated();
    void screenLocked();
    void screenUnlocked();
    void networkChanged(bool available);

private:
    class Watch;
    template <typename Call> void each(Call call);

    // Not owned: the caller of observe() owns the Watch, which removes itself here when destroyed.
    QList<Watch*> m_live;
};

} // namespace pemzo
