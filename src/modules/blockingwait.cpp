/*
 * Holds one process-wide waiter; RunBlocking hands work to it when one is set, else runs work on
 * the caller's thread.
 */
#include "modules/blockingwait.h"

namespace {
TBlockingWaiter& WaiterSlot() {
    static TBlockingWaiter waiter;  // GUI thread only
    return waiter;
}
}  // namespace

void SetBlockingWaiter(TBlockingWaiter waiter) {
    WaiterSlot() = std::move(waiter);
}

void RunBlocking(const QString& label, const std::function<void()>& work) {
    if (const TBlockingWaiter& waiter = WaiterSlot()) {
        waiter(label, work);
        return;
    }
    work();
}
