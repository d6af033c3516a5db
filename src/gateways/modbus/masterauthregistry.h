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
    qint64 mainid = 0;
    QString dnsname;
    int parent = 0;
    uint8_t vslaveid = 0;
    uint16_t vregaddr = 0;
    uint16_t vregcnt = 0;
    uint8_t vfid = 0;
    int vresvalue = 0;
    QString opt;
    QByteArray mauthdatahex;     // the authentication request payload
    QByteArray mauthretdatahex;  // the answer payload

    void loadfromdt(const QSqlRecord& row);
    // The request payload; false (nothing built) unless VFID is 1.
    bool getmauthdata(QByteArray& out) const;
    bool getmauthretdata(const QByteArray& request, QByteArray& out) const;
    QString getmauthdataStr() const;
    // True when accepted (answer filled).
    bool doauthmaster(const QByteArray& payload, QByteArray& answer) const;
    // The function code in decimal occurs in OPT (a substring test).
    bool permitsWriteFunction(uint8_t functionCode) const;
};

class MasterAuthRegistry {
  public:
    void loadFromSql(platform::DbConnection& conn, int mainid);
    void additemByDt(const QSqlRecord& row);
    void freeItem();
    // True when a record accepts the payload (the first one fills the answer).
    bool authMasterTcpip(const QByteArray& payload, QByteArray& answer) const;
    bool respAuthMaster(const QByteArray& payload, QByteArray& answer) const;
    // True when some record permits the write function code in payload byte 1.
    bool writeFunctionPermitted(const QByteArray& payload) const;
    int count() const;

  private:
    mutable std::mutex lock_;  // guards: records_
    std::vector<std::pair<QString, MasterAuthRecord>> records_;
};
