#include "modules/guinoticebinding.h"

#include "modules/global_msgdef.h"

void GuiNoticeBinding::doUpdateGuiItem(ModuleBase* /*Sender*/, const TGUIIntfInfo& rec) {
    const int slot = rec.msgPoolIndex;
    if (slot < 0 || slot >= kGuiSlotCount) return;
    if (rec.msgType == guimsg::kCyclic) {
        bool changed = false;
        if (WriteGUISlot(slot, rec, &changed) && changed)
            PostModuleNotice(msgFrm(), kWmUpcymsg, rec.mainid, slot);
    } else if (rec.msgType == guimsg::kRealtime) {
        if (WriteGUISlot(slot, rec)) PostModuleNotice(msgFrm(), kWmUprtmsg, rec.mainid, slot);
    }
    setSetDoEventing(false);
}
