/*
 * Copies another item's module info and stores the copied module's image index in the IMGINDEX
 * entry of its parameter lines.
 */
#include "data/nodedata.h"

#include <QStringList>

#include "common/commonfunc.h"

void TLVNodeDataClass::loadFromOtherLvNodeDataModInfo(const TLVNodeDataClass& other) {
    moduleInfo = other.moduleInfo;
    QStringList lines = TextToLines(moduleInfo.moduleparams);
    SetListValue(lines, QStringLiteral("IMGINDEX"), QString::number(moduleInfo.imgindex));
    moduleInfo.moduleparams = LinesToText(lines);
}
