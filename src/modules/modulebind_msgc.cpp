/*
 * Takes a module's display record passed as raw data and checks its size and slot. It writes the
 * record into that GUI slot, then posts a notice to the message form: for a cyclic record only
 * when the slot's content changed, for a real-time record after every successful write.
 */
#include "modules/modulebind_msgc.h"

#include "modules/global_msgdef.h"

void TModulesBind_msg::DoUpdateGUIItem(TBaseModulesObjClass* /*Sender*/, int /*act*/,
                                       void* Withdata, int WithDatasize) {
    if (Withdata == nullptr || WithDatasize != actsize::GUIIntfInfo) return;
    const TGUIIntfInfo rec = *static_cast<const TGUIIntfInfo*>(Withdata);
    const int slot = rec.msgPoolIndex;
    if (slot < 0 || slot >= GUISlotCount) return;
    if (rec.MsgType == modact::MsgTypeCyclic) {
        bool changed = false;
        if (WriteGUISlot(slot, rec, &changed) && changed)
            PostModuleNotice(MsgFrm(), wm_upcymsg, rec.Mainid, slot);
    } else if (rec.MsgType == modact::MsgTypeRealtime) {
        if (WriteGUISlot(slot, rec)) PostModuleNotice(MsgFrm(), wm_uprtmsg, rec.Mainid, slot);
    }
    setSetDoEventing(false);
}
