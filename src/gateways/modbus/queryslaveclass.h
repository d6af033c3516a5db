#pragma once
// The poll list and the answer cache of the self-learning multi-master scheme: masters'
// read requests are remembered in one poll list, every served device connection polls
// them, answers are cached per device connection and masters are answered from the cache;
// writes go to the device connection that has answered for the same unit identifier.
//
// Requests and answers are Modbus payloads (unit identifier + PDU), compared byte for byte.
//
// Lock order: poll list; cache, then a connection's answer list; a device's Lock is taken
// by write forwarding inside the cache lock and held after it is released.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QByteArray>
#include <QString>

namespace platform {
class TcpConnection;
}

// One poll entry.
struct TQuerySlaveItem {
    int itemindex = -1;  // position in the module's poll list when it was added
    QByteArray senddata;
    uint32_t commerr = 0;  // consecutive failed polls, over all device connections
    int slaveid = -1;      // unit identifier of the last answer
};

// The poll list of a module, or a device connection's private copy of it.
class TQuerySlavePoll {
  public:
    // Appends the request unless a byte-identical one is listed; true when appended.
    bool addquerydata(const QByteArray& request);
    // Makes copy equal to this list; the count, or -1 when this list is empty.
    int copyto(TQuerySlavePoll& copy) const;
    // Status 0: the request was answered; 1: it failed. A request that failed more than
    // 9 times in a row per polling device (devices, at least 1) is removed, unless
    // answeredElsewhere: a device still holds an answer to it.
    void setpicommstatue(int index, const QByteArray& request, const QByteArray& answer, int status,
                         bool answeredElsewhere = false, int devices = 1);
    int count() const;
    // Copy of the entry at a position; an empty entry when out of range.
    TQuerySlaveItem at(int i) const;
    bool contains(const QByteArray& request) const;

  private:
    mutable std::mutex Lock;  // guards: Queryitem
    std::vector<TQuerySlaveItem> Queryitem;
};

// The device item of a served device connection; shared, so that a master forwarding a
// write keeps it alive while the device's connection ends.
struct TThdevItem {
    std::mutex Lock;  // serialises the requests sent to the device: one request and answer
    int DevMode = 0;  // 0 served without identification, 1 registered device
    int RegDevIndex = -1;
    int NodataCount = 0;
    TQuerySlavePoll APoll;  // private copy of the poll list (device thread only)
};

// One cached answer.
struct TQueryResItem {
    QByteArray senddata;
    QByteArray recdata;
    int MbAddr = -1;  // unit identifier in the answer's first byte
};

// The answers of one device connection.
struct TQueryResItemlst {
    uint64_t connId = 0;
    std::weak_ptr<platform::TcpConnection> AThread;
    std::weak_ptr<TThdevItem> dev;
    std::mutex Lock;  // guards: QResitemLst
    std::vector<TQueryResItem> QResitemLst;
};

// A device connection as the cache knows it.
struct TDevConnRef {
    uint64_t connId = 0;
    std::weak_ptr<platform::TcpConnection> conn;
    std::weak_ptr<TThdevItem> dev;
};

// The answer cache: one answer list per device connection, in order of creation.
class TQueryResList {
  public:
    // Caches the answer under the connection; position of an existing list, -1 for new.
    int setqres(const QByteArray& request, const QByteArray& answer, const TDevConnRef& ref);
    // Drops the connection's answer to the request.
    void setqrestoerror(const QByteArray& request, uint64_t connId);
    // The first cached answer to the request (lists in order of creation); its list's
    // position, or -1.
    int findresbyquerydata(const QByteArray& request, QByteArray& answer) const;
    bool hasAnswer(const QByteArray& request) const;
    // The first connection that answered for the unit identifier, with its device's Lock
    // taken (the lock is handed to the caller). False when there is none.
    bool findcntbyaddr(uint8_t unitId, std::shared_ptr<platform::TcpConnection>& conn,
                       std::shared_ptr<TThdevItem>& dev, std::unique_lock<std::mutex>& devLock);
    // Drops every answer of the connection.
    void clearres(uint64_t connId);
    int connectionCount() const;

  private:
    mutable std::mutex Lock;  // guards: QResitem
    std::vector<std::unique_ptr<TQueryResItemlst>> QResitem;
};

// Poll list, cache and write forwarding of one module, shared by its three servers.
class TQuerySlaveService {
  public:
    // A master's read that was not cached: remembered for polling; served device
    // connections are woken when it is new.
    void adddatatopoll(const QByteArray& request);
    // Copies the poll list into a device connection's copy; the count or -1 when empty.
    int getpolldata(TQuerySlavePoll& copy) const;
    void setresdata(const QByteArray& request, const QByteArray& answer, const TDevConnRef& ref);
    void setresdataerror(const QByteArray& request, uint64_t connId);
    void setpicommok(int index, const QByteArray& request, const QByteArray& answer);
    void setpicommerror(int index, const QByteArray& request, const QByteArray& answer);
    int findresbyquerydata(const QByteArray& request, QByteArray& answer) const;
    // Forwards a write to the device that answered for its unit identifier and reads the
    // answer within tmo ms. The answer's length, or -1 (no device, no answer).
    int execwrfuncid(const QByteArray& request, QByteArray& answer, int matchmode, int tmo);
    // The connection closed: its answers go, it is no longer woken.
    int clearslavebuf(uint64_t connId);

    // Served device connections, woken when the poll list gains a request.
    void addServedConnection(uint64_t connId, std::weak_ptr<platform::TcpConnection> conn);
    void removeServedConnection(uint64_t connId);
    int servedCount() const;

    TQuerySlavePoll QSSPoll;
    TQueryResList QSRes;

  private:
    mutable std::mutex servedLock_;  // guards: served_
    std::vector<std::pair<uint64_t, std::weak_ptr<platform::TcpConnection>>> served_;
};

// One request and its answer on a device connection, as the poll pass and write forwarding
// send them: the request framed as Modbus TCP with transaction id 0, the answer read as
// everything that arrives within tmo ms. The caller holds the device's Lock. Answer length,
// -1 nothing came, -2 malformed.
int ExchangeWithDevice(platform::TcpConnection& conn, const QByteArray& request, QByteArray& answer,
                       int tmo);
