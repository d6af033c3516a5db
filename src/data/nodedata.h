#pragma once
// What a tree node or a list row carries.

#include <cstdint>

#include <QString>

#include "common/moduleinfo.h"

struct TNodeDataInfo {
    int64_t mainId = -1;
    QString nodeName;
    QString nodeBigCat;
    QString nodeData;
    QString nodeLevelCode;
    int64_t parentId = 0;
    int64_t sortid = 0;
    QString fulltextsearch;
    QString nodeAuth;
    QString nodePwd;
    QString iconfile;
};

class TTreeNodeDataClass {
  public:
    TNodeDataInfo nodeDataInfo;
    QString parentNodeName;
    void* deviceObj = nullptr;

    void loadFromOtherNodeData(const TTreeNodeDataClass& other) {
        nodeDataInfo = other.nodeDataInfo;
        parentNodeName = other.parentNodeName;
    }
};

struct TLVNodeDataInfo {
    int64_t mainId = -1;
    QString resname;
    QString resinfo;
    QString restype;
    QString iconfile;
    int64_t parentid = -1;
    QString fulltextsearch;
    int64_t sortid = 0;
    QString parentName;
};

class TLVNodeDataClass {
  public:
    TLVNodeDataInfo lvNodeData;
    TModuleHandleInfo moduleInfo;
    QString parentNodeName;
    void* deviceObj = nullptr;

    // Copies the module info and puts its image index into the configuration text.
    void loadFromOtherLvNodeDataModInfo(const TLVNodeDataClass& other);
};

// New and old path text of a path update.
struct TWithDataInfo {
    QString sdata1;
    QString sdata2;
};

struct TACTDef {
    int64_t mainid = -1;
    QString actname;
    QString actdef;
    int64_t parentid = -1;
    QString frmTitle;
    QString point;
    QString actmemo;
    QString params;
    int imgindex = 0;
    int datatype = 0;
    int enact = 0;
    QString modulememo;
};
