#include "modules/blockingwait.h"

namespace {
TBlockingWaiter& waiterSlot() {
    static TBlockingWaiter waiter;  // GUI thread only
    return waiter;
}
}  // namespace

void SetBlockingWaiter(TBlockingWaiter waiter) {
    waiterSlot() = std::move(waiter);
}

void RunBlocking(const QString& label, const std::function<void()>& work) {
    if (const TBlockingWaiter& waiter = waiterSlot()) {
        waiter(label, work);
        return;
    }
    work();
}
