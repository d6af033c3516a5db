#pragma once
// The binding the registry uses: display updates go into the module's GUI slot and a
// notice to the message window; and the object attached to a module list row.

#include "modules/modulebinding.h"

class GuiNoticeBinding : public ModuleBinding {
  public:
    // Stores a record of msgType guimsg::kCyclic / guimsg::kRealtime into its slot and
    // notifies msgFrm (a cyclic text only when it changed, a real-time text always). Any thread.
    void doUpdateGuiItem(ModuleBase* sender, const TGUIIntfInfo& rec) override;
    bool doBindGuiToObj() override { return false; }
};

// The data of one module list row.
class ModuleRowData {
  public:
    ~ModuleRowData() { moduleIndex_ = -1; }

    const TModuleHandleInfo& moduleHandleInfo() const { return moduleHandleInfo_; }
    void setModuleHandleInfo(const TModuleHandleInfo& info) { moduleHandleInfo_ = info; }
    // The module's position in the registry's binding list; -1 = none.
    int moduleIndex() const { return moduleIndex_; }
    void setModuleIndex(int i) { moduleIndex_ = i; }

  private:
    TModuleHandleInfo moduleHandleInfo_;
    int moduleIndex_ = -1;
};
