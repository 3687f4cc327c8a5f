#include "PemzoClipboardKit/Delivery/DeliveryQueue.h"

#include <QCoreApplication>
#include <QTimer>

namespace pemzo {

namespace {

struct Chain {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiting;
};

Chain& chain()
{
    static Chain instance;
    return instance;
}

} // namespace

int DeliveryQueue::depth()
{
    return int(chain().waiting.size()) + (chain().busy ? 1 : 0);
}

bool DeliveryQueue::Turn::await_ready() const noexcept
{
    if (chain().busy)
        return false;
    chain().busy = true;
    return true;
}

void DeliveryQueue::Turn::await_suspend(std::coroutine_handle<> handle)
{
    chain().waiting.push_back(handle);
}

DeliveryQueue::Release::~Release()
{
    Chain& c = chain();
    if (c.waiting.empty()) {
        c.busy = false;
        return;
    }
    // The turn passes straight on (busy stays set); the next job starts from
    // the event loop, not inside the end of this one.
    const std::coroutine_handle<> next = c.waiting.front();
    c.waiting.pop_front();
    if (QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
    else
        next.resume();
}

} // namespace pemzo
