#include "modules/guinoticebinding.h"

#include "modules/global_msgdef.h"

void GuiNoticeBinding::DoUpdateGUIItem(ModuleBase* /*Sender*/, const TGUIIntfInfo& rec) {
    const int slot = rec.msgPoolIndex;
    if (slot < 0 || slot >= GUISlotCount) return;
    if (rec.MsgType == guimsg::Cyclic) {
        bool changed = false;
        if (WriteGUISlot(slot, rec, &changed) && changed)
            PostModuleNotice(MsgFrm(), wm_upcymsg, rec.Mainid, slot);
    } else if (rec.MsgType == guimsg::Realtime) {
        if (WriteGUISlot(slot, rec)) PostModuleNotice(MsgFrm(), wm_uprtmsg, rec.Mainid, slot);
    }
    setSetDoEventing(false);
}
