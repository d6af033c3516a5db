#include "data/nodedata.h"

#include <QStringList>

#include "common/commonfunc.h"

void TLVNodeDataClass::LoadFromOtherLVNodeData_ModInfo(const TLVNodeDataClass& other) {
    ModuleInfo = other.ModuleInfo;
    QStringList lines = TextToLines(ModuleInfo.moduleparams);
    SetListValue(lines, QStringLiteral("IMGINDEX"), QString::number(ModuleInfo.imgindex));
    ModuleInfo.moduleparams = LinesToText(lines);
}
