#pragma once
// Thread-to-window notices: the GUI slot table through which module threads hand their
// display state to the main window, and the queued events that tell a window about it.

#include <cstdint>
#include <functional>
#include <memory>

#include <QEvent>
#include <QObject>

#include "common/moduleinfo.h"

constexpr int kGuiSlotCount = 1024;

// What a notice posted to a window says.
enum class GuiNotice {
    ItemUpdate,           // never posted; receivers ignore it
    RealtimeText,         // a module's real-time text changed in its slot
    CyclicText,           // a module's cyclic text changed in its slot
    ApplySelectedDevice,  // the scanner: apply the device selected in its list
};

// Creates the table: every entry free (Mainid 0, msgType 0). Again = a fresh table.
void InitGUISlotTable();
// Frees the table; no module may run any more.
void FreeGUISlotTable();
bool GUISlotTableReady();

// The slot of mainid: the one it already holds, else the first free one. False when the
// table is full or missing, or mainid is not a valid MAINID (out unchanged then).
bool AllocGUISlot(int64_t mainid, int& slot);
// Frees the slot held by mainid; its record keeps its texts. False when none is held.
bool FreeGUISlot(int64_t mainid);
// Copies the record of a slot out under its lock; false for an invalid slot.
bool ReadGUISlot(int slot, TGUIIntfInfo& out);
// Copies the record of the slot mainid holds (any thread); false when it holds none.
bool ReadGUISlotOf(int64_t mainid, TGUIIntfInfo& out);
// Stores a record into a slot under its lock; with cyclicChanged (may be null) set to
// whether the slot's cyclic text differed from the record's. False for an invalid slot.
bool WriteGUISlot(int slot, const TGUIIntfInfo& in, bool* cyclicChanged = nullptr);

// A notice posted to a window with QCoreApplication::postEvent. All kinds share one event
// type; the text kinds are SlotTextNotice.
class GuiNoticeEvent : public QEvent {
  public:
    explicit GuiNoticeEvent(GuiNotice kind) : QEvent(eventType()), kind_(kind) {}

    static QEvent::Type eventType();

    GuiNotice kind() const { return kind_; }

  private:
    GuiNotice kind_;
};

// A module's text changed: the record is in the slot (which may hold a newer one by now).
class SlotTextNotice : public GuiNoticeEvent {
  public:
    // kind is GuiNotice::RealtimeText or GuiNotice::CyclicText.
    SlotTextNotice(GuiNotice kind, int64_t mainId, int slot)
        : GuiNoticeEvent(kind), mainId_(mainId), slot_(slot) {}

    // The event as a text notice; null for any other event, and for a kind that is no text.
    static const SlotTextNotice* from(const QEvent* e);

    int64_t mainId() const { return mainId_; }
    int slot() const { return slot_; }

  private:
    int64_t mainId_;
    int slot_;
};

// Queues a notice for receiver (any thread); dropped when receiver is null.
void PostGuiNotice(QObject* receiver, std::unique_ptr<GuiNoticeEvent> notice);

// Receiving side of the text notices: reads the record out of the notice's slot and hands
// it to the handler on the receiver's thread. Other notices, invalid slots and handler
// exceptions are dropped.
class ModuleNoticeReceiver : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<void(GuiNotice kind, const TGUIIntfInfo& info)>;

    explicit ModuleNoticeReceiver(QObject* parent = nullptr) : QObject(parent) {}
    void setHandler(Handler h) { handler_ = std::move(h); }

    // Handles one notice as the event would; answers whether the handler ran.
    bool handleNotice(const GuiNoticeEvent& notice);

  protected:
    bool event(QEvent* e) override;

  private:
    Handler handler_;
};
