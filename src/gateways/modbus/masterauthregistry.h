#pragma once
// Master authentication: the records of ORV_AUTHLST, the authentication request and answer
// built from them, and the write permissions.
//
// The pool changes only while the module starts, before the master servers accept
// connections; the checks read it from the master threads under its lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QSqlRecord>
#include <QString>

namespace platform {
class DbConnection;
}

struct MasterAuthRecord {
    qint64 MAINID = 0;
    QString DNSNAME;
    int PARENT = 0;
    uint8_t VSLAVEID = 0;
    uint16_t VREGADDR = 0;
    uint16_t VREGCNT = 0;
    uint8_t VFID = 0;
    int VRESVALUE = 0;
    QString OPT;
    QByteArray mauthdatahex;     // the authentication request payload
    QByteArray mauthretdatahex;  // the answer payload

    void loadfromdt(const QSqlRecord& row);
    // The request payload; false (nothing built) unless VFID is 1.
    bool getmauthdata(QByteArray& out) const;
    bool getmauthretdata(const QByteArray& request, QByteArray& out) const;
    QString getmauthdata_str() const;
    // True when accepted (answer filled).
    bool doauthmaster(const QByteArray& payload, QByteArray& answer) const;
    // The function code in decimal occurs in OPT (a substring test).
    bool PermitsWriteFunction(uint8_t functionCode) const;
};

class MasterAuthRegistry {
  public:
    void LoadFromSql(platform::DbConnection& conn, int mainid);
    void AdditemByDT(const QSqlRecord& row);
    void FreeItem();
    // True when a record accepts the payload (the first one fills the answer).
    bool AuthMaster_TCPIP(const QByteArray& payload, QByteArray& answer) const;
    bool RespAuthMaster(const QByteArray& payload, QByteArray& answer) const;
    // True when some record permits the write function code in payload byte 1.
    bool WriteFunctionPermitted(const QByteArray& payload) const;
    int count() const;

  private:
    mutable std::mutex Lock;  // guards: MauthLst
    std::vector<std::pair<QString, MasterAuthRecord>> MauthLst;
};
