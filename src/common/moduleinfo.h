#pragma once
// Records and enumerations shared by the framework, the data service and every module type.

#include <cstdint>

#include <QString>

class QObject;
class ModuleBase;

enum TModuletype : uint8_t {
    MtNone = 0,
    // 1..14 belong to module types this system does not build.
    MtOrvane = 15,
    MtDidav = 16,
    MtGwctrl = 17,
};

enum TModuleWorkState : uint8_t { MwsOk, MwsWarning, MwsStopped, MwsStopError, MwsAlarm };

enum TModuleExtWorkState : uint8_t {
    MewsNone,
    MewsAllowclose,
    MewsNotallowclose,
    MewsWarning,
    MewsAlarmnormal,
    MewsAlarmed,
    MewsIn1Off,
    MewsIn2Off,
    MewsModStopped,
};

// Set of TModuleExtWorkState: bit i = ordinal i.
using TMEWSFlags = uint16_t;
constexpr TMEWSFlags MewsBit(TModuleExtWorkState s) {
    return TMEWSFlags(1u << s);
}

enum TModuleObjWorkState : uint8_t { MowsOk, MowsError };

struct TModuleObjWorkStateInfo {
    TModuleObjWorkState workState = MowsOk;
    int32_t stateCode = 0;
    QString stateStr;
};

enum TSynGUIAndObj : uint8_t { SyGostart, SyGostop };
enum TModuleGuiItemType : uint8_t { OgitLv };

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
    int64_t sortid = 0;
    int usecount = 0;
    bool onlyErrormodule = false;
    QString byNode;
};

// A module's display state; also the payload of the GUI slot table.
struct TGUIIntfInfo {
    int32_t mainid = 0;
    TModuleWorkState moduleWorkState = MwsOk;
    QString modulename;
    QString cfgmsg;
    QString cyclicText;
    QString modnote;
    QString realtimeText;
    QString extmsg;
    ModuleBase* moduleObject = nullptr;
    QString fullTextSearch;
    int32_t imgIndex = 0;
    int32_t msgType = 0;
    int32_t msgPoolIndex = -1;
    int32_t guiItemIndex = -1;
    QString byNode;
    TMEWSFlags mewsFlags = 0;
};

// A module's state for reporting.
struct TQueryLinkDBDataInfo {
    TModuleHandleInfo moduleHandleInfo;
    int32_t workstate = 0;
    int32_t querysortdata = 0;
    QString querynote;
};

// MAINID, name, parent and path of a tree node or module.
struct TCommNodeDataInfo {
    int64_t mainId = -1;
    QString nodeName;
    int64_t parentid = -1;
    QString fulltextsearch;
};
