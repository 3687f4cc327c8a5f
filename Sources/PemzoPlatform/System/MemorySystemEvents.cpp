/*
 * Delivers events raised by a test straight to the live observations, within the raising call. A
 * Watch enters its owner's list when made and leaves it when destroyed, and each raising method
 * goes through each(), which picks out the handlers still due.
 */
#include "PemzoPlatform/System/MemorySystemEvents.h"

namespace pemzo {

class MemorySystemEvents::Watch final : public SystemEvents::Observation {
public:
    Watch(MemorySystemEvents* owner, Handlers handlers) : m_owner(owner), handlers(std::move(handlers))
    {
        m_owner->m_live.append(this);
    }
    ~Watch() override
    {
        if (m_owner)
            m_owner->m_live.removeOne(this);
    }

    // Not owned. It becomes null when the event source goes first, which tells the destructor that
    // there is no list left to leave.
    MemorySystemEvents* m_owner;
    Handlers handlers;
};

MemorySystemEvents::~MemorySystemEvents()
{
    for (Watch* watch : m_live)
        watch->m_owner = nullptr;
}

std::unique_ptr<SystemEvents::Observation> MemorySystemEvents::observe(Handlers handlers)
{
    return std::make_unique<Watch>(this, std::move(handlers));
}

template <typename Call> void MemorySystemEvents::each(Call call)
{
    // A handler may end its own observation, or another one.
    const QList<Watch*> watches = m_live;
    // The loop walks a copy, so the list may change under it. With A and B live, if A's handler
    // ends B, the lookup fails and B's pointer is never followed. An observation added meanwhile
    // waits for the next event. Handlers are copied too, so a running one outlives its watch.
    for (Watch* watch : watches)
        if (m_live.contains(watch))
            call(Handlers(watch->handlers));
}

void MemorySystemEvents::systemWillSleep()
{
    each([](const Handlers& h) { if (h.systemWillSleep) h.systemWillSleep(); });
}

void MemorySystemEvents::systemWoke()
{
    each([](const Handlers& h) { if (h.systemWoke) h.systemWoke(); });
}

void MemorySystemEvents::screensWoke()
{
    each([](const Handlers& h) { if (h.screensWoke) h.screensWoke(); });
}

void MemorySystemEvents::screensSlept()
{
    each([](const Handlers& h) { if (h.screensSlept) h.screensSlept(); });
}

void MemorySystemEvents::sessionResigned()
{
    each([](const Handlers& h) { if (h.sessionResigned) h.sessionResigned(); });
}

void MemorySystemEvents::sessionActivated()
{
    each([](const Handlers& h) { if (h.sessionActivated) h.sessionActivated(); });
}

void MemorySystemEvents::screenLocked()
{
    each([](const Handlers& h) { if (h.screenLocked) h.screenLocked(); });
}

void MemorySystemEvents::screenUnlocked()
{
    each([](const Handlers& h) { if (h.screenUnlocked) h.screenUnlocked(); });
}

void MemorySystemEvents::networkChanged(bool available)
{
    each([available](const Handlers& h) { if (h.networkChanged) h.networkChanged(available); });
}

} // namespace pemzo
