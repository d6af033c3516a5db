#pragma once
// Thread-to-window notices: the GUI slot table through which module threads hand their
// display state to the main window, and the queued event that carries a notice's two
// numbers (the message and its wParam / lParam).

#include <functional>

#include <QEvent>
#include <QObject>

#include "common/moduleinfo.h"

constexpr int kGuiSlotCount = 1024;

// Notice numbers (user message base 1024 + n).
constexpr int kWmUpguiitem = 1124;  // item update: never posted, handled as nothing
constexpr int kWmUprtmsg = 1125;    // real-time text: wParam Mainid, lParam slot
constexpr int kWmUpcymsg = 1126;    // cyclic text: wParam Mainid, lParam slot
constexpr int kWmMusterdev = 6025;  // scanner: a device datagram arrived
constexpr int kWmMapseldev = 6026;  // scanner: apply the selected device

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

// A notice posted to a window object with QCoreApplication::postEvent.
class ModuleNoticeEvent : public QEvent {
  public:
    ModuleNoticeEvent(int msg, qint64 wParam, qint64 lParam)
        : QEvent(eventType()), msg_(msg), wParam_(wParam), lParam_(lParam) {}

    static QEvent::Type eventType();

    int msg() const { return msg_; }
    qint64 wParam() const { return wParam_; }
    qint64 lParam() const { return lParam_; }

  private:
    int msg_;
    qint64 wParam_;
    qint64 lParam_;
};

// Queues a notice for receiver (any thread); nothing when receiver is null.
void PostModuleNotice(QObject* receiver, int msg, qint64 wParam, qint64 lParam);

// Receiving side of 1125 / 1126: reads the record out of the notice's slot and hands it to
// the handler on the receiver's thread. Invalid slots and handler exceptions are dropped.
class ModuleNoticeReceiver : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<void(int msg, const TGUIIntfInfo& info)>;

    explicit ModuleNoticeReceiver(QObject* parent = nullptr) : QObject(parent) {}
    void setHandler(Handler h) { handler_ = std::move(h); }

    // Handles one notice as the event would; answers whether the handler ran.
    bool handleNotice(int msg, qint64 wParam, qint64 lParam);

  protected:
    bool event(QEvent* e) override;

  private:
    Handler handler_;
};
