#pragma once
// What a tree node or a list row carries.

#include <cstdint>

#include <QString>

#include "common/moduleinfo.h"

struct TNodeDataInfo {
    int64_t MainID = -1;
    QString NodeName;
    QString NodeBigCat;
    QString NodeData;
    QString NodeLevelCode;
    int64_t ParentID = 0;
    int64_t Sortid = 0;
    QString Fulltextsearch;
    QString NodeAuth;
    QString NodePwd;
    QString Iconfile;
};

class TTreeNodeDataClass {
  public:
    TNodeDataInfo NodeDataInfo;
    QString ParentNodeName;
    void* DeviceObj = nullptr;

    void LoadFromOtherNodeData(const TTreeNodeDataClass& other) {
        NodeDataInfo = other.NodeDataInfo;
        ParentNodeName = other.ParentNodeName;
    }
};

struct TLVNodeDataInfo {
    int64_t MainID = -1;
    QString RESNAME;
    QString RESINFO;
    QString RESTYPE;
    QString ICONFILE;
    int64_t PARENTID = -1;
    QString FULLTEXTSEARCH;
    int64_t SORTID = 0;
    QString ParentName;
};

class TLVNodeDataClass {
  public:
    TLVNodeDataInfo LVNodeData;
    TModuleHandleInfo ModuleInfo;
    QString ParentNodeName;
    void* DeviceObj = nullptr;

    // Copies the module info and puts its image index into the configuration text.
    void LoadFromOtherLVNodeData_ModInfo(const TLVNodeDataClass& other);
};

// New and old path text of a path update.
struct TWithDataInfo {
    QString sdata1;
    QString sdata2;
};

struct TACTDef {
    int64_t MAINID = -1;
    QString ACTNAME;
    QString ACTDEF;
    int64_t PARENTID = -1;
    QString FRM_TITLE;
    QString POINT;
    QString ACTMEMO;
    QString PARAMS;
    int IMGINDEX = 0;
    int DATATYPE = 0;
    int ENACT = 0;
    QString MODULEMEMO;
};
