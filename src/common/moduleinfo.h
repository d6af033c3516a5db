#pragma once
// Records and enumerations shared by the framework, the data service and every module type.

#include <cstdint>

#include <QString>

class QObject;
class ModuleBase;

enum TModuletype : uint8_t {
    mt_none = 0,
    // 1..14 belong to module types this system does not build.
    mt_orvane = 15,
    mt_didav = 16,
    mt_gwctrl = 17,
};

enum TModuleWorkState : uint8_t { mws_ok, mws_warning, mws_stoped, mws_stoperror, mws_alarm };

enum TModuleExtWorkState : uint8_t {
    mews_none,
    mews_allowclose,
    mews_notallowclose,
    mews_warning,
    mews_alarmnormal,
    mews_alarmed,
    mews_in1off,
    mews_in2off,
    mews_modstoped,
};

// Set of TModuleExtWorkState: bit i = ordinal i.
using TMEWSFlags = uint16_t;
constexpr TMEWSFlags mewsBit(TModuleExtWorkState s) {
    return TMEWSFlags(1u << s);
}

enum TModuleObjWorkState : uint8_t { mows_ok, mows_errror };

struct TModuleObjWorkStateInfo {
    TModuleObjWorkState WorkState = mows_ok;
    int32_t StateCode = 0;
    QString StateStr;
};

enum TSynGUIAndObj : uint8_t { sy_gostart, sy_gostop };
enum TModuleGuiItemType : uint8_t { ogit_lv };

// One MODULE row as the framework carries it.
struct TModuleHandleInfo {
    int64_t mainid = -1;
    QString modname;
    QString modhandle;
    int64_t parentid = -1;
    QString displayname;
    QString workstate;
    int workstatecode = -2;
    QString displaycfg;
    QString fulltextsearch;
    QString moduleparams;
    int imgindex = 0;
    int dpucount = 0;
    QString modinfo;
    QString iconfile;
    int64_t SORTID = 0;
    int USECOUNT = 0;
    bool OnlyErrormodule = false;
    QString ByNode;
};

// A module's display state; also the payload of the GUI slot table.
struct TGUIIntfInfo {
    int32_t Mainid = 0;
    TModuleWorkState ModuleWorkState = mws_ok;
    QString modulename;
    QString cfgmsg;
    QString cymsg;
    QString modnote;
    QString rtmsg;
    QString extmsg;
    ModuleBase* ModuleObject = nullptr;
    QString FullTextSearch;
    int32_t ImgIndex = 0;
    int32_t MsgType = 0;
    int32_t msgPoolIndex = -1;
    int32_t GUIItemIndex = -1;
    QString ByNode;
    TMEWSFlags MEWSFlags = 0;
};

// A module's state for reporting.
struct TQueryLinkDBDataInfo {
    TModuleHandleInfo ModuleHandleInfo;
    int32_t WORKSTATE = 0;
    int32_t QUERYSORTDATA = 0;
    QString QUERYNOTE;
};

// MAINID, name, parent and path of a tree node or module.
struct TCommNodeDataInfo {
    int64_t MainID = -1;
    QString NodeName;
    int64_t PARENTID = -1;
    QString FULLTEXTSEARCH;
};
