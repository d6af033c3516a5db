#pragma once
// Abstract IO-handle base a device thread may be linked to. Nothing in this system
// derives from it; it carries the operation set and defaults only.

#include <functional>

#include <QByteArray>
#include <QString>

enum TGENRes { gres_success = 0, gres_false = 1 };

using TIOHandleCfgChangedEvent =
    std::function<void(void* Sender, int act, void* Withdata, int WithDatasize, TGENRes& res)>;

class TBaseiohandle_class {
  public:
    // Runs this class's initself (a constructor cannot reach a derived override).
    TBaseiohandle_class();
    virtual ~TBaseiohandle_class() = default;
    TBaseiohandle_class(const TBaseiohandle_class&) = delete;
    TBaseiohandle_class& operator=(const TBaseiohandle_class&) = delete;

    const TIOHandleCfgChangedEvent& OnIOHandleCfgChanged() const { return FOnIOHandleCfgChanged; }
    bool Inited() const { return FInited; }
    QString IOStateStr() { return GetIOStateStr(); }

    virtual QString GetIOStateStr();
    virtual void SetOnIOHandleCfgChanged(TIOHandleCfgChangedEvent event);
    virtual void initself();
    virtual int ConfigIOHandleParam(void* Sender, int act, void* Withdata, int WithDatasize);
    virtual int IOWrite(const QByteArray& idata, int idatasize);
    virtual int IORead(QByteArray& odata, int odatasize);
    virtual int IOInCount(QByteArray& odata);
    virtual bool IOCyProcess();
    virtual int BuildCmd(int act, QString& odata, int& odatasize);
    virtual int ProcessCmd(int act, const QString& idata, QString& odata, TGENRes& genres);
    virtual int GetKeepAlivedata(QString& odata);

    // Links to neighbouring handles; not owned.
    TBaseiohandle_class* DownLinkObject = nullptr;
    TBaseiohandle_class* UPLinkObject = nullptr;
    TBaseiohandle_class* SubObject = nullptr;

  protected:
    TIOHandleCfgChangedEvent FOnIOHandleCfgChanged;
    bool FInited = false;
};
