/*
 * Routes a module's display record into its GUI slot and posts a text notice naming that slot to
 * the message window.
 */
#include "modules/guinoticebinding.h"

#include "modules/guinotices.h"

void GuiNoticeBinding::doUpdateGuiItem(ModuleBase* /*sender*/, const TGUIIntfInfo& rec) {
    const int slot = rec.msgPoolIndex;
    if (slot < 0 || slot >= kGuiSlotCount) return;
    // A cyclic text notifies only when the stored cyclic text differed, so an unchanged tick posts
    // nothing; a real-time text notifies after every successful write.
    if (rec.msgType == guimsg::kCyclic) {
        bool changed = false;
        if (WriteGUISlot(slot, rec, &changed) && changed)
            PostGuiNotice(msgFrm(), std::make_unique<SlotTextNotice>(GuiNotice::CyclicText,
                                                                     rec.mainid, slot));
    } else if (rec.msgType == guimsg::kRealtime) {
        if (WriteGUISlot(slot, rec))
            PostGuiNotice(msgFrm(), std::make_unique<SlotTextNotice>(GuiNotice::RealtimeText,
                                                                     rec.mainid, slot));
    }
    setSetDoEventing(false);
}
