#pragma once
// The binding the registry uses: display updates go into the module's GUI slot and a
// notice to the message window; and the object attached to a module list row.

#include "modules/modulebinding.h"

class GuiNoticeBinding : public ModuleBinding {
  public:
    // Stores a record of MsgType guimsg::Cyclic / guimsg::Realtime into its slot and
    // notifies MsgFrm (1126 only when the cyclic text changed, 1125 always). Any thread.
    void DoUpdateGUIItem(ModuleBase* Sender, const TGUIIntfInfo& rec) override;
    bool DoBindGUIToObj() override { return false; }
};

// The data of one module list row.
class ModuleRowData {
  public:
    ~ModuleRowData() { FModuleIndex = -1; }

    const TModuleHandleInfo& ModuleHandleInfo() const { return FModuleHandleInfo; }
    void setModuleHandleInfo(const TModuleHandleInfo& info) { FModuleHandleInfo = info; }
    // The module's position in the registry's binding list; -1 = none.
    int ModuleIndex() const { return FModuleIndex; }
    void setModuleIndex(int i) { FModuleIndex = i; }

  private:
    TModuleHandleInfo FModuleHandleInfo;
    int FModuleIndex = -1;
};
