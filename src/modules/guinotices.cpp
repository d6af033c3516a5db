/*
 * Keeps one heap-allocated table of 1024 GUI slots behind an atomic pointer: module threads write
 * display records into their slot, and the GUI thread reads them when a queued notice names that
 * slot. Which MAINID holds which entry lives in owners under tableLock, each record under its own
 * lock, and code needing both takes tableLock first. Before InitGUISlotTable and after
 * FreeGUISlotTable every slot call answers false. A notice carries only its kind, MAINID and slot,
 * so the receiver reads whatever record the slot holds when the notice is handled.
 */
#include "modules/guinotices.h"

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>

#include <QCoreApplication>

namespace {

// Lock order: tableLock before a slot lock, never the other way round.
struct GUISlotTable {
    // Guards owners (which MAINID holds which entry): allocation and release only.
    std::mutex tableLock;
    // Zero marks a free entry; otherwise the holder's MAINID, narrowed to int32.
    std::array<int32_t, kGuiSlotCount> owners{};
    // locks[i] guards records[i]: module threads write it, the GUI thread reads it.
    std::array<std::mutex, kGuiSlotCount> locks;
    std::array<TGUIIntfInfo, kGuiSlotCount> records;
};

std::atomic<GUISlotTable*> gTable{nullptr};

bool ValidSlot(int slot) {
    return slot >= 0 && slot < kGuiSlotCount;
}

}  // namespace

void InitGUISlotTable() {
    auto* fresh = new GUISlotTable;
    for (auto& r : fresh->records) {
        r.mainid = 0;
        r.msgType = 0;
    }
    // The fresh table is swapped in before the old one is deleted; on the first call the old
    // pointer is null and nothing is deleted.
    delete gTable.exchange(fresh);
}

void FreeGUISlotTable() {
    delete gTable.exchange(nullptr);
}

bool GUISlotTableReady() {
    return gTable.load() != nullptr;
}

bool AllocGUISlot(int64_t mainid, int& slot) {
    GUISlotTable* t = gTable.load();
    // Mainid 0 marks a free entry, so it (and what does not fit the record) holds none.
    if (t == nullptr || mainid <= 0 || mainid > std::numeric_limits<int32_t>::max()) return false;
    const auto id = int32_t(mainid);
    std::lock_guard lk(t->tableLock);
    int found = -1;
    // A MAINID that already holds a slot gets the same one back; e.g. mainid 7 holding slot 3
    // answers 3 again instead of taking a second entry.
    for (int i = 0; i < kGuiSlotCount; ++i) {
        if (t->owners[size_t(i)] == id) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        for (int i = 0; i < kGuiSlotCount; ++i) {
            if (t->owners[size_t(i)] == 0) {
                found = i;
                break;
            }
        }
        if (found < 0) return false;
        t->owners[size_t(found)] = id;
        // The record is stamped under its slot lock because module threads may be writing that
        // record at the same time.
        std::lock_guard slk(t->locks[size_t(found)]);
        t->records[size_t(found)].mainid = id;
    }
    slot = found;
    return true;
}

bool FreeGUISlot(int64_t mainid) {
    GUISlotTable* t = gTable.load();
    if (t == nullptr || mainid <= 0 || mainid > std::numeric_limits<int32_t>::max()) return false;
    const auto id = int32_t(mainid);
    std::lock_guard lk(t->tableLock);
    for (int i = 0; i < kGuiSlotCount; ++i) {
        if (t->owners[size_t(i)] == id) {
            // Only the owner and the record's mainid are cleared, so the slot's texts stay until
            // the next holder writes.
            t->owners[size_t(i)] = 0;
            std::lock_guard slk(t->locks[size_t(i)]);
            t->records[size_t(i)].mainid = 0;
            return true;
        }
    }
    return false;
}

bool ReadGUISlot(int slot, TGUIIntfInfo& out) {
    GUISlotTable* t = gTable.load();
    if (t == nullptr || !ValidSlot(slot)) return false;
    std::lock_guard slk(t->locks[size_t(slot)]);
    out = t->records[size_t(slot)];
    return true;
}

bool ReadGUISlotOf(int64_t mainid, TGUIIntfInfo& out) {
    GUISlotTable* t = gTable.load();
    if (t == nullptr || mainid <= 0 || mainid > std::numeric_limits<int32_t>::max()) return false;
    const auto id = int32_t(mainid);
    std::lock_guard lk(t->tableLock);
    // The scan stays under tableLock so the slot cannot be freed or handed to another MAINID while
    // it is copied.
    for (size_t i = 0; i < t->owners.size(); ++i) {
        if (t->owners[i] != id) continue;
        std::lock_guard slk(t->locks[i]);
        out = t->records[i];
        return true;
    }
    return false;
}

bool WriteGUISlot(int slot, const TGUIIntfInfo& in, bool* cyclicChanged) {
    GUISlotTable* t = gTable.load();
    if (t == nullptr || !ValidSlot(slot)) return false;
    std::lock_guard slk(t->locks[size_t(slot)]);
    TGUIIntfInfo& rec = t->records[size_t(slot)];
    // Compared before the overwrite, since after it both texts are equal.
    if (cyclicChanged != nullptr) *cyclicChanged = rec.cyclicText != in.cyclicText;
    rec = in;
    return true;
}

QEvent::Type GuiNoticeEvent::eventType() {
    // The type is registered once through the local static, so every notice kind shares one event
    // type.
    static const auto kType = QEvent::Type(QEvent::registerEventType());
    return kType;
}

const SlotTextNotice* SlotTextNotice::from(const QEvent* e) {
    if (e == nullptr || e->type() != GuiNoticeEvent::eventType()) return nullptr;
    // Another kind such as ApplySelectedDevice shares the event type but is no SlotTextNotice, so
    // the type check alone is not enough.
    const auto* n = dynamic_cast<const SlotTextNotice*>(e);
    if (n == nullptr ||
        (n->kind() != GuiNotice::RealtimeText && n->kind() != GuiNotice::CyclicText))
        return nullptr;
    return n;
}

void PostGuiNotice(QObject* receiver, std::unique_ptr<GuiNoticeEvent> notice) {
    if (receiver == nullptr || !notice) return;
    // postEvent takes ownership of the event, hence the release.
    QCoreApplication::postEvent(receiver, notice.release());
}

bool ModuleNoticeReceiver::handleNotice(const GuiNoticeEvent& notice) {
    // The notice's mainId is not compared with the slot's Mainid: the slot holds the newest
    // record.
    const SlotTextNotice* text = SlotTextNotice::from(&notice);
    if (text == nullptr || !ValidSlot(text->slot()) || !handler_) return false;
    try {
        TGUIIntfInfo info;
        if (!ReadGUISlot(text->slot(), info)) return false;
        handler_(text->kind(), info);
        return true;
    } catch (...) {
        // A failed row update must not take the event loop down.
        return false;
    }
}

bool ModuleNoticeReceiver::event(QEvent* e) {
    if (e->type() == GuiNoticeEvent::eventType()) {
        // Every notice of this type counts as handled, even when handleNotice dropped it, so it
        // never reaches QObject::event.
        handleNotice(*static_cast<GuiNoticeEvent*>(e));
        return true;
    }
    return QObject::event(e);
}
